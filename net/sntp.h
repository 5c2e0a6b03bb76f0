// One SNTP exchange with one time server: resolve, send one request, wait on
// the socket for a 48-byte reply for at most a few poll slots, and read the
// server's time out of it. Every socket resource is acquired and released
// within one call.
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
// fields and the PC clock readings around it, from which the fetch measures
// the offset.
struct NtpExchangeResult {
  NtpReplyFields reply;
  NtpExchangeTimes times;
};

// The server's time as Unix seconds rounded to the nearest second; 0 when the
// exchange failed (0 or negative means no time). When result is given and
// the exchange succeeded, it is filled in.
int32_t QueryNtpServer(const char* hostName, NtpExchangeResult* result = nullptr);

// Waits for exactly `expectedLength` waiting bytes and receives them, in
// `tries` slots of RECV_POLL_INTERVAL_MS on the tick count: each slot polls
// (the first right after the call) and, but for the last, waits with select
// for the socket to become readable until the slot ends, polling again at
// once when it does. True only if exactly that many bytes were received.
// When `times` is given, the PC clock is read after every poll and every
// wait: times->replyFound is the reading at which the reply was seen (after
// the wait it ended, or after the poll that found it), times->arrivedAfter
// the last reading before it at which none had arrived, or that same wake-up
// (left as it is when the first poll finds the reply).
bool PollReceive(SOCKET sock, uint8_t* buffer, int expectedLength, int tries, NtpExchangeTimes* times = nullptr);
