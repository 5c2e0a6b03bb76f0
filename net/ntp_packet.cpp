// NTP v3 wire format: fields are read and written byte by byte, big-endian,
// so nothing depends on the host's byte order or struct packing.

#include "net/ntp_packet.h"

#include <cstring>

#include "clock/clock.h"

namespace {

constexpr int ORIGINATE_SECONDS_OFFSET = 24;
constexpr int RECEIVE_SECONDS_OFFSET = 32;
constexpr int RECEIVE_FRACTION_OFFSET = 36;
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
  return {static_cast<uint8_t>(packet[0] >> 6), ReadBigEndian32(packet + RECEIVE_SECONDS_OFFSET),
          ReadBigEndian32(packet + RECEIVE_FRACTION_OFFSET), ReadBigEndian32(packet + TRANSMIT_SECONDS_OFFSET),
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

namespace {

// later - earlier, modulo 2^64 read as signed: exact for any two readings of
// the system clock, which stay below 2^63 ticks.
int64_t TicksBetween(int64_t later, int64_t earlier)
{
  return static_cast<int64_t>(static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier));
}

// floor((a + b) / 2) without the sum overflowing.
int64_t Midpoint(int64_t a, int64_t b)
{
  return (a & b) + ((a ^ b) >> 1);
}

// 2^-32 s units to 100 ns ticks, floored. Exact in 64 bits for any
// non-negative 32.32 value.
int64_t NtpUnitsToTicks(uint64_t units)
{
  return static_cast<int64_t>((units >> 32) * TICKS_PER_SECOND + (((units & 0xFFFFFFFFu) * TICKS_PER_SECOND) >> 32));
}

}  // namespace

NtpOffset MeasureNtpOffset(const NtpReplyFields& reply, const NtpExchangeTimes& times)
{
  // T3 on the PC's scale, from the Transmit seconds as the exchange reads
  // them (era and 2038 wrap included).
  const int64_t transmit = FILETIME_UNIX_EPOCH_DELTA + int64_t{NtpToUnixSeconds(reply.transmitSeconds)} * TICKS_PER_SECOND +
                           NtpUnitsToTicks(reply.transmitFraction);

  // The server's hold T3 - T2, taken modulo 2^64 of the 32.32 timestamps, so
  // that Receive falls in Transmit's era.
  const uint64_t receive64 = uint64_t{reply.receiveSeconds} << 32 | reply.receiveFraction;
  const uint64_t transmit64 = uint64_t{reply.transmitSeconds} << 32 | reply.transmitFraction;
  const int64_t holdUnits = static_cast<int64_t>(transmit64 - receive64);

  // A reply can't arrive before it was sent, nor before the server had held
  // the request for its hold time.
  const int64_t bracketSpan = TicksBetween(times.replyFound, times.sent);
  const bool receiveSet = reply.receiveSeconds != 0;
  const bool receiveNotAfterTransmit = holdUnits >= 0;
  const int64_t hold = receiveNotAfterTransmit ? NtpUnitsToTicks(static_cast<uint64_t>(holdUnits)) : 0;
  const bool holdFitsTheBracket = hold <= bracketSpan;

  if (!(receiveSet && receiveNotAfterTransmit && holdFitsTheBracket)) {
    const int64_t arrival = Midpoint(times.arrivedAfter, times.replyFound);
    return {TicksBetween(transmit, arrival), false};
  }

  int64_t earliest = times.arrivedAfter;
  if (hold > TicksBetween(earliest, times.sent))
    earliest = static_cast<int64_t>(static_cast<uint64_t>(times.sent) + static_cast<uint64_t>(hold));
  const int64_t arrival = Midpoint(earliest, times.replyFound);
  const int64_t receive = transmit - hold;
  return {Midpoint(TicksBetween(receive, times.sent), TicksBetween(transmit, arrival)), true};
}

int32_t NearestWholeSeconds(int64_t ticks)
{
  // floor(ticks / second), then up by one from half a second: no sum that
  // could overflow.
  int64_t seconds = ticks / TICKS_PER_SECOND;
  int64_t remainder = ticks % TICKS_PER_SECOND;
  if (remainder < 0) {
    remainder += TICKS_PER_SECOND;
    --seconds;
  }
  if (remainder >= TICKS_PER_SECOND / 2)
    ++seconds;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}
