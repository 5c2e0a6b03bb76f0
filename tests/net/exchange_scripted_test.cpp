// The SNTP exchange against the scripted Winsock substitute (Linux): the
// failure of every step, what is released and in which order, the
// slot-by-slot boundaries of the wait on the socket, and the offset measured
// over paths played on a scripted clock, all without a network or a real
// wait.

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

// A wait in which nothing ever comes: each slot polls, and all but the last
// wait on the socket until the slot ends; the last is slept out.
Names EmptyWait()
{
  Names names;
  for (int slot = 0; slot + 1 < RECV_POLL_TRIES; ++slot) {
    names.push_back("ioctlsocket");
    names.push_back("select");
  }
  names.push_back("ioctlsocket");
  names.push_back("Sleep");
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
  cases.push_back({"wait fails: five polls, four waits, the last slot slept", s, Join(Join(SENT, EmptyWait()), RELEASED)});

  s = Answering();
  s.ioctlFails = true;
  cases.push_back({"FIONREAD fails: reads as nothing waiting", s, Join(Join(SENT, EmptyWait()), RELEASED)});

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

// PollReceive straight over the scripted socket. Unless a row scripts
// select's result, the socket becomes readable at once when the next poll's
// count is not 0, and never otherwise.

struct PollCase {
  const char* name;
  int tries;
  std::vector<u_long> counts;
  int recvResult;
  bool expected;
  int polls;    // ioctlsocket calls
  int selects;  // waits on the socket
  int sleeps;   // slots slept out
  int recvs;
  long elapsedMs;  // the script's time when it returned
  std::optional<int> selectResult = {};
};

TEST(ScriptedPollReceive, Boundaries)
{
  const std::vector<PollCase> cases = {
      {"no tries", 0, {48}, 48, false, 0, 0, 0, 0, 0},
      {"negative tries", -1, {48}, 48, false, 0, 0, 0, 0, 0},
      {"48 at poll 1", 5, {48}, 48, true, 1, 0, 0, 1, 0},
      {"48 when the first wait wakes", 5, {0, 48}, 48, true, 2, 1, 0, 1, 0},
      {"48 in the second slot's wait", 5, {0, 0, 48}, 48, true, 3, 2, 0, 1, 100},
      {"48 in the fourth slot's wait", 5, {0, 0, 0, 0, 48}, 48, true, 5, 4, 0, 1, 300},
      {"48 only after the last poll", 5, {0, 0, 0, 0, 0, 48}, 48, false, 5, 4, 1, 0, 500},
      {"always 0", 5, {0, 0, 0, 0, 0}, 48, false, 5, 4, 1, 0, 500},
      // A count other than 48 keeps the socket readable: no wait on it, the
      // slot slept out, one poll a slot.
      {"always 47", 5, {47, 47, 47, 47, 47}, 47, false, 5, 0, 5, 0, 500},
      {"always 49", 5, {49, 49, 49, 49, 49}, 49, false, 5, 0, 5, 0, 500},
      {"always 68", 5, {68, 68, 68, 68, 68}, 68, false, 5, 0, 5, 0, 500},
      {"always 96", 5, {96, 96, 96, 96, 96}, 96, false, 5, 0, 5, 0, 500},
      {"96 then 48", 5, {96, 48}, 48, true, 2, 0, 1, 1, 100},
      // Woken by 20 bytes (Linux and Wine count the first datagram only),
      // which stay ahead of anything behind them.
      {"woken by 20 bytes", 5, {0, 20, 20, 20, 20, 20, 48}, 48, false, 6, 1, 5, 0, 500},
      {"short recv ends the wait", 5, {48, 48, 48}, 47, false, 1, 0, 0, 1, 0},
      {"failed recv ends the wait", 5, {48, 48, 48}, SOCKET_ERROR, false, 1, 0, 0, 1, 0},
      {"one try: no wait on the socket", 1, {0, 48}, 48, false, 1, 0, 1, 0, 100},
      // A socket error (an ICMP port unreachable) makes select readable at
      // once with nothing to receive; a failing select ends at once too.
      // Either way the slot is slept out: one poll a slot and one a wake-up.
      {"readable at once with nothing waiting", 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 48, false, 9, 4, 5, 0, 500, 1},
      {"select fails", 5, {0, 0, 0, 0, 0}, 48, false, 5, 4, 5, 0, 500, SOCKET_ERROR},
  };
  for (const PollCase& c : cases) {
    WinsockScript script;
    script.waitingCounts = c.counts;
    script.recvResult = c.recvResult;
    script.recvBytes = GoodReply();
    script.selectResult = c.selectResult;
    ResetScriptedWinsock(script);
    uint8_t buffer[48] = {};
    EXPECT_EQ(PollReceive(SCRIPTED_SOCKET, buffer, 48, c.tries), c.expected) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), c.polls) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Select), c.selects) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Sleep), c.sleeps) << c.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Recv), c.recvs) << c.name;
    EXPECT_EQ(ScriptedWinsockNowMs(), c.elapsedMs) << c.name;
    for (const RecordedCall& call : ScriptedWinsockCalls()) {
      if (call.call == WinsockCall::Select) {
        EXPECT_EQ(call.value, SCRIPTED_SOCKET) << c.name;
        EXPECT_EQ(call.flags, 1) << c.name << ": the read set alone";
        EXPECT_GT(call.length, 0) << c.name;
        EXPECT_LE(call.length, RECV_POLL_INTERVAL_MS) << c.name;
      }
      if (call.call == WinsockCall::Sleep) {
        EXPECT_GT(call.value, 0) << c.name;
        EXPECT_LE(call.value, RECV_POLL_INTERVAL_MS) << c.name;
      }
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
// on the socket `back` later, as a datagram of `size` bytes; a wait woken by
// it wakes `lateMs` after it came. The PC clock moves with the script's time,
// and on by `sendMs` while the send returns (a thread held up there); the
// script's time stands still then, so the reply is due that much sooner.
// The server's stamps are its clock, `ahead` of the PC's; a row may put a
// Receive Timestamp of its own in place, or send a datagram of 20 bytes
// ahead of the reply.
struct PathRow {
  const char* name;
  int64_t aheadMs10;  // tenths of a millisecond, so leads like 0.54 s are exact
  long outMs, holdMs, backMs;
  long lateMs;      // the wake-up after the datagram came
  int foundAtPoll;  // 0: never found
  double expectedErrorMs;
  bool trusted = true;
  std::optional<uint64_t> receiveTimestamp = {};
  u_long size = 48;
  long aheadDatagramAtMs = -1;  // a 20-byte datagram then, when not negative
  long sendMs = 0;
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
    long arrivalMs = -1;
    std::vector<uint8_t> reply;
  };
  auto played = std::make_shared<Played>();
  const int64_t ahead = row.aheadMs10 * MS / 10;
  WinsockScript script;
  script.onSend = [played, row, ahead](const std::vector<uint8_t>&) {
    const int64_t sent = fakeclock::Now();
    played->arrivalMs = ScriptedWinsockNowMs() + row.outMs + row.holdMs + row.backMs - row.sendMs;
    const int64_t receive = sent + row.outMs * MS + ahead;
    played->reply.assign(48, 0);
    played->reply[0] = 0x24;
    PutBigEndian64(played->reply, 32, row.receiveTimestamp.value_or(NtpTimestamp(receive)));
    PutBigEndian64(played->reply, 40, NtpTimestamp(receive + row.holdMs * MS));
    fakeclock::Advance(row.sendMs * MS);
  };
  // Linux counts the first datagram waiting, which the 20 bytes stay.
  const auto firstComes = [played, row] {
    return row.aheadDatagramAtMs >= 0 ? std::min(row.aheadDatagramAtMs, played->arrivalMs) : played->arrivalMs;
  };
  script.waitingNow = [played, row, firstComes]() -> u_long {
    const long now = ScriptedWinsockNowMs();
    if (now < firstComes())
      return 0;
    return row.aheadDatagramAtMs >= 0 && now >= row.aheadDatagramAtMs ? 20 : row.size;
  };
  script.replyNow = [played] { return played->reply; };
  script.readableInMs = [row, firstComes] { return std::max(0L, firstComes() + row.lateMs - ScriptedWinsockNowMs()); };
  script.onTimePassed = [](unsigned long ms) { fakeclock::Advance(static_cast<int64_t>(ms) * MS); };
  return script;
}

TEST(ScriptedExchange, ReplyTakenAtItsArrivalOverPlayedPaths)
{
  const uint64_t LATER_THAN_TRANSMIT = NtpTimestamp(PC_START + 10 * TICKS_PER_SECOND);
  const std::vector<PathRow> rows = {
      // Found by the first poll, which the send held up by 20 ms: taken
      // midway between the send plus the 4 ms hold and that poll, at 12 ms,
      // which makes the error ((8 - 0) + (12 - 12)) / 2 = 4 ms.
      {"waiting at the first poll, 20 ms after the send", 5800, 8, 4, 8, 0, 1, 4, true, {}, 48, -1, 20},
      // Woken by the reply: polled at once, taken at the wake-up.
      {"even 20 ms, the first wait", 5400, 10, 0, 10, 0, 2, 0},
      {"even 50 ms with a hold", -4600, 20, 10, 20, 0, 2, 0},
      {"even 100 ms, the first wait's last moment", 24600, 50, 0, 50, 0, 2, 0},
      {"even 150 ms, the second slot", -35400, 70, 10, 70, 0, 3, 0},
      {"even 350 ms, the fourth slot", 4600, 170, 10, 170, 0, 5, 0},
      {"even 399 ms", -5400, 199, 1, 199, 0, 5, 0},
      {"even 400 ms, the last wait's end", 5400, 200, 0, 200, 0, 5, 0},
      // Too late: waiting only after the fifth poll, at 400 ms.
      {"arrives at 401 ms", 5400, 200, 1, 200, 0, 0, 0},
      {"arrives at 450 ms", 5400, 225, 0, 225, 0, 0, 0},
      // A wake-up 15 ms late: half of it enters the offset.
      {"a late wake-up", 4600, 10, 0, 10, 15, 2, -7.5},
      // Uneven paths: half the difference of the legs.
      {"uneven: 40 ms out, none back", 4600, 40, 0, 0, 0, 2, 20},
      {"uneven: none out, 40 ms back", -5400, 0, 0, 40, 0, 2, -20},
      // Receive Timestamps that can't be used: Transmit against the
      // arrival alone, off by the way back.
      {"Receive 0", 5800, 10, 0, 10, 0, 2, -10, false, 0},
      {"Receive after Transmit", 5800, 10, 0, 10, 0, 2, -10, false, LATER_THAN_TRANSMIT},
      {"a hold longer than the exchange", 5800, 10, 0, 10, 0, 2, -10, false,
       NtpTimestamp(PC_START + 10 * MS - 200 * MS)},
      // Never a whole reply: the wait is woken, polls once more, and sleeps
      // the slots out.
      {"68 bytes at 50 ms", 5400, 25, 0, 25, 0, 0, 0, true, {}, 68},
      {"20 bytes at 10 ms ahead of the reply at 20 ms", 5400, 10, 0, 10, 0, 0, 0, true, {}, 48, 10},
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
      EXPECT_EQ(ScriptedWinsockNowMs(), RECV_POLL_TRIES * RECV_POLL_INTERVAL_MS) << row.name;
      // One poll a slot and one at each wake-up, of which there is one.
      EXPECT_LE(ScriptedWinsockCount(WinsockCall::Ioctl), RECV_POLL_TRIES + 1) << row.name;
      continue;
    }
    ASSERT_GT(got, 0) << row.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), row.foundAtPoll) << row.name;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Sleep), 0) << row.name;
    EXPECT_EQ(result.times.sent, PC_START) << row.name;
    if (row.foundAtPoll == 1) {
      // Between the send and the first poll.
      EXPECT_EQ(result.times.arrivedAfter, PC_START) << row.name;
      EXPECT_EQ(result.times.replyFound, PC_START + row.sendMs * MS) << row.name;
    } else {
      // Taken at the wake-up, which is the arrival but for its lateness.
      const int64_t wokeAt = PC_START + (row.outMs + row.holdMs + row.backMs + row.lateMs) * MS;
      EXPECT_EQ(result.times.replyFound, wokeAt) << row.name;
      EXPECT_EQ(result.times.arrivedAfter, wokeAt) << row.name;
    }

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

// The slots go by the tick count: a PC clock stepped by another program
// during the wait neither stretches nor cuts it short. Only the offset
// carries the step, at the arrival's reading.
TEST(ScriptedExchange, SlotsKeepTheirTimeWhenThePcClockIsStepped)
{
  for (const int64_t stepSeconds : {-3600LL, 3600LL}) {
    for (const bool answers : {true, false}) {
      PathRow row{"stepped", 5400, 75, 0, 75, 0, 3, 0};
      if (!answers)
        row.size = 68;
      const std::string name = std::to_string(stepSeconds) + " s, " + (answers ? "reply at 150 ms" : "68 bytes");
      fakeclock::Reset();
      fakeclock::Freeze(PC_START);
      WinsockScript script = PlayPath(row);
      auto stepped = std::make_shared<bool>(false);
      script.onTimePassed = [stepped, stepSeconds](unsigned long ms) {
        fakeclock::Advance(static_cast<int64_t>(ms) * MS + (*stepped ? 0 : stepSeconds * TICKS_PER_SECOND));
        *stepped = true;
      };
      ResetScriptedWinsock(script);
      NtpExchangeResult result{};
      const int32_t got = QueryNtpServer("time.example", &result);
      if (!answers) {
        EXPECT_EQ(got, 0) << name;
        EXPECT_EQ(ScriptedWinsockNowMs(), RECV_POLL_TRIES * RECV_POLL_INTERVAL_MS) << name;
        EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), RECV_POLL_TRIES + 1) << name;
        continue;
      }
      ASSERT_GT(got, 0) << name;
      EXPECT_EQ(ScriptedWinsockNowMs(), 150) << name;
      EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), 3) << name;
      EXPECT_EQ(result.times.replyFound, PC_START + stepSeconds * TICKS_PER_SECOND + 150 * MS) << name;
    }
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

    // The polls the rules allow: one a slot, and one more when the slot's
    // wait wakes, which it does at once when the next count is not 0.
    int pollsAllowed = 0;
    bool found = false;
    const auto countAt = [&script](int poll) {
      return poll < static_cast<int>(script.waitingCounts.size()) ? script.waitingCounts[poll] : 0u;
    };
    for (int slot = 0; slot < RECV_POLL_TRIES && !found; ++slot) {
      const u_long first = countAt(pollsAllowed++);
      found = first == 48;
      if (!found && first == 0 && slot + 1 < RECV_POLL_TRIES && countAt(pollsAllowed) != 0)
        found = countAt(pollsAllowed++) == 48;
    }
    int32_t expected = 0;
    if (found && script.recvResult == 48 && script.recvBytes.size() >= 48) {
      const uint8_t* b = script.recvBytes.data();
      const uint32_t seconds = uint32_t{b[40]} << 24 | uint32_t{b[41]} << 16 | uint32_t{b[42]} << 8 | b[43];
      if (seconds != 0 && b[0] >> 6 != 3)
        expected = static_cast<int32_t>(seconds - 2208988800u + (b[44] >> 7));
    }
    ResetScriptedWinsock(script);
    const int32_t got = QueryNtpServer("time.example");
    if (script.recvBytes.size() < 48 && found && script.recvResult == 48)
      continue;  // recv claims bytes it did not write: the buffer holds the request
    EXPECT_EQ(got, expected) << "row " << row;
    EXPECT_EQ(ScriptedWinsockCount(WinsockCall::Ioctl), pollsAllowed) << "row " << row;
    EXPECT_EQ(ScriptedWinsockNowMs() == RECV_POLL_TRIES * RECV_POLL_INTERVAL_MS, !found) << "row " << row;
    const Names calls = ScriptedWinsockCallNames();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Names(calls.end() - 2, calls.end()), RELEASED) << "row " << row;
  }
}

}  // namespace
