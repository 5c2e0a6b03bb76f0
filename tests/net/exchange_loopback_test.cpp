// The SNTP exchange over real sockets against a fake server on loopback, on
// both builds: what is sent, what is taken, how long a failed wait costs, and
// that nothing is left behind. The port seam points the exchange at the fake.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "clock/clock.h"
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
    before_ = SocketCounters::Now();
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
    const SocketCounters after = SocketCounters::Now();
    EXPECT_EQ(after.activeStartups, before_.activeStartups) << "a start-up was not cleaned up";
    EXPECT_EQ(after.openSockets, before_.openSockets) << "a socket was left open";
  }
  int32_t Query(const FakeReply& reply)
  {
    server_->SetReply(reply);
    return QueryNtpServer("127.0.0.1");
  }

  std::unique_ptr<FakeSntpServer> server_;
  SocketCounters before_;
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
  late.delayMs = 450;  // after the fifth poll, at about 400 ms
  const Case cases[] = {{"silent", silent}, {"68 bytes", oversized}, {"after 450 ms", late}};
  for (const Case& c : cases) {
    const Stopwatch watch;
    EXPECT_EQ(Query(c.reply), 0) << c.name;
    const long long elapsed = watch.ElapsedMs();
    EXPECT_GE(elapsed, 400) << c.name;
    EXPECT_LE(elapsed, 2000) << c.name;
    EXPECT_EQ(server_->requestsSeen(), 1) << c.name << ": exactly one request";
    // Let a late reply land before the next case's server is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(Query(FakeReply{}), 0) << c.name << ": a new call starts afresh";
    EXPECT_EQ(server_->requestsSeen(), 2);
    StartServer();
  }
}

TEST_F(LoopbackExchange, ReplyAfterFiftyMillisecondsIsTaken)
{
  FakeReply reply;
  reply.delayMs = 50;
  reply.transmitSeconds = 0xE93C7F00u;
  EXPECT_EQ(Query(reply), 1704067200);
}

TEST_F(LoopbackExchange, UnresolvableNameGivesZeroWithoutASocket)
{
  const SocketCounters before = SocketCounters::Now();
  EXPECT_EQ(QueryNtpServer(UnresolvableHostName().c_str()), 0);
  const SocketCounters after = SocketCounters::Now();
  EXPECT_EQ(after.socketsCreated, before.socketsCreated) << "a socket was made for a name that did not resolve";
  EXPECT_EQ(server_->requestsSeen(), 0);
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
