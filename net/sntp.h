// One SNTP exchange with one time server: resolve, send one request, poll a
// few times for a 48-byte reply, and read the server's time out of it. Every
// socket resource is acquired and released within one call.
#pragma once

#include <cstdint>
#include <winsock.h>

#include "net/ntp_packet.h"

inline constexpr int RECV_POLL_TRIES = 5;
inline constexpr int RECV_POLL_INTERVAL_MS = 100;

// UDP port the exchange sends to. Always NTP_PORT in the program; tests point
// it at a fake server on loopback.
extern uint16_t g_ntpServerPort;

// What a successful exchange saw, beyond the rounded seconds: the reply's
// fields and the PC clock (system ticks since 1601) read right after receipt.
struct NtpExchangeResult {
  NtpReplyFields reply;
  int64_t pcTicksAtReceipt;
};

// The server's time as Unix seconds rounded to the nearest second; 0 when the
// exchange failed (0 or negative means no time). When result is given and
// the exchange succeeded, it is filled in.
int32_t QueryNtpServer(const char* hostName, NtpExchangeResult* result = nullptr);

// Polls `tries` times, RECV_POLL_INTERVAL_MS apart, for exactly
// `expectedLength` waiting bytes and receives them. True only if exactly that
// many bytes were received.
bool PollReceive(SOCKET sock, uint8_t* buffer, int expectedLength, int tries);
