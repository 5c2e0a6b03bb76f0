// NTP v3 wire format: fields are read and written byte by byte, big-endian,
// so nothing depends on the host's byte order or struct packing.

#include "net/ntp_packet.h"

#include <cstring>

#include "clock/clock.h"

namespace {

constexpr int ORIGINATE_SECONDS_OFFSET = 24;
constexpr int TRANSMIT_SECONDS_OFFSET = 40;
constexpr int TRANSMIT_FRACTION_OFFSET = 44;
constexpr uint8_t LEAP_NOT_SYNCHRONISED = 3;

uint32_t ReadBigEndian32(const uint8_t* bytes)
{
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void WriteBigEndian32(uint8_t* bytes, uint32_t value)
{
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace

uint32_t UnixToNtpSeconds(int32_t unixSeconds)
{
  return static_cast<uint32_t>(unixSeconds) + NTP_UNIX_EPOCH_DELTA;
}

int32_t NtpToUnixSeconds(uint32_t ntpSeconds)
{
  // Wraps modulo 2^32: seconds of the era after 2036-02-07 land at
  // 2085978496 and up.
  return static_cast<int32_t>(ntpSeconds - NTP_UNIX_EPOCH_DELTA);
}

void BuildNtpRequest(NtpPacket& packet, int32_t clientUnixSeconds)
{
  std::memset(packet, 0, sizeof packet);
  const uint8_t version = 3, clientMode = 3;
  packet[0] = static_cast<uint8_t>(version << 3 | clientMode);
  WriteBigEndian32(packet + ORIGINATE_SECONDS_OFFSET, UnixToNtpSeconds(clientUnixSeconds));
}

NtpReplyFields ReadNtpReply(const NtpPacket& packet)
{
  return {static_cast<uint8_t>(packet[0] >> 6), ReadBigEndian32(packet + TRANSMIT_SECONDS_OFFSET),
          ReadBigEndian32(packet + TRANSMIT_FRACTION_OFFSET)};
}

bool IsUsableNtpReply(const NtpReplyFields& reply)
{
  // A zero Transmit Timestamp carries no time at all.
  const bool hasTransmitTime = reply.transmitSeconds != 0;
  // Leap indicator 3: the server's own clock is not synchronised.
  const bool serverSynchronised = reply.leapIndicator != LEAP_NOT_SYNCHRONISED;
  return hasTransmitTime && serverSynchronised;
}

int32_t RoundedTransmitUnixSeconds(const NtpReplyFields& reply)
{
  const uint32_t halfUp = reply.transmitFraction >= 0x80000000u ? 1u : 0u;
  return static_cast<int32_t>(static_cast<uint32_t>(NtpToUnixSeconds(reply.transmitSeconds)) + halfUp);
}

int32_t OffsetSecondsFromReply(const NtpReplyFields& reply, int64_t pcTicksAtReceipt)
{
  // Both sides in 100 ns ticks since 1970; the server's fraction (2^-32 s)
  // is floored to a tick, far below the half second that decides rounding.
  const int64_t serverTicks =
      int64_t{NtpToUnixSeconds(reply.transmitSeconds)} * TICKS_PER_SECOND +
      static_cast<int64_t>((uint64_t{reply.transmitFraction} * TICKS_PER_SECOND) >> 32);
  const int64_t pcTicks = pcTicksAtReceipt - FILETIME_UNIX_EPOCH_DELTA;
  const int64_t difference = serverTicks - pcTicks;

  // Nearest second, halves up: floor((difference + half) / second).
  const int64_t shifted = difference + TICKS_PER_SECOND / 2;
  int64_t seconds = shifted / TICKS_PER_SECOND;
  if (shifted % TICKS_PER_SECOND < 0)
    --seconds;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}
