// The NTP v3 wire format as this program speaks it: building the 48-byte client
// request, reading the reply's timestamps and leap indicator, the NTP <-> Unix
// seconds conversions, and the offset of a reply against the PC clock readings
// taken around the exchange. Pure: no sockets, no clock.
#pragma once

#include <cstdint>

inline constexpr uint16_t NTP_PORT = 123;
inline constexpr int NTP_PACKET_SIZE = 48;
// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
inline constexpr uint32_t NTP_UNIX_EPOCH_DELTA = 2208988800u;

using NtpPacket = uint8_t[NTP_PACKET_SIZE];

uint32_t UnixToNtpSeconds(int32_t unixSeconds);
int32_t NtpToUnixSeconds(uint32_t ntpSeconds);

// Clears the packet, sets LI 0 / VN 3 / mode 3 and puts the client time into
// the seconds of the Originate Timestamp (bytes 24-27).
void BuildNtpRequest(NtpPacket& packet, int32_t clientUnixSeconds);

// The reply's fields that are used, read big-endian out of the buffer.
struct NtpReplyFields {
  uint8_t leapIndicator;
  uint32_t receiveSeconds;  // when the request reached the server
  uint32_t receiveFraction;
  uint32_t transmitSeconds;  // when the reply left it
  uint32_t transmitFraction;
};
NtpReplyFields ReadNtpReply(const NtpPacket& packet);

// True when the reply carries a usable time: Transmit seconds set and the
// server's clock synchronised (leap indicator not 3).
bool IsUsableNtpReply(const NtpReplyFields& reply);

// The Transmit Timestamp as Unix seconds rounded to the nearest second
// (halves up), modulo 2^32 read as signed.
int32_t RoundedTransmitUnixSeconds(const NtpReplyFields& reply);

// The PC clock (system ticks since 1601) read around one exchange. The reply
// arrived after `arrivedAfter` and no later than `replyFound`. When the wait
// on the socket ended because the reply came, both are the reading right
// after that wake-up: the arrival itself. Otherwise `arrivedAfter` is the
// last reading that saw no reply (or the send, when the first poll found
// it) and `replyFound` the poll that found it.
struct NtpExchangeTimes {
  int64_t sent;  // right before the request went out
  int64_t arrivedAfter;
  int64_t replyFound;
};

// Network time minus PC time, in ticks, before rounding.
struct NtpOffset {
  int64_t ticks;
  // False when the Receive Timestamp could not be trusted (0, later than
  // Transmit, or a server hold longer than the readings allow): the offset is
  // then Transmit against the arrival alone.
  bool fromReceiveAndTransmit;
};

// The offset as NTP clients measure it, ((T2 - T1) + (T3 - T4)) / 2, where T4,
// the arrival, is the middle of what the readings allow: no earlier than
// `arrivedAfter` nor than T1 plus the server's hold (T3 - T2), no later than
// `replyFound`. A reply that woke the wait is taken at its wake-up, so a
// late wake-up enters the offset by half its lateness. Exact for any clock
// readings below 2^63 ticks.
NtpOffset MeasureNtpOffset(const NtpReplyFields& reply, const NtpExchangeTimes& times);

// Ticks to the nearest whole second, halves up, modulo 2^32 read as signed.
int32_t NearestWholeSeconds(int64_t ticks);
