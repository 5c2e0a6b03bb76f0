// The SNTP exchange over real sockets against a fake server on loopback, on
// both builds: what is sent, what is taken, how long a failed wait costs, the
// offset measured over paths the fake plays against the times the exchange
// recorded, and that nothing is left behind.
// The port seam points the exchange at the fake.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "clock/texts.h"
#include "fake_sntp.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"
#include "net_test_support.h"

namespace {

class LoopbackExchange : public ::testing::Test {
protected:
  void SetUp() override
  {
    StartServer();
    socketsBefore_ = OpenSockets();
  }
  void StartServer()
  {
    server_ = std::make_unique<FakeSntpServer>("127.0.0.1", 0);
    ASSERT_TRUE(server_->ok()) << "cannot bind a UDP port on 127.0.0.1";
    g_ntpServerPort = server_->port();
  }
  void TearDown() override
  {
    g_ntpServerPort = NTP_PORT;
    // Counted while the fake still holds the sockets layer: under Wine the
    // last clean-up would close a socket left open.
    EXPECT_EQ(OpenSockets(), socketsBefore_) << "a socket was left open";
    server_.reset();
    EXPECT_EQ(HeldStartups(), 0) << "a start-up was not cleaned up";
  }
  int32_t Query(const FakeReply& reply)
  {
    server_->SetReply(reply);
    return QueryNtpServer("127.0.0.1");
  }

  std::unique_ptr<FakeSntpServer> server_;
  int socketsBefore_ = 0;
};

TEST_F(LoopbackExchange, GoodReplyGivesServerTimeAndRequestIsAsSent)
{
  FakeReply reply;
  reply.serverMinusPcSeconds = 3600.0;
  const int32_t before = GetPcUnixTime();
  const int32_t got = Query(reply);
  const int32_t after = GetPcUnixTime();
  EXPECT_GE(got, before + 3600);
  EXPECT_LE(got, after + 3601);
  EXPECT_EQ(server_->requestsSeen(), 1);

  const std::vector<uint8_t> request = server_->lastRequest();
  ASSERT_EQ(request.size(), 48u);
  EXPECT_EQ(request[0], 0x1B);
  const uint32_t originate = uint32_t{request[24]} << 24 | uint32_t{request[25]} << 16 |
                             uint32_t{request[26]} << 8 | request[27];
  EXPECT_GE(originate, UnixToNtpSeconds(before));
  EXPECT_LE(originate, UnixToNtpSeconds(after));
  for (size_t i = 1; i < request.size(); ++i) {
    if (i < 24 || i > 27) {
      EXPECT_EQ(request[i], 0) << "byte " << i;
    }
  }
}

TEST_F(LoopbackExchange, FixedTransmitTimestampsRoundedExactly)
{
  struct Case {
    uint32_t seconds;
    uint32_t fraction;
    int32_t expected;
  };
  const Case cases[] = {
      {0xE93C7F00u, 0x00000000u, 1704067200}, {0xE93C7F00u, 0x80000000u, 1704067201},
      {0xE93C7F00u, 0x7FFFFFFFu, 1704067200}, {0x00000001u, 0x00000000u, 2085978497},
      {0x03AA7E7Fu, 0x80000000u, -2147483647 - 1}, {0x83AA7E7Fu, 0x00000000u, -1},
  };
  for (const Case& c : cases) {
    FakeReply reply;
    reply.transmitSeconds = c.seconds;
    reply.transmitFraction = c.fraction;
    EXPECT_EQ(Query(reply), c.expected) << std::hex << c.seconds << " " << c.fraction;
  }
}

TEST_F(LoopbackExchange, FailedWaitsGiveZeroInAboutHalfASecond)
{
  struct Case {
    const char* name;
    FakeReply reply;
  };
  FakeReply silent, oversized, late;
  silent.silent = true;
  oversized.size = 68;
  // Sent only once the wait is over, however the polls fall on a busy
  // machine; the exact boundary is the scripted tests' to check.
  late.heldUntilNextRequest = true;
  const Case cases[] = {{"silent", silent}, {"68 bytes", oversized}, {"after the fifth poll", late}};
  for (const Case& c : cases) {
    const Stopwatch watch;
    EXPECT_EQ(Query(c.reply), 0) << c.name;
    const long long elapsed = watch.ElapsedMs();
    EXPECT_GE(elapsed, 400) << c.name;
    EXPECT_LE(elapsed, 2000) << c.name;
    EXPECT_EQ(server_->requestsSeen(), 1) << c.name << ": exactly one request";
    // The late reply goes to the closed socket as the next call asks.
    EXPECT_GT(Query(FakeReply{}), 0) << c.name << ": a new call starts afresh";
    EXPECT_EQ(server_->requestsSeen(), 2);
    StartServer();
  }
}

// Nothing listens on the port: Linux reports the ICMP port unreachable as a
// socket error, which ends each wait at once; the slots are still waited
// out.
TEST_F(LoopbackExchange, PortWithoutAServerGivesZeroInAboutHalfASecond)
{
  const uint16_t closedPort = server_->port();
  server_.reset();
  server_ = std::make_unique<FakeSntpServer>("127.0.0.1", 0);
  ASSERT_TRUE(server_->ok());
  ASSERT_NE(server_->port(), closedPort);
  g_ntpServerPort = closedPort;
  const Stopwatch watch;
  EXPECT_EQ(QueryNtpServer("127.0.0.1"), 0);
  const long long elapsed = watch.ElapsedMs();
  EXPECT_GE(elapsed, 400);
  EXPECT_LE(elapsed, 2000);
}

TEST_F(LoopbackExchange, ReplyAfterFiftyMillisecondsIsTaken)
{
  FakeReply reply;
  reply.delayMs = 50;
  reply.transmitSeconds = 0xE93C7F00u;
  EXPECT_EQ(Query(reply), 1704067200);
}

// The offset over paths the fake plays: a way out, a hold at the server and a
// way back, with the server's clock at a known lead of the PC's. Leads are
// 40 ms from a half second, of both signs and past one second, so the
// sentence is the nearest second's whenever the measurement keeps within
// 40 ms.
struct PathCase {
  double serverAheadSeconds;
  double outMs, holdMs, backMs;
};

const PathCase PATH_CASES[] = {
    {0.58, 0, 0, 0},      {-0.42, 0, 0, 0},      {0.46, 10, 0, 10},    {-0.54, 10, 1, 10},
    {2.54, 30, 5, 30},    {-2.46, 30, 5, 30},    {0.54, 47.5, 0, 47.5}, {-3.54, 60, 2, 60},
    {3.46, 60, 40, 60},   {-0.46, 100, 20, 100}, {1.54, 140, 0, 140},  {-1.46, 5, 250, 5},
    {0.46, 40, 0, 0},     {-0.54, 0, 0, 40},
};

struct PlayedPath {
  std::string name;
  NtpOffset offset;
  double errorMs;          // the offset less the server's lead
  double errorFromTimesMs;  // what the recorded times and the stamps give
  double arrivalTakenMs;    // from the send
  double sendStartedMs;     // the server's send of the reply, from the send
  double replySeenMs;
  // What the exchange shows of load: how late each step came against what
  // was played (the request's way to the fake, each of the fake's legs,
  // counted from the request's arrival, the sight of the reply after the
  // fake sent it), and the span the readings left the arrival. Each moves the
  // offset by half of itself at most, so the error strays from the path's
  // own, (out - back) / 2, by no more than half of all of it.
  double lateMs;
};

class LoopbackPaths : public LoopbackExchange {
protected:
  // Plays the row-th path (rows count from 1, one exchange each).
  PlayedPath Play(const PathCase& c, int row)
  {
    FakeReply reply;
    reply.serverMinusPcSeconds = c.serverAheadSeconds;
    reply.delayMs = c.outMs;
    reply.holdMs = c.holdMs;
    reply.returnDelayMs = c.backMs;
    server_->SetReply(reply);
    NtpExchangeResult result{};
    PlayedPath played;
    played.name = "row " + std::to_string(row);
    EXPECT_GT(QueryNtpServer("127.0.0.1", &result), 0) << played.name;
    const FakeExchangeTimes server = server_->AwaitReplies(row);
    played.offset = MeasureNtpOffset(result.reply, result.times);

    // The four times: T1 the send, T2 and T3 the server's stamps (the
    // instants it stamped them, on this clock, plus its lead), and T4 the
    // arrival as the exchange's readings give it, no earlier than the send
    // plus the hold nor the last reading without the reply.
    const double TICKS_PER_MS = 10000.0;
    const auto sinceSend = [&](int64_t ticks) { return static_cast<double>(ticks - result.times.sent) / TICKS_PER_MS; };
    const double t2 = sinceSend(server.receiveStamped), t3 = sinceSend(server.transmitStamped);
    const double earliest = std::max(sinceSend(result.times.arrivedAfter), t3 - t2);
    played.replySeenMs = sinceSend(result.times.replyFound);
    played.arrivalTakenMs = (earliest + played.replySeenMs) / 2;
    played.sendStartedMs = sinceSend(server.sendStarted);
    played.errorFromTimesMs = (t2 + t3 - played.arrivalTakenMs) / 2;
    played.errorMs = static_cast<double>(played.offset.ticks) / TICKS_PER_MS - c.serverAheadSeconds * 1000;
    const double arrived = sinceSend(server.requestArrived);
    const auto late = [](double ms) { return std::max(0.0, ms); };
    played.lateMs = late(arrived) + late(t2 - arrived - c.outMs) + late(t3 - arrived - c.outMs - c.holdMs) +
                    late(played.sendStartedMs - arrived - c.outMs - c.holdMs - c.backMs) +
                    late(played.replySeenMs - played.sendStartedMs) + late(played.replySeenMs - played.arrivalTakenMs);
    played.name += " (" + std::to_string(c.serverAheadSeconds) + " s, " + std::to_string(c.outMs) + "/" +
                   std::to_string(c.holdMs) + "/" + std::to_string(c.backMs) + " ms): error " +
                   std::to_string(played.errorMs) + " ms, reply sent at " + std::to_string(played.sendStartedMs) +
                   " ms, seen at " + std::to_string(played.replySeenMs) + " ms, taken as arrived at " +
                   std::to_string(played.arrivalTakenMs) + " ms, steps late by " + std::to_string(played.lateMs) +
                   " ms in all";
    return played;
  }
};

// Whatever the load, the offset is what the four times give, and the reply
// is seen only after the server sent it; how close the wake-up comes to the
// arrival is the benchmark's figure.
TEST_F(LoopbackPaths, OffsetIsTheFourTimesOfTheExchange)
{
  int row = 0;
  for (const PathCase& c : PATH_CASES) {
    const PlayedPath played = Play(c, ++row);
    EXPECT_TRUE(played.offset.fromReceiveAndTransmit) << played.name;
    EXPECT_NEAR(played.errorMs, played.errorFromTimesMs, 0.01) << played.name;
    EXPECT_GE(played.replySeenMs, played.sendStartedMs) << played.name;
    EXPECT_LE(played.arrivalTakenMs, played.replySeenMs + 0.001) << played.name;
  }
}

// Rounded, it is the nearest second, once the error is below the 40 ms to the
// half second, as it is on an idle machine (well below a millisecond). A row
// is left out only where its own exchange shows the load that moved it that
// far, such as a wake-up late by 80 ms on a loaded machine: steps late by
// twice the error's distance from the path's own (a millisecond spared for
// the clocks' readings). Rows left out make the test show as skipped, with
// why.
TEST_F(LoopbackPaths, SentenceIsTheNearestSecond)
{
  int row = 0;
  std::string leftOut;
  for (const PathCase& c : PATH_CASES) {
    const PlayedPath played = Play(c, ++row);
    char expected[OFFSET_TEXT_SIZE], got[OFFSET_TEXT_SIZE];
    FormatOffsetText(static_cast<int32_t>(std::lround(c.serverAheadSeconds)), expected);
    FormatOffsetText(NearestWholeSeconds(played.offset.ticks), got);
    const double pathErrorMs = (c.outMs - c.backMs) / 2;
    const bool loadShown = played.lateMs / 2 + 1 >= std::abs(played.errorMs - pathErrorMs);
    if (std::abs(played.errorMs) < 40 || !loadShown) {
      EXPECT_STREQ(got, expected) << played.name;
    } else {
      leftOut += "\n  " + played.name + ": sentence \"" + got + "\"";
    }
  }
  if (!leftOut.empty())
    GTEST_SKIP() << "sentence not checked where the error reached the 40 ms to the half second, moved so far "
                    "by steps of the same exchange that came late (a loaded machine):"
                 << leftOut;
}

TEST_F(LoopbackExchange, UnresolvableNameGivesZeroWithoutARequest)
{
  EXPECT_EQ(QueryNtpServer(UnresolvableHostName().c_str()), 0);
  EXPECT_EQ(server_->requestsSeen(), 0);
}

TEST_F(LoopbackExchange, UnresolvableNameMakesNoSocket)
{
  if (!HasSocketCounters())
    GTEST_SKIP() << "checked on Linux only, where the stand-in counts the sockets made";
#ifndef _WIN32
  const int createdBefore = WinsockSocketsCreated();
  EXPECT_EQ(QueryNtpServer(UnresolvableHostName().c_str()), 0);
  EXPECT_EQ(WinsockSocketsCreated(), createdBefore) << "a socket was made for a name that did not resolve";
#endif
}

// select as the exchange calls it, over a real socket on each build: the
// first argument ignored, Winsock's socket sets (a count and the sockets), and
// a wait that lasts until the datagram comes or the timeout passes. On Linux
// a socket error (the ICMP port unreachable of a closed port) makes the
// socket readable; each set keeps its own ready sockets. Only lower bounds
// on the time: a wait never ends early, however loaded the machine; the
// figures are the benchmark's.
TEST_F(LoopbackExchange, SelectWaitsForTheDatagramOrItsTimeout)
{
  struct Case {
    const char* name;
    FakeReply reply;
    bool toClosedPort;  // the request goes where nothing listens
    bool withWriteSet;  // a second socket, connected, in a write set
    long timeoutMs;
    u_int readable, writable;  // kept in each set; select gives their sum
    long long atLeastMs;
  };
  FakeReply delayed, silent;
  delayed.delayMs = 60;
  silent.silent = true;
  const Case cases[] = {
      {"a reply 60 ms after the request", delayed, false, false, 5000, 1, 0, 55},
      {"no reply: the timeout", silent, false, false, 80, 0, 0, 70},
      {"sent to a closed port: readable at once by the socket error", silent, true, false, 5000, 1, 0, 0},
      {"no reply, a writable socket in the write set: that one at once", silent, false, true, 5000, 0, 1, 0},
  };
  // A port that nothing listens on: a fake's, once it is gone.
  uint16_t closedPort = 0;
  {
    const FakeSntpServer gone("127.0.0.1", 0);
    ASSERT_TRUE(gone.ok());
    closedPort = gone.port();
  }
  // No ASSERT between the start-up and the clean-up: a failure must not
  // leave them held for the tests after it.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  // A socket connected to `port`, and whether the request went out on it.
  const auto connected = [](uint16_t port, bool sendRequest) {
    const SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == INVALID_SOCKET)
      return sock;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char request[48] = {0x1B};
    const bool ok = connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != SOCKET_ERROR &&
                    (!sendRequest || send(sock, request, sizeof request, 0) == 48);
    if (!ok) {
      closesocket(sock);
      return static_cast<SOCKET>(INVALID_SOCKET);
    }
    return sock;
  };
  for (const Case& c : cases) {
    // Wine 8's select is not woken by the port unreachable: it waits out the
    // timeout.
    if (c.toClosedPort && RunningUnderWine())
      continue;
    server_->SetReply(c.reply);
    const SOCKET sock = connected(c.toClosedPort ? closedPort : server_->port(), true);
    EXPECT_NE(sock, INVALID_SOCKET) << c.name << ": no socket, or the request did not go out";
    const SOCKET other = c.withWriteSet ? connected(server_->port(), false) : sock;
    EXPECT_NE(other, INVALID_SOCKET) << c.name << ": no second socket";
    if (sock == INVALID_SOCKET || other == INVALID_SOCKET) {
      closesocket(sock);
      closesocket(other);
      continue;
    }

    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    FD_ZERO(&writable);
    FD_SET(other, &writable);
    EXPECT_EQ(readable.fd_count, 1u) << c.name;
    timeval timeout{c.timeoutMs / 1000, c.timeoutMs % 1000 * 1000};
    const Stopwatch watch;
    const int ready = select(0, &readable, c.withWriteSet ? &writable : nullptr, nullptr, &timeout);
    EXPECT_EQ(ready, static_cast<int>(c.readable + c.writable)) << c.name;
    EXPECT_GE(watch.ElapsedMs(), c.atLeastMs) << c.name;
    // Each set keeps the sockets that are ready, and only those.
    EXPECT_EQ(readable.fd_count, c.readable) << c.name << ": the read set";
    if (c.readable == 1 && readable.fd_count == 1) {
      EXPECT_EQ(readable.fd_array[0], sock) << c.name;
    }
    if (c.withWriteSet) {
      EXPECT_EQ(writable.fd_count, c.writable) << c.name << ": the write set";
      if (c.writable == 1 && writable.fd_count == 1) {
        EXPECT_EQ(writable.fd_array[0], other) << c.name;
      }
      closesocket(other);
    }
    closesocket(sock);
  }
  WSACleanup();
}

// Replies of random sizes and contents: 0 or the time the bytes carry, never
// anything else. Seeded. A good exchange takes one poll interval and a bad
// one a whole wait, so on Linux the rows run on ten threads, each against its
// own fake on 127.0.0.k (one port for all); Wine can't bind those addresses
// apart, so there a shorter table runs on one thread.
struct RandomRow {
  std::vector<uint8_t> bytes;
  int32_t expected = 0;
};

std::vector<RandomRow> RandomRows(int count)
{
  std::mt19937 random(20240101u);
  std::vector<RandomRow> rows;
  for (int row = 0; row < count; ++row) {
    // Mostly 48 bytes, which are read; every 15th a random size 0..600,
    // which is never received.
    const size_t size = row % 15 != 0 ? 48 : std::uniform_int_distribution<size_t>(0, 600)(random);
    RandomRow r;
    r.bytes.resize(size);
    for (uint8_t& byte : r.bytes)
      byte = static_cast<uint8_t>(random());
    if (size == 48 && row % 3 == 0)
      r.bytes[0] = static_cast<uint8_t>(r.bytes[0] | 0xC0);  // often LI 3
    if (size == 48 && row % 7 == 0)
      r.bytes[40] = r.bytes[41] = r.bytes[42] = r.bytes[43] = 0;
    if (size == 48) {
      const uint8_t* b = r.bytes.data();
      const uint32_t seconds = uint32_t{b[40]} << 24 | uint32_t{b[41]} << 16 | uint32_t{b[42]} << 8 | b[43];
      if (seconds != 0 && b[0] >> 6 != 3)
        r.expected = static_cast<int32_t>(seconds - 2208988800u + (b[44] >> 7));
    }
    rows.push_back(r);
  }
  return rows;
}

TEST_F(LoopbackExchange, RandomRepliesGiveZeroOrTheirTime)
{
  const int THREADS = HasSocketCounters() ? 10 : 1;
  const int ROWS = HasSocketCounters() ? 300 : 60;
  const std::vector<RandomRow> rows = RandomRows(ROWS);
  const std::vector<std::unique_ptr<FakeSntpServer>> fakes = StartFakeServersOnOnePort(THREADS);
  ASSERT_EQ(fakes.size(), static_cast<size_t>(THREADS)) << "cannot bind the fakes on one port";
  g_ntpServerPort = fakes[0]->port();

  std::vector<int32_t> got(ROWS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string host = "127.0.0." + std::to_string(t + 1);
      for (int row = t; row < ROWS; row += THREADS) {
        FakeReply reply;
        reply.rawBytes = rows[row].bytes;
        fakes[t]->SetReply(reply);
        got[row] = QueryNtpServer(host.c_str());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  int timed = 0;
  for (int row = 0; row < ROWS; ++row) {
    EXPECT_EQ(got[row], rows[row].expected) << "row " << row << " size " << rows[row].bytes.size();
    timed += got[row] != 0;
  }
  EXPECT_GT(timed, ROWS / 6) << "the table should hold many usable replies";
}

}  // namespace
