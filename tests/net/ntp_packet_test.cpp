// The NTP wire format, pure: the request's bytes, the reply's conversions
// across rounding, the 2036 era, the 2038 limit and 1970, the reply checks,
// and the offset measured from the four times of an exchange, with its
// rounding.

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

TEST(NtpReply, ReceiveTimestampIsReadBesideTransmit)
{
  Reply reply(0x24, 0xE93C7F00u, 0x12345678u);
  PutBigEndian32(reply.packet + 32, 0xE93C7EFFu);
  PutBigEndian32(reply.packet + 36, 0x9ABCDEF0u);
  const NtpReplyFields fields = ReadNtpReply(reply.packet);
  EXPECT_EQ(fields.receiveSeconds, 0xE93C7EFFu);
  EXPECT_EQ(fields.receiveFraction, 0x9ABCDEF0u);
  EXPECT_EQ(fields.transmitSeconds, 0xE93C7F00u);
  EXPECT_EQ(fields.transmitFraction, 0x12345678u);
}

TEST(NtpOffset, NearestWholeSecondHalvesUp)
{
  const int64_t S = TICKS_PER_SECOND;
  const struct {
    int64_t ticks;
    int32_t expected;
  } cases[] = {
      {0, 0},
      {S * 49 / 100, 0},
      {S / 2 - 1, 0},
      {S / 2, 1},
      {-S / 2, 0},
      {-S / 2 - 1, -1},
      {-S * 51 / 100, -1},
      {S * 53 / 10, 5},
      {-S * 27 / 10, -3},
      {S * 3600, 3600},
      {-S * 86400 * 365, -86400 * 365},
      {S * 2147483647, 2147483647},
      {-S * 2147483648LL, -2147483647 - 1},
      // Far past 32 bits: the low 32 bits, as the offset's own arithmetic.
      {S * 4294967301LL, 5},
      {INT64_MAX, static_cast<int32_t>(static_cast<uint32_t>(922337203685LL))},
      {INT64_MIN, static_cast<int32_t>(static_cast<uint32_t>(-922337203685LL))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NearestWholeSeconds(c.ticks), c.expected) << c.ticks;
}

// A reply whose Receive and Transmit are the given instants of the PC's
// scale (ticks since 1601), the fractions rounded up so that they convert
// back to the same ticks.
NtpReplyFields ReplyStamped(int64_t receiveTicks, int64_t transmitTicks)
{
  const auto stamp = [](int64_t ticks, uint32_t* seconds, uint32_t* fraction) {
    const int64_t sinceUnix = ticks - FILETIME_UNIX_EPOCH_DELTA;
    const int64_t whole = sinceUnix / TICKS_PER_SECOND, part = sinceUnix % TICKS_PER_SECOND;
    *seconds = UnixToNtpSeconds(static_cast<int32_t>(whole));
    *fraction = static_cast<uint32_t>(((static_cast<uint64_t>(part) << 32) + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
  };
  NtpReplyFields fields{};
  stamp(receiveTicks, &fields.receiveSeconds, &fields.receiveFraction);
  stamp(transmitTicks, &fields.transmitSeconds, &fields.transmitFraction);
  return fields;
}

constexpr int64_t MS = TICKS_PER_SECOND / 1000;
// 2024-01-01 00:00:00 on the PC.
constexpr int64_t SENT = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * TICKS_PER_SECOND;

// Exact offsets from hand-worked exchanges: the server 0.58 s ahead, the
// reply found at the poll given, the middle of the bracket as the arrival.
TEST(NtpOffset, ArrivalIsTheMiddleOfWhatThePollsAllow)
{
  const int64_t AHEAD = 580 * MS;
  const struct {
    const char* name;
    int64_t outTicks, holdTicks;   // Receive = sent + out, Transmit = Receive + hold (PC scale)
    int64_t lastEmpty, found;      // poll readings, after the send
    int64_t expectedError;         // offset - AHEAD
  } cases[] = {
      // Arrival at once, found by the first poll 2 us later: T4 = sent + 1 us.
      {"found at poll 1", 0, 0, 0, 20, -5},
      // 10 ms each way: arrival at 20 ms, bracket 0.1..100.1 ms, T4 50.1 ms.
      {"found at poll 2, even 20 ms", 10 * MS, 0, 1000, 1001000, -150500},
      // The hold of 60 ms moves the bracket's start from 0.1 to 60 ms.
      {"a long hold narrows the bracket", 5 * MS, 60 * MS, 1000, 1001000, -50250},
      // 30 ms out, nothing back: half the 30 ms difference comes on top.
      {"uneven path", 30 * MS, 0, 1000, 1001000, 49500},
      // 170 ms each way and a 10 ms hold: arrival at 350 ms, T4 at 350.1 ms.
      {"found at poll 5", 170 * MS, 10 * MS, 3001000, 4001000, -500},
      // A sleep that overshot by 60 ms: a 160 ms bracket, 40 ms off at
      // worst; 60 ms each way lands 20 ms off.
      {"an overshooting sleep", 60 * MS, 0, 1000, 1601000, 199500},
  };
  for (const auto& c : cases) {
    const int64_t receive = SENT + c.outTicks + AHEAD;
    const NtpReplyFields reply = ReplyStamped(receive, receive + c.holdTicks);
    const NtpOffset offset = MeasureNtpOffset(reply, {SENT, SENT + c.lastEmpty, SENT + c.found});
    EXPECT_TRUE(offset.fromReceiveAndTransmit) << c.name;
    // To a tick: the hold comes from two 2^-32 s fractions.
    EXPECT_NEAR(static_cast<double>(offset.ticks - AHEAD), static_cast<double>(c.expectedError), 1.0) << c.name;
  }
}

// Replies whose Receive can't be trusted still give Transmit against the
// middle of the bracket, never a value built from the bad field.
TEST(NtpOffset, UntrustedReceiveFallsBackToTransmitAlone)
{
  const int64_t lastEmpty = SENT + 1001000, found = SENT + 2001000;  // polls 2 and 3
  const int64_t transmit = SENT + 1500000 + 3 * TICKS_PER_SECOND;    // the server 3 s ahead
  const int64_t arrivalMiddle = SENT + 1501000;
  NtpReplyFields zero = ReplyStamped(transmit, transmit);
  zero.receiveSeconds = 0;
  zero.receiveFraction = 0x80000000u;
  NtpReplyFields afterTransmit = ReplyStamped(transmit, transmit);
  afterTransmit.receiveFraction += 1;  // 2^-32 s later than Transmit
  const NtpReplyFields holdTooLong = ReplyStamped(transmit - 2001010, transmit);
  NtpReplyFields farOff = ReplyStamped(transmit, transmit);
  farOff.receiveSeconds -= 0x40000000u;  // 34 years of "hold"
  const struct {
    const char* name;
    NtpReplyFields reply;
  } cases[] = {{"Receive 0", zero},
               {"Receive after Transmit", afterTransmit},
               {"hold longer than send to found", holdTooLong},
               {"Receive decades before Transmit", farOff}};
  for (const auto& c : cases) {
    const NtpOffset offset = MeasureNtpOffset(c.reply, {SENT, lastEmpty, found});
    EXPECT_FALSE(offset.fromReceiveAndTransmit) << c.name;
    EXPECT_EQ(offset.ticks, transmit - arrivalMiddle) << c.name;
  }

  // The longest hold the bracket allows is still trusted, and leaves the
  // arrival no room but the poll that found it (to a tick of conversion).
  const NtpOffset longest = MeasureNtpOffset(ReplyStamped(transmit - 2001000, transmit), {SENT, lastEmpty, found});
  EXPECT_TRUE(longest.fromReceiveAndTransmit);
  EXPECT_NEAR(static_cast<double>(longest.ticks), static_cast<double>(transmit - found), 1.0);
}

TEST(NtpOffset, ReceiveAndTransmitAcrossTheEraAndPastTheTypes)
{
  // Receive at 2036-02-07 06:28:15.5 of the old era, Transmit at 06:28:17.0
  // of the new one: a hold of 1.5 s, found 2 s after the send.
  NtpReplyFields acrossEra{};
  acrossEra.receiveSeconds = 0xFFFFFFFFu;
  acrossEra.receiveFraction = 0x80000000u;
  acrossEra.transmitSeconds = 0x00000001u;
  const int64_t transmit = FILETIME_UNIX_EPOCH_DELTA + 2085978497LL * TICKS_PER_SECOND;
  const int64_t sent = transmit - 1750 * MS;  // PC and server agree; 0.25 s each way
  const NtpOffset offset = MeasureNtpOffset(acrossEra, {sent, sent + 1900 * MS, sent + 2000 * MS});
  EXPECT_TRUE(offset.fromReceiveAndTransmit);
  EXPECT_EQ(offset.ticks, 25 * MS);  // the arrival at 2.0 s, taken as 1.95 s

  // A PC clock left at 1601 or near the end of the tick range: defined,
  // with the full difference of the two scales.
  NtpReplyFields now = ReplyStamped(SENT, SENT);
  EXPECT_EQ(MeasureNtpOffset(now, {0, 0, 0}).ticks, SENT);
  const int64_t last = INT64_MAX - 10;
  EXPECT_EQ(MeasureNtpOffset(now, {last, last, last}).ticks, SENT - last);
  EXPECT_EQ(NearestWholeSeconds(MeasureNtpOffset(now, {FILETIME_UNIX_EPOCH_DELTA, FILETIME_UNIX_EPOCH_DELTA,
                                                       FILETIME_UNIX_EPOCH_DELTA})
                                    .ticks),
            1704067200);
}

}  // namespace
