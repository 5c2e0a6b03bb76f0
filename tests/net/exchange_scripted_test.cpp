// The SNTP exchange against the scripted Winsock substitute (Linux): the
// failure of every step, what is released and in which order, the
// poll-by-poll boundaries of the wait, and the offset measured over paths
// played on a scripted clock, all without a network or a real sleep.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "clock/texts.h"
#include "fake_clock.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"
#include "scripted_winsock.h"

namespace {

using Names = std::vector<std::string>;

// A 48-byte reply carrying 2024-01-01 00:00:00 UTC (NTP E93C7F00).
std::vector<uint8_t> GoodReply(uint8_t byte0 = 0x24)
{
  std::vector<uint8_t> reply(48, 0);
  reply[0] = byte0;
  reply[40] = 0xE9;
  reply[41] = 0x3C;
  reply[42] = 0x7F;
  reply[43] = 0x00;
  return reply;
}

WinsockScript Answering(std::vector<u_long> counts = {48})
{
  WinsockScript script;
  script.waitingCounts = std::move(counts);
  script.recvBytes = GoodReply();
  return script;
}

Names Polls(int failedPolls)
{
  Names names;
  for (int i = 0; i < failedPolls; ++i) {
    names.push_back("ioctlsocket");
    names.push_back("Sleep");
  }
  return names;
}

Names Join(Names head, const Names& tail)
{
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Names SENT = {"WSAStartup", "gethostbyname", "socket", "connect", "send"};
const Names RELEASED = {"closesocket", "WSACleanup"};

struct StepCase {
  std::string name;
  WinsockScript script;
  Names expectedCalls;
};

std::vector<StepCase> StepCases()
{
  std::vector<StepCase> cases;
  WinsockScript s = Answering();
  s.startupResult = 10091;  // WSASYSNOTREADY
  cases.push_back({"start-up fails: nothing to clean up", s, {"WSAStartup"}});

  s = Answering();
  s.resolves = false;
  cases.push_back({"name unresolved: no socket, cleaned up", s, {"WSAStartup", "gethostbyname", "WSACleanup"}});

  s = Answering();
  s.address = 0;  // what a DNS filter answers for a name it blocks
  cases.push_back({"name blocked (0.0.0.0): no socket, cleaned up", s, {"WSAStartup", "gethostbyname", "WSACleanup"}});

  s = Answering();
  s.socketFails = true;
  cases.push_back({"socket fails: cleaned up", s, {"WSAStartup", "gethostbyname", "socket", "WSACleanup"}});

  s = Answering();
  s.connectFails = true;
  cases.push_back({"connect fails: socket released first",
                   s,
                   {"WSAStartup", "gethostbyname", "socket", "connect", "closesocket", "WSACleanup"}});

  for (int sent : {SOCKET_ERROR, 0, 47, 49}) {
    s = Answering();
    s.sendResult = sent;
    cases.push_back({"send gives " + std::to_string(sent), s, Join(Join(SENT, {}), RELEASED)});
  }

  s = Answering({});
  cases.push_back({"wait fails: five polls, five sleeps", s, Join(Join(SENT, Polls(5)), RELEASED)});

  s = Answering();
  s.ioctlFails = true;
  cases.push_back({"FIONREAD fails: reads as nothing waiting", s, Join(Join(SENT, Polls(5)), RELEASED)});

  s = Answering();
  s.recvResult = SOCKET_ERROR;
  cases.push_back({"recv fails", s, Join(Join(SENT, {"ioctlsocket", "recv"}), RELEASED)});

  s = Answering();
  s.recvBytes[40] = s.recvBytes[41] = s.recvBytes[42] = s.recvBytes[43] = 0;
  s.recvBytes[44] = 0xFF;
  cases.push_back({"Transmit seconds 0", s, Join(Join(SENT, {"ioctlsocket", "recv"}), RELEASED)});

  s = Answering();
  s.recvBytes[0] = 0xE4;
  cases.push_back({"leap indicator 3", s, Join(Join(SENT, {"ioctlsocket", "recv"}), RELEASED)});
  return cases;
}

TEST(ScriptedExchange, EachFailingStepGivesZeroAndReleasesInOrder)
{
  for (const StepCase& c : StepCases()) {
    ResetScriptedWinsock(c.script);
    EXPECT_EQ(QueryNtpServer("time.example"), 0) << c.name;
    EXPECT_EQ(ScriptedWinsockCallNames(), c.expectedCalls) << c.name;
  }
}

TEST(ScriptedExchange, GoodReplyGivesTimeAndReleasesEverything)
{
  ResetScriptedWinsock(Answering());
  NtpExchangeResult result{};
  EXPECT_EQ(QueryNtpServer("time.example", &result), 1704067200);
  EXPECT_EQ(ScriptedWinsockCallNames(), Join(Join(SENT, {"ioctlsocket", "recv"}), RELEASED));
  EXPECT_EQ(result.reply.transmitSeconds, 0xE93C7F00u);
  EXPECT_EQ(ScriptedWinsockHostName(), "time.example");
}

// Only the whole 0.0.0.0 is a blocked name's answer: an address with a zero
// byte at either end is asked like any other.
TEST(ScriptedExchange, AddressesBesideTheBlockedAnswerAreAsked)
{
  for (const uint32_t address : {0x00000001u, 0x01000000u, 0x7f000001u, 0xffffffffu}) {
    WinsockScript script = Answering();
    script.address = address;
    ResetScriptedWinsock(script);
    EXPECT_EQ(QueryNtpServer("time.example"), 1704067200) << std::hex << address;
    EXPECT_EQ(ntohl(ScriptedWinsockConnectAddress().sin_addr.s_addr), address) << std::hex << address;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Send), 1) << std::hex << address;
  }
}

TEST(ScriptedExchange, CallsArgumentsAreWinsockOneOne)
{
  ResetScriptedWinsock(Answering());
  ASSERT_EQ(QueryNtpServer("time.example"), 1704067200);
  const std::vector<RecordedCall> calls = ScriptedWinsockCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().value, 0x0101);
  EXPECT_EQ(ScriptedWinsockSocketArguments(), (std::vector<int>{AF_INET, SOCK_DGRAM, 0}));

  const sockaddr_in address = ScriptedWinsockConnectAddress();
  EXPECT_EQ(ScriptedWinsockConnectLength(), 16);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), g_ntpServerPort);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x7f000001u);

  for (const RecordedCall& call : calls) {
    if (call.call == WinsockCall::Send || call.call == WinsockCall::Recv) {
      EXPECT_EQ(call.length, 48) << WinsockCallName(call.call);
      EXPECT_EQ(call.flags, 0) << WinsockCallName(call.call);
    }
    if (call.call == WinsockCall::Ioctl) {
      EXPECT_EQ(call.flags, static_cast<int>(FIONREAD));
    }
    if (call.call == WinsockCall::Closesocket || call.call == WinsockCall::Connect ||
        call.call == WinsockCall::Send || call.call == WinsockCall::Recv || call.call == WinsockCall::Ioctl) {
      EXPECT_EQ(call.value, SCRIPTED_SOCKET) << WinsockCallName(call.call);
    }
  }
  EXPECT_EQ(ScriptedWinsockSentBytes().size(), 48u);
}

TEST(ScriptedExchange, ProgramPortIsNtpPort)
{
  // Tests repoint the port; the program's own value must be 123.
  EXPECT_EQ(g_ntpServerPort, 123);
  EXPECT_EQ(NTP_PORT, 123);
}

TEST(ScriptedExchange, ExactlyOneRequestPerCall)
{
  for (const std::vector<u_long>& counts : {std::vector<u_long>{48}, std::vector<u_long>{}, std::vector<u_long>{0, 96, 48}}) {
    ResetScriptedWinsock(Answering(counts));
    QueryNtpServer("time.example");
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Send), 1);
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Startup), ScriptedWinsockCount(WinsockCall::Cleanup));
  }
}

// PollReceive straight over the scripted socket.

struct PollCase {
  const char* name;
  int tries;
  std::vector<u_long> counts;
  int recvResult;
  bool expected;
  int polls;    // ioctlsocket calls
  int sleeps;   // 100 ms sleeps
  int recvs;
};

TEST(ScriptedPollReceive, Boundaries)
{
  const std::vector<PollCase> cases = {
      {"no tries", 0, {48}, 48, false, 0, 0, 0},
      {"negative tries", -1, {48}, 48, false, 0, 0, 0},
      {"48 at poll 1", 5, {48}, 48, true, 1, 0, 1},
      {"48 at poll 2", 5, {0, 48}, 48, true, 2, 1, 1},
      {"48 at poll 3", 5, {0, 0, 48}, 48, true, 3, 2, 1},
      {"48 at poll 4", 5, {0, 0, 0, 48}, 48, true, 4, 3, 1},
      {"48 at poll 5", 5, {0, 0, 0, 0, 48}, 48, true, 5, 4, 1},
      {"48 only after poll 5", 5, {0, 0, 0, 0, 0, 48}, 48, false, 5, 5, 0},
      {"always 0", 5, {0, 0, 0, 0, 0}, 48, false, 5, 5, 0},
      {"always 47", 5, {47, 47, 47, 47, 47}, 47, false, 5, 5, 0},
      {"always 49", 5, {49, 49, 49, 49, 49}, 49, false, 5, 5, 0},
      {"always 68", 5, {68, 68, 68, 68, 68}, 68, false, 5, 5, 0},
      {"always 96", 5, {96, 96, 96, 96, 96}, 96, false, 5, 5, 0},
      {"96 then 48", 5, {96, 48}, 48, true, 2, 1, 1},
      {"short recv ends the wait", 5, {48, 48, 48}, 47, false, 1, 0, 1},
      {"failed recv ends the wait", 5, {48, 48, 48}, SOCKET_ERROR, false, 1, 0, 1},
      {"one try", 1, {0, 48}, 48, false, 1, 1, 0},
  };
  for (const PollCase& c : cases) {
    WinsockScript script;
    script.waitingCounts = c.counts;
    script.recvResult = c.recvResult;
    script.recvBytes = GoodReply();
    ResetScriptedWinsock(script);
    uint8_t buffer[48] = {};
    EXPECT_EQ(PollReceive(SCRIPTED_SOCKET, buffer, 48, c.tries), c.expected) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), c.polls) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Sleep), c.sleeps) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Recv), c.recvs) << c.name;
    for (const RecordedCall& call : ScriptedWinsockCalls())
      if (call.call == WinsockCall::Sleep) {
        EXPECT_EQ(call.value, RECV_POLL_INTERVAL_MS) << c.name;
      }
  }
}

TEST(ScriptedPollReceive, ReceivedBytesLandInTheBuffer)
{
  WinsockScript script = Answering({0, 48});
  ResetScriptedWinsock(script);
  uint8_t buffer[48] = {};
  ASSERT_TRUE(PollReceive(SCRIPTED_SOCKET, buffer, 48, 5));
  EXPECT_EQ(std::memcmp(buffer, script.recvBytes.data(), 48), 0);
}

// A path played on the scripted clock: the request leaves at the clock's
// reading, reaches the server after `out`, is held for `hold`, and is waiting
// on the socket `back` later. Each Sleep moves the clock by its 100 ms plus
// the overshoot scripted for it. The server's stamps are its clock, `ahead`
// of the PC's; a row may put a Receive Timestamp of its own in place.
struct PathRow {
  const char* name;
  int64_t aheadMs10;  // tenths of a millisecond, so leads like 0.54 s are exact
  int64_t outMs, holdMs, backMs;
  std::vector<int64_t> overshootMs;  // per sleep, in order; later ones 0
  int foundAtPoll;                   // 0: never found
  double expectedErrorMs;
  bool trusted = true;
  std::optional<uint64_t> receiveTimestamp = {};
};

constexpr int64_t MS = TICKS_PER_SECOND / 1000;
// 2024-01-01 00:00:00 on the PC.
constexpr int64_t PC_START = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * TICKS_PER_SECOND;

void PutBigEndian64(std::vector<uint8_t>& bytes, size_t at, uint64_t value)
{
  for (int i = 0; i < 8; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// The PC scale's ticks as a 32.32 NTP timestamp, fraction rounded up so
// that it converts back to the same tick.
uint64_t NtpTimestamp(int64_t ticks)
{
  const int64_t sinceUnix = ticks - FILETIME_UNIX_EPOCH_DELTA;
  const uint64_t seconds = UnixToNtpSeconds(static_cast<int32_t>(sinceUnix / TICKS_PER_SECOND));
  const uint64_t part = static_cast<uint64_t>(sinceUnix % TICKS_PER_SECOND);
  return seconds << 32 | ((part << 32) + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND;
}

WinsockScript PlayPath(const PathRow& row)
{
  struct Played {
    int64_t arrival = INT64_MAX;
    size_t sleeps = 0;
    std::vector<uint8_t> reply;
  };
  auto played = std::make_shared<Played>();
  const int64_t ahead = row.aheadMs10 * MS / 10;
  WinsockScript script;
  script.onSend = [played, row, ahead](const std::vector<uint8_t>&) {
    const int64_t sent = fakeclock::Now();
    played->arrival = sent + (row.outMs + row.holdMs + row.backMs) * MS;
    const int64_t receive = sent + row.outMs * MS + ahead;
    played->reply.assign(48, 0);
    played->reply[0] = 0x24;
    PutBigEndian64(played->reply, 32, row.receiveTimestamp.value_or(NtpTimestamp(receive)));
    PutBigEndian64(played->reply, 40, NtpTimestamp(receive + row.holdMs * MS));
  };
  script.waitingNow = [played] { return fakeclock::Now() >= played->arrival ? 48u : 0u; };
  script.replyNow = [played] { return played->reply; };
  script.onSleep = [played, row](unsigned long ms) {
    const size_t k = played->sleeps++;
    fakeclock::Advance((static_cast<int64_t>(ms) + (k < row.overshootMs.size() ? row.overshootMs[k] : 0)) * MS);
  };
  return script;
}

TEST(ScriptedExchange, OffsetFromTheFourTimesOverPlayedPaths)
{
  const uint64_t LATER_THAN_TRANSMIT = NtpTimestamp(PC_START + 10 * TICKS_PER_SECOND);
  const std::vector<PathRow> rows = {
      // Found by the first poll: the bracket is the send itself.
      {"instant reply, poll 1", 5800, 0, 0, 0, {}, 1, 0},
      {"even 20 ms, poll 2", 5400, 10, 0, 10, {}, 2, -15},
      {"even 60 ms with a hold, poll 2", -4600, 30, 5, 30, {}, 2, 6.25},
      {"even 120 ms, poll 3", 24600, 60, 0, 60, {}, 3, -15},
      {"arrives at 350 ms, poll 5", -35400, 170, 10, 170, {}, 5, 0},
      {"arrives at 399 ms, poll 5", 4600, 199, 1, 199, {}, 5, 24.5},
      {"arrives at 400 ms, at poll 5 itself", -5400, 200, 0, 200, {}, 5, 25},
      {"arrives after poll 5", 5400, 200, 1, 200, {}, 0, 0},
      // The first sleep overshoots by 60 ms: poll 2 at 160 ms.
      {"an overshooting sleep", 4600, 75, 0, 75, {60}, 2, 35},
      // 40 ms out, none back: -5 ms from the bracket, half the 40 ms besides.
      {"uneven: 40 ms out, none back", 4600, 40, 0, 0, {}, 2, 15},
      // Receive Timestamps that can't be used: Transmit, stamped at 10 ms,
      // against the middle of the bracket, 50 ms, alone.
      {"Receive 0", 5800, 10, 0, 10, {}, 2, -40, false, 0},
      {"Receive after Transmit", 5800, 10, 0, 10, {}, 2, -40, false, LATER_THAN_TRANSMIT},
      {"a hold longer than the bracket", 5800, 10, 0, 10, {}, 2, -40, false,
       NtpTimestamp(PC_START + 10 * MS - 200 * MS)},
  };
  for (const PathRow& row : rows) {
    fakeclock::Reset();
    fakeclock::Freeze(PC_START);
    ResetScriptedWinsock(PlayPath(row));
    NtpExchangeResult result{};
    const int32_t got = QueryNtpServer("time.example", &result);
    if (row.foundAtPoll == 0) {
      EXPECT_EQ(got, 0) << row.name;
      EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Recv), 0) << row.name;
      continue;
    }
    ASSERT_GT(got, 0) << row.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), row.foundAtPoll) << row.name;
    EXPECT_EQ(result.times.sent, PC_START) << row.name;

    const NtpOffset offset = MeasureNtpOffset(result.reply, result.times);
    EXPECT_EQ(offset.fromReceiveAndTransmit, row.trusted) << row.name;
    const double errorMs = static_cast<double>(offset.ticks - row.aheadMs10 * MS / 10) / MS;
    EXPECT_NEAR(errorMs, row.expectedErrorMs, 0.001) << row.name;

    // The sentence of the nearest second of the lead, which is 40 ms or
    // more from a half second in every row.
    char expected[OFFSET_TEXT_SIZE], sentence[OFFSET_TEXT_SIZE];
    FormatOffsetText(static_cast<int32_t>(std::lround(row.aheadMs10 / 10000.0)), expected);
    FormatOffsetText(NearestWholeSeconds(offset.ticks), sentence);
    EXPECT_STREQ(sentence, expected) << row.name;
  }
  fakeclock::Reset();
}

// Random waiting counts poll by poll and random recv results and bytes: the
// exchange gives 0 unless a 48 was waiting by the fifth poll and recv gave
// 48 usable bytes, and then exactly their time; it always releases all.
TEST(ScriptedExchange, RandomScriptsGiveZeroOrTheirTime)
{
  std::mt19937 random(48u);
  const u_long countChoices[] = {0, 1, 47, 48, 49, 68, 96, 600, 0xFFFFFFFFu};
  const int recvChoices[] = {SOCKET_ERROR, 0, 1, 47, 48, 48, 48, 49, 600};
  for (int row = 0; row < 2000; ++row) {
    WinsockScript script;
    const int polls = static_cast<int>(random() % 8);
    for (int i = 0; i < polls; ++i)
      script.waitingCounts.push_back(countChoices[random() % std::size(countChoices)]);
    script.recvResult = recvChoices[random() % std::size(recvChoices)];
    script.recvBytes.resize(random() % 601);
    for (uint8_t& byte : script.recvBytes)
      byte = static_cast<uint8_t>(random());

    int firstWhole = -1;
    for (int i = 0; i < polls && i < RECV_POLL_TRIES && firstWhole < 0; ++i)
      if (script.waitingCounts[i] == 48)
        firstWhole = i;
    int32_t expected = 0;
    if (firstWhole >= 0 && script.recvResult == 48 && script.recvBytes.size() >= 48) {
      const uint8_t* b = script.recvBytes.data();
      const uint32_t seconds = uint32_t{b[40]} << 24 | uint32_t{b[41]} << 16 | uint32_t{b[42]} << 8 | b[43];
      if (seconds != 0 && b[0] >> 6 != 3)
        expected = static_cast<int32_t>(seconds - 2208988800u + (b[44] >> 7));
    }
    ResetScriptedWinsock(script);
    const int32_t got = QueryNtpServer("time.example");
    if (script.recvBytes.size() < 48 && firstWhole >= 0 && script.recvResult == 48)
      continue;  // recv claims bytes it did not write: the buffer holds the request
    EXPECT_EQ(got, expected) << "row " << row;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), firstWhole >= 0 ? firstWhole + 1 : RECV_POLL_TRIES)
        << "row " << row;
    const Names calls = ScriptedWinsockCallNames();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Names(calls.end() - 2, calls.end()), RELEASED) << "row " << row;
  }
}

}  // namespace
