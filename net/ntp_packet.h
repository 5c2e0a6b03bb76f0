// The NTP v3 wire format as this program speaks it: building the 48-byte client
// request, reading the reply's Transmit Timestamp and leap indicator, the
// NTP <-> Unix seconds conversions, and the offset of a reply against the PC
// clock. Pure: no sockets, no clock.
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
  uint32_t transmitSeconds;
  uint32_t transmitFraction;
};
NtpReplyFields ReadNtpReply(const NtpPacket& packet);

// True when the reply carries a usable time: Transmit seconds set and the
// server's clock synchronised (leap indicator not 3).
bool IsUsableNtpReply(const NtpReplyFields& reply);

// The Transmit Timestamp as Unix seconds rounded to the nearest second
// (halves up), modulo 2^32 read as signed.
int32_t RoundedTransmitUnixSeconds(const NtpReplyFields& reply);

// Network time minus PC time in whole seconds, nearest (halves up): the
// server's Transmit Timestamp with its fraction against the PC clock in
// system ticks (since 1601) read when the reply was received.
int32_t OffsetSecondsFromReply(const NtpReplyFields& reply, int64_t pcTicksAtReceipt);
