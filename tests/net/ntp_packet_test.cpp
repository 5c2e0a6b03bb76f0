// The NTP wire format, pure: the request's bytes, the reply's conversions
// across rounding, the 2036 era, the 2038 limit and 1970, the reply checks,
// and the offset's rounding against the PC clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "clock/clock.h"
#include "net/ntp_packet.h"

namespace {

void PutBigEndian32(uint8_t* bytes, uint32_t value)
{
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct Reply {
  NtpPacket packet = {};
  Reply(uint8_t byte0, uint32_t seconds, uint32_t fraction)
  {
    packet[0] = byte0;
    PutBigEndian32(packet + 40, seconds);
    PutBigEndian32(packet + 44, fraction);
  }
};

TEST(NtpRequest, BytesForFixedClock)
{
  NtpPacket packet;
  std::memset(packet, 0xAA, sizeof packet);  // leftovers must be cleared
  BuildNtpRequest(packet, 1000000000);
  for (int i = 0; i < NTP_PACKET_SIZE; ++i) {
    uint8_t expected = 0;
    if (i == 0) expected = 0x1B;
    if (i == 24) expected = 0xBF;
    if (i == 25) expected = 0x45;
    if (i == 26) expected = 0x48;
    if (i == 27) expected = 0x80;
    EXPECT_EQ(packet[i], expected) << "byte " << i;
  }
}

TEST(NtpConversions, UnixAndNtpSecondsBothWays)
{
  struct Case {
    int32_t unixSeconds;
    uint32_t ntpSeconds;
  };
  const Case cases[] = {
      {0, 0x83AA7E80u},           {-1, 0x83AA7E7Fu},          {1, 0x83AA7E81u},
      {1000000000, 0xBF454880u},  {1704067200, 0xE93C7F00u},  {2085978495, 0xFFFFFFFFu},
      {2085978496, 0x00000000u},  {2085978497, 0x00000001u},  {2147483647, 0x03AA7E7Fu},
      {-2147483647 - 1, 0x03AA7E80u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnixToNtpSeconds(c.unixSeconds), c.ntpSeconds) << "unix " << c.unixSeconds;
    EXPECT_EQ(NtpToUnixSeconds(c.ntpSeconds), c.unixSeconds) << "ntp " << std::hex << c.ntpSeconds;
  }
}

TEST(NtpReply, TransmitTimestampRounded)
{
  struct Case {
    uint32_t seconds;
    uint32_t fraction;
    int32_t expected;
  };
  const Case cases[] = {
      {0xE93C7F00u, 0x00000000u, 1704067200},    // 2024-01-01 00:00:00
      {0xE93C7F00u, 0x80000000u, 1704067201},    // exactly half rounds up
      {0xE93C7F00u, 0x7FFFFFFFu, 1704067200},
      {0xE93C7F00u, 0xFFFFFFFFu, 1704067201},
      {0x00000001u, 0x00000000u, 2085978497},    // after the 2036 rollover
      {0x03AA7E7Fu, 0x00000000u, 2147483647},    // the last positive second
      {0x03AA7E7Fu, 0x7FFFFFFFu, 2147483647},
      {0x03AA7E7Fu, 0x80000000u, -2147483647 - 1},  // past 2038-01-19 03:14:07
      {0x83AA7E80u, 0x00000000u, 0},             // 1970: reads as no time
      {0x83AA7E80u, 0x7FFFFFFFu, 0},
      {0x83AA7E80u, 0x80000000u, 1},
      {0x83AA7E7Fu, 0x00000000u, -1},
      {0x83AA7E7Fu, 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    const Reply reply(0x24, c.seconds, c.fraction);
    const NtpReplyFields fields = ReadNtpReply(reply.packet);
    EXPECT_EQ(fields.transmitSeconds, c.seconds);
    EXPECT_EQ(fields.transmitFraction, c.fraction);
    EXPECT_EQ(RoundedTransmitUnixSeconds(fields), c.expected)
        << std::hex << "seconds " << c.seconds << " fraction " << c.fraction;
  }
}

TEST(NtpReply, OnlyLeapIndicatorThreeAndZeroSecondsAreRejected)
{
  struct Case {
    uint8_t byte0;
    uint32_t seconds;
    uint32_t fraction;
    bool usable;
  };
  const Case cases[] = {
      {0x24, 0xE93C7F00u, 0, true},            // LI 0, v4, server
      {0x64, 0xE93C7F00u, 0, true},            // LI 1
      {0xA4, 0xE93C7F00u, 0, true},            // LI 2
      {0xE4, 0xE93C7F00u, 0, false},           // LI 3: not synchronised
      {0xC0, 0xE93C7F00u, 0, false},           // LI 3, version 0, mode 0
      {0x25, 0xE93C7F00u, 0, true},            // mode 5 (broadcast)
      {0x0C, 0xE93C7F00u, 0, true},            // version 1, mode 4
      {0x3F, 0xE93C7F00u, 0, true},            // version 7, mode 7
      {0x00, 0xE93C7F00u, 0, true},            // everything 0 but the time
      {0x24, 0x00000000u, 0, false},           // zero Transmit seconds
      {0x24, 0x00000000u, 0x80000000u, false},
      {0x24, 0x00000000u, 0xFFFFFFFFu, false},
      {0x24, 0x00000001u, 0, true},
  };
  for (const Case& c : cases) {
    Reply reply(c.byte0, c.seconds, c.fraction);
    // Fields that are not read: stratum 0, precision, poll, a stray
    // Originate Timestamp.
    reply.packet[1] = 0;
    reply.packet[2] = 0x11;
    reply.packet[24] = 0x5A;
    const NtpReplyFields fields = ReadNtpReply(reply.packet);
    EXPECT_EQ(fields.leapIndicator, c.byte0 >> 6);
    EXPECT_EQ(IsUsableNtpReply(fields), c.usable)
        << std::hex << "byte0 " << int{c.byte0} << " seconds " << c.seconds << " fraction " << c.fraction;
  }
}

TEST(NtpReply, OffsetIsNearestSecondHalvesUp)
{
  // The server at 2024-01-01 00:00:00 plus a fraction; the PC clock so far
  // behind (positive) or ahead (negative) of it, in 100 ns ticks.
  struct Case {
    uint32_t serverFraction;
    int64_t serverMinusPcTicks;
    int32_t expected;
  };
  const int64_t S = TICKS_PER_SECOND;
  const uint32_t fractions[] = {0x00000000u, 0x40000000u, 0x80000000u, 0xC0000000u};
  const Case cases[] = {
      {0, 0, 0},
      {0, S * 49 / 100, 0},
      {0, S / 2, 1},
      {0, S / 2 - 1, 0},
      {0, -S / 2, 0},
      {0, -S / 2 - 1, -1},
      {0, -S * 51 / 100, -1},
      {0, S * 53 / 10, 5},
      {0, -S * 27 / 10, -3},
      {0, S * 3600, 3600},
      {0, -S * 86400 * 365, -86400 * 365},
  };
  for (const uint32_t fraction : fractions) {
    // 2^-32 s units to ticks; the fractions used convert exactly.
    const int64_t fractionTicks = static_cast<int64_t>((uint64_t{fraction} * TICKS_PER_SECOND) >> 32);
    for (const Case& c : cases) {
      const Reply reply(0x24, 0xE93C7F00u, fraction);
      const int64_t serverTicks = FILETIME_UNIX_EPOCH_DELTA + int64_t{1704067200} * S + fractionTicks;
      const int32_t offset = OffsetSecondsFromReply(ReadNtpReply(reply.packet), serverTicks - c.serverMinusPcTicks);
      EXPECT_EQ(offset, c.expected) << "fraction " << std::hex << fraction << std::dec << " server - pc ticks "
                                    << c.serverMinusPcTicks;
    }
  }
}

TEST(NtpReply, OffsetAcrossTheEraAndFromAStoppedClock)
{
  // A 2036-era server against a PC just before the rollover, and a server
  // against a PC clock left at 1970.
  const Reply after(0x24, 0x00000001u, 0x80000000u);  // 2036-02-07 06:28:17.5
  const int64_t pcBefore = FILETIME_UNIX_EPOCH_DELTA + int64_t{2085978495} * TICKS_PER_SECOND;
  EXPECT_EQ(OffsetSecondsFromReply(ReadNtpReply(after.packet), pcBefore), 3);

  const Reply now(0x24, 0xE93C7F00u, 0);
  EXPECT_EQ(OffsetSecondsFromReply(ReadNtpReply(now.packet), FILETIME_UNIX_EPOCH_DELTA), 1704067200);
}

}  // namespace
