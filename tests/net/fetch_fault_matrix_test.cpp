// The fault matrix: one table row per fault, run through the fetch on both
// builds. The three list entries point at one fake on 127.0.0.1 (or at a
// name that can't resolve, or one that resolves to 0.0.0.0); as each
// exchange sends exactly one request, the fake's n-th reply is the n-th
// server's. Each row names the server that must answer (or none), and the
// time it must give.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "fake_sntp.h"
#include "net/fetch.h"
#include "net/sntp.h"
#include "net_test_support.h"
#include "resource.h"
#include "ui/controller.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "user_record.h"
#endif

namespace {

constexpr int NONE = -1;
// Each good server is this much ahead of the PC, so the offset also tells
// which one answered.
constexpr double SERVER_AHEAD_SECONDS[TIME_SERVER_COUNT] = {0.0, 100.0, 200.0};
// The clock of this machine's own server, where a request to 0.0.0.0 lands.
constexpr double OWN_SERVER_AHEAD_SECONDS = 300.0;

struct ServerSetup {
  bool resolves = true;
  bool blocked = false;  // resolves to 0.0.0.0, a DNS filter's answer for a blocked name
  bool asked() const { return resolves && !blocked; }
  std::optional<FakeReply> reply;  // unset: a good reply
};

struct MatrixRow {
  std::string name;
  ServerSetup servers[TIME_SERVER_COUNT];
  int answering;                           // index of the server that gives the time, or NONE
  std::optional<int32_t> exactTime = {};   // a fixed time instead of PC time plus the server's lead
};

FakeReply Silent()
{
  FakeReply r;
  r.silent = true;
  return r;
}

FakeReply Sized(int size)
{
  FakeReply r;
  r.size = size;
  return r;
}

FakeReply Fixed(uint32_t seconds, uint32_t fraction = 0)
{
  FakeReply r;
  r.transmitSeconds = seconds;
  r.transmitFraction = fraction;
  return r;
}

// The primary's fault decides; the secondary then answers when it is bad.
MatrixRow PrimaryFault(std::string name, FakeReply primary, bool accepted)
{
  MatrixRow row{std::move(name), {}, accepted ? 0 : 1};
  row.servers[0].reply = primary;
  return row;
}

std::vector<MatrixRow> Matrix()
{
  std::vector<MatrixRow> rows;
  rows.push_back({"all good: the primary answers", {}, 0});

  // Name resolution failing for each server in turn, the earlier ones silent
  // so that the failing one is the one asked.
  {
    MatrixRow row{"primary unresolvable", {}, 1};
    row.servers[0].resolves = false;
    rows.push_back(row);
  }
  {
    MatrixRow row{"primary silent, secondary unresolvable", {}, 2};
    row.servers[0].reply = Silent();
    row.servers[1].resolves = false;
    rows.push_back(row);
  }
  {
    MatrixRow row{"primary and secondary silent, tertiary unresolvable", {}, NONE};
    row.servers[0].reply = Silent();
    row.servers[1].reply = Silent();
    row.servers[2].resolves = false;
    rows.push_back(row);
  }
  {
    MatrixRow row{"no name resolves", {}, NONE};
    for (ServerSetup& server : row.servers)
      server.resolves = false;
    rows.push_back(row);
  }
  {
    MatrixRow row{"primary blocked (0.0.0.0): the secondary answers, not this machine's own server", {}, 1};
    row.servers[0].blocked = true;
    rows.push_back(row);
  }
  {
    MatrixRow row{"primary silent, secondary blocked (0.0.0.0): the tertiary answers", {}, 2};
    row.servers[0].reply = Silent();
    row.servers[1].blocked = true;
    rows.push_back(row);
  }
  {
    MatrixRow row{"every name blocked (0.0.0.0)", {}, NONE};
    for (ServerSetup& server : row.servers)
      server.blocked = true;
    rows.push_back(row);
  }
  {
    MatrixRow row{"none replies", {}, NONE};
    for (ServerSetup& server : row.servers)
      server.reply = Silent();
    rows.push_back(row);
  }

  rows.push_back(PrimaryFault("no reply", Silent(), false));
  for (int size : {0, 47, 49, 68, 96})
    rows.push_back(PrimaryFault("reply of " + std::to_string(size) + " bytes", Sized(size), false));

  // Two datagrams of 48: FIONREAD counts only the first on Linux and under
  // Wine, so it is taken; real Windows counts both (96) and never takes it.
  FakeReply twice;
  twice.copies = 2;
  rows.push_back(PrimaryFault("two replies to one request", twice, HasSocketCounters() || RunningUnderWine()));

  FakeReply otherPort;
  otherPort.fromOtherPort = true;
  rows.push_back(PrimaryFault("reply from another source port", otherPort, false));

  FakeReply leap3;
  leap3.leapIndicator = 3;
  rows.push_back(PrimaryFault("leap indicator 3", leap3, false));
  FakeReply leap1;
  leap1.leapIndicator = 1;
  rows.push_back(PrimaryFault("leap indicator 1", leap1, true));

  rows.push_back(PrimaryFault("Transmit seconds 0", Fixed(0, 0x80000000u), false));
  {
    MatrixRow row = PrimaryFault("2036-era time", Fixed(0x00000001u), true);
    row.exactTime = 2085978497;
    rows.push_back(row);
  }
  {
    MatrixRow row = PrimaryFault("2038-01-19 03:14:07, the last positive second", Fixed(0x03AA7E7Fu), true);
    row.exactTime = 2147483647;
    rows.push_back(row);
  }
  rows.push_back(PrimaryFault("past 2038-01-19 03:14:07 (negative)", Fixed(0x03AA7E7Fu, 0x80000000u), false));
  rows.push_back(PrimaryFault("1970-01-01 00:00:00 (reads as 0)", Fixed(0x83AA7E80u), false));
  {
    MatrixRow row{"past 2038 at the tertiary: its negative result is the fetch's", {}, NONE};
    row.servers[0].reply = Silent();
    row.servers[1].reply = Silent();
    row.servers[2].reply = Fixed(0x03AA7E80u);
    rows.push_back(row);
  }

  FakeReply late;
  late.heldUntilNextRequest = true;  // surely after the fifth poll
  rows.push_back(PrimaryFault("reply after the wait", late, false));
  FakeReply prompt;
  prompt.delayMs = 50;
  rows.push_back(PrimaryFault("reply after 50 ms", prompt, true));

  FakeReply broadcast;
  broadcast.mode = 5;
  rows.push_back(PrimaryFault("server in mode 5", broadcast, true));
  FakeReply unsynchronisedStratum;
  unsynchronisedStratum.stratum = 0;
  rows.push_back(PrimaryFault("stratum 0", unsynchronisedStratum, true));
  FakeReply version1;
  version1.version = 1;
  rows.push_back(PrimaryFault("version 1", version1, true));

  {
    MatrixRow row{"primary and secondary bad, the tertiary answers", {}, 2};
    row.servers[0].reply = Sized(68);
    FakeReply leap;
    leap.leapIndicator = 3;
    row.servers[1].reply = leap;
    rows.push_back(row);
  }
  return rows;
}

class FetchFaultMatrix : public ::testing::Test {
protected:
  void TearDown() override
  {
    g_ntpServerPort = NTP_PORT;
    for (int i = 0; i < TIME_SERVER_COUNT; ++i)
      TimeServerList[i] = saved_[i];
  }

  // The fake scripted as the row says, the list and the port pointed at it.
  // A row with a blocked name also has this machine's own server on
  // 127.0.0.1 at the port asked, where a request to 0.0.0.0 lands on Linux
  // and under Wine, its clock far off; the fake is then on 127.0.0.2. Under
  // Wine a server on 127.0.0.2 is bound as 0.0.0.0 and answers from
  // 127.0.0.1, which the asker's connected socket drops: there the one fake
  // on 127.0.0.1 is also the machine's own server, and the order of its
  // replies shows who asked.
  bool Arrange(const MatrixRow& row)
  {
    ownServer_.reset();
    bool anyBlocked = false;
    for (const ServerSetup& server : row.servers)
      anyBlocked = anyBlocked || server.blocked;
    std::string address = "127.0.0.1";
    if (anyBlocked && !RunningUnderWine()) {
      std::vector<std::unique_ptr<FakeSntpServer>> pair = StartFakeServersOnOnePort(2);
      if (pair.empty())
        return false;
      ownServer_ = std::move(pair[0]);
      server_ = std::move(pair[1]);
      address = "127.0.0.2";
      FakeReply farOff;
      farOff.serverMinusPcSeconds = OWN_SERVER_AHEAD_SECONDS;
      ownServer_->SetReply(farOff);
    } else {
      server_ = std::make_unique<FakeSntpServer>("127.0.0.1", 0);
      if (!server_->ok())
        return false;
    }
    g_ntpServerPort = server_->port();
    std::vector<FakeReply> sequence;
    for (int i = 0; i < TIME_SERVER_COUNT; ++i) {
      const ServerSetup& setup = row.servers[i];
      names_[i] = !setup.resolves ? UnresolvableHostName() : setup.blocked ? "0.0.0.0" : address;
      TimeServerList[i] = names_[i].c_str();
      FakeReply reply = setup.reply.value_or(FakeReply{});
      if (!setup.reply)
        reply.serverMinusPcSeconds = SERVER_AHEAD_SECONDS[i];
      if (setup.asked())
        sequence.push_back(reply);
    }
    server_->SetReplySequence(sequence);
    FakeReply extra;
    extra.silent = true;  // a request beyond the script: counted, unanswered
    server_->SetReply(extra);
    return true;
  }

  const char* saved_[TIME_SERVER_COUNT] = {TimeServerList[0], TimeServerList[1], TimeServerList[2]};
  std::string names_[TIME_SERVER_COUNT];
  std::unique_ptr<FakeSntpServer> server_;
  std::unique_ptr<FakeSntpServer> ownServer_;
};

TEST_F(FetchFaultMatrix, EachFaultEndsInItsOutcome)
{
  for (const MatrixRow& row : Matrix()) {
    ASSERT_TRUE(Arrange(row)) << row.name << ": cannot bind the fake servers";
    const int socketsBefore = OpenSockets();

    int64_t offset = 12345;
    int32_t index = 12345;
    const int32_t pcBefore = GetPcUnixTime();
    const int32_t got = QueryTimeServers(&offset, &index);
    const int32_t pcAfter = GetPcUnixTime();

    // Counted while the fakes still hold the sockets layer: under Wine the
    // last clean-up would close a socket left open.
    EXPECT_EQ(OpenSockets(), socketsBefore) << row.name << ": a socket left open";

    if (row.answering == NONE) {
      EXPECT_LE(got, 0) << row.name;
      EXPECT_EQ(index, 12345) << row.name << ": no server named after a failed fetch";
    } else {
      EXPECT_EQ(index, row.answering) << row.name;
      if (row.exactTime) {
        EXPECT_EQ(got, *row.exactTime) << row.name;
      } else {
        const int lead = static_cast<int>(SERVER_AHEAD_SECONDS[row.answering]);
        EXPECT_GE(got, pcBefore + lead) << row.name;
        EXPECT_LE(got, pcAfter + lead + 1) << row.name;
        EXPECT_EQ(NearestWholeSeconds(offset), lead)
            << row.name << ": time " << got << ", PC " << pcBefore << ".." << pcAfter;
      }
    }
    // Every server up to the one that answered is asked once, if its name
    // resolves to an address other than 0.0.0.0; none after it.
    const int lastAsked = row.answering == NONE ? TIME_SERVER_COUNT - 1 : row.answering;
    int expectedRequests = 0;
    for (int i = 0; i <= lastAsked; ++i)
      expectedRequests += row.servers[i].asked() ? 1 : 0;
    EXPECT_EQ(server_->requestsSeen(), expectedRequests) << row.name << ": requests sent";
    if (ownServer_ != nullptr) {
      EXPECT_EQ(ownServer_->requestsSeen(), 0) << row.name << ": a request went to this machine's own server";
    }
    server_.reset();
    ownServer_.reset();
    EXPECT_EQ(HeldStartups(), 0) << row.name << ": start-ups not all cleaned up";
  }
}

// Which WM_FETCH_DONE the fetch posted: the first parameter, or -1 if none.
long long TakeFetchDone([[maybe_unused]] int timeoutMs = 1000)
{
#ifdef _WIN32
  // g_hDlg is null here, so the post lands in this thread's own queue.
  MSG message;
  if (!PeekMessageA(&message, nullptr, WM_FETCH_DONE, WM_FETCH_DONE, PM_REMOVE))
    return -1;
  return static_cast<long long>(message.wParam);
#else
  const std::optional<recorded::PostedMessage> posted = recorded::TakePosted(timeoutMs);
  if (!posted || posted->message != WM_FETCH_DONE)
    return -1;
  return static_cast<long long>(posted->wParam);
#endif
}

TEST_F(FetchFaultMatrix, FetchPublishesOnlyOnSuccessAndPostsOnce)
{
#ifndef _WIN32
  recorded::Reset();
  g_hDlg = recorded::Open([](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; });
#endif
  MatrixRow secondary{"secondary answers", {}, 1};
  secondary.servers[0].reply = Silent();
  ASSERT_TRUE(Arrange(secondary));
  g_offsetState.haveNetTime = false;
  FetchThreadProc(nullptr);
  EXPECT_TRUE(g_offsetState.haveNetTime.load());
  EXPECT_EQ(g_offsetState.offsetSeconds, 100);
  EXPECT_EQ(g_offsetState.serverIndex, 1);
  EXPECT_EQ(TakeFetchDone(), 1);
  EXPECT_EQ(TakeFetchDone(50), -1) << "one post per fetch";

  MatrixRow none{"none", {}, NONE};
  for (ServerSetup& server : none.servers)
    server.reply = Sized(47);
  ASSERT_TRUE(Arrange(none));
  g_offsetState.haveNetTime = false;
  FetchThreadProc(nullptr);
  EXPECT_FALSE(g_offsetState.haveNetTime.load());
  EXPECT_EQ(g_offsetState.offsetSeconds, 100) << "a failed fetch keeps the last offset";
  EXPECT_EQ(g_offsetState.serverIndex, 1);
  EXPECT_EQ(TakeFetchDone(), 0);
  EXPECT_EQ(TakeFetchDone(50), -1) << "one post per fetch";
  g_hDlg = nullptr;
}

}  // namespace
