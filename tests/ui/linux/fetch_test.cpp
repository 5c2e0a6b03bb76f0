// The background fetch over three fake servers on 127.0.0.1-3: which servers
// are asked, what counts as a time, what is published, and the one
// WM_FETCH_DONE each fetch posts to the (recorded) dialog.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <process.h>
#include <string>
#include <vector>

#include "fake_sntp.h"
#include "net/fetch.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"
#include "resource.h"
#include "ui/controller.h"
#include "user_record.h"

namespace {

const char* const SERVER_NAMES[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
// Each answering server stands its own distance off the PC clock, so the
// offset also tells which one answered.
constexpr int SERVER_OFFSETS[3] = {10, -30, 200};

enum class Kind { Answers, Silent, Unsynchronised, ZeroTime, AfterEra, RoundsPastEra };

FakeReply ReplyOf(Kind kind, int server)
{
  FakeReply reply;
  switch (kind) {
  case Kind::Answers:
    reply.serverMinusPcSeconds = SERVER_OFFSETS[server];
    break;
  case Kind::Silent:
    reply.silent = true;
    break;
  case Kind::Unsynchronised:
    reply.leapIndicator = 3;
    break;
  case Kind::ZeroTime:
    reply.transmitSeconds = 0;
    break;
  case Kind::AfterEra:  // 2038-01-19 03:14:08 UTC: negative as Unix seconds
    reply.transmitSeconds = static_cast<uint32_t>(0x80000000u + NTP_UNIX_EPOCH_DELTA);
    break;
  case Kind::RoundsPastEra:  // 03:14:07.9, which rounds to 03:14:08
    reply.transmitSeconds = static_cast<uint32_t>(0x7FFFFFFFu + NTP_UNIX_EPOCH_DELTA);
    reply.transmitFraction = 0xE6666666u;
    break;
  }
  return reply;
}

INT_PTR CALLBACK IgnoringDialog(HWND, UINT, WPARAM, LPARAM) { return 0; }

class FetchTest : public testing::Test {
protected:
  void SetUp() override
  {
    // One port for all three; a port that a test beside this one holds on
    // 127.0.0.2 or .3 is given up for another.
    servers_ = StartFakeServersOnOnePort(3);
    ASSERT_EQ(servers_.size(), 3u) << "no port free on 127.0.0.1-3";
    for (int i = 0; i < 3; ++i)
      TimeServerList[i] = SERVER_NAMES[i];
    g_ntpServerPort = servers_[0]->port();
    recorded::Reset();
    g_hDlg = recorded::Open(IgnoringDialog);
    g_offsetState.haveNetTime = false;
    g_offsetState.offsetSeconds = 12345;
    g_offsetState.serverIndex = 0;
  }

  void Script(Kind primary, Kind secondary, Kind tertiary)
  {
    const Kind kinds[3] = {primary, secondary, tertiary};
    for (int i = 0; i < 3; ++i)
      servers_[i]->SetReply(ReplyOf(kinds[i], i));
  }

  // One fetch on this thread; its one post, which must be WM_FETCH_DONE.
  recorded::PostedMessage Fetch()
  {
    const int before = recorded::PostCount(WM_FETCH_DONE);
    FetchThreadProc(nullptr);
    EXPECT_EQ(recorded::PostCount(WM_FETCH_DONE), before + 1);
    EXPECT_EQ(recorded::PendingPosts(), 1u);
    const auto posted = recorded::TakePosted(0);
    if (!posted)
      return {nullptr, 0, 0, 0};
    EXPECT_EQ(posted->window, g_hDlg);
    EXPECT_EQ(posted->message, static_cast<UINT>(WM_FETCH_DONE));
    EXPECT_EQ(posted->lParam, 0);
    return *posted;
  }

  std::vector<std::unique_ptr<FakeSntpServer>> servers_;
};

struct Order {
  const char* name;
  Kind kinds[3];
  int requests[3];
  int answeredBy;  // -1: the fetch fails
};

std::ostream& operator<<(std::ostream& out, const Order& o) { return out << o.name; }

class ServerOrderTest : public FetchTest, public testing::WithParamInterface<Order> {};

TEST_P(ServerOrderTest, AsksInOrderUntilAPositiveTime)
{
  const Order o = GetParam();
  Script(o.kinds[0], o.kinds[1], o.kinds[2]);
  const recorded::PostedMessage done = Fetch();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(servers_[i]->requestsSeen(), o.requests[i]) << SERVER_NAMES[i];
  if (o.answeredBy < 0) {
    EXPECT_EQ(done.wParam, 0u);
    EXPECT_FALSE(g_offsetState.haveNetTime.load());
    EXPECT_EQ(g_offsetState.offsetSeconds, 12345);  // left as it was
  } else {
    EXPECT_EQ(done.wParam, 1u);
    EXPECT_TRUE(g_offsetState.haveNetTime.load());
    EXPECT_EQ(g_offsetState.offsetSeconds, SERVER_OFFSETS[o.answeredBy]);
    EXPECT_EQ(g_offsetState.serverIndex, o.answeredBy);
  }
}

using K = Kind;
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerOrderTest,
    testing::Values(Order{"primary_answers", {K::Answers, K::Answers, K::Answers}, {1, 0, 0}, 0},
                    Order{"primary_silent", {K::Silent, K::Answers, K::Answers}, {1, 1, 0}, 1},
                    Order{"primary_unsynchronised", {K::Unsynchronised, K::Answers, K::Answers}, {1, 1, 0}, 1},
                    Order{"primary_zero_time", {K::ZeroTime, K::Answers, K::Answers}, {1, 1, 0}, 1},
                    Order{"primary_after_2038", {K::AfterEra, K::Answers, K::Answers}, {1, 1, 0}, 1},
                    Order{"primary_rounds_past_2038", {K::RoundsPastEra, K::Answers, K::Answers}, {1, 1, 0}, 1},
                    Order{"tertiary_answers", {K::Silent, K::AfterEra, K::Answers}, {1, 1, 1}, 2},
                    Order{"all_fail", {K::Unsynchronised, K::Silent, K::AfterEra}, {1, 1, 1}, -1},
                    Order{"all_silent", {K::Silent, K::Silent, K::Silent}, {1, 1, 1}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, TheTertiarysResultIsReturnedWhateverItIs)
{
  Script(K::Unsynchronised, K::Unsynchronised, K::AfterEra);
  EXPECT_EQ(QueryTimeServers(), INT32_MIN);
  Script(K::Unsynchronised, K::Unsynchronised, K::Unsynchronised);
  EXPECT_EQ(QueryTimeServers(), 0);
}

TEST_F(FetchTest, AFailureAfterASuccessKeepsTheOldOffsetUnpublished)
{
  Script(K::Silent, K::Answers, K::Answers);
  EXPECT_EQ(Fetch().wParam, 1u);
  ASSERT_EQ(g_offsetState.offsetSeconds, -30);

  g_offsetState.haveNetTime = false;  // as the controller does before a fetch
  Script(K::Unsynchronised, K::Unsynchronised, K::Unsynchronised);
  EXPECT_EQ(Fetch().wParam, 0u);
  EXPECT_FALSE(g_offsetState.haveNetTime.load());
  EXPECT_EQ(g_offsetState.offsetSeconds, -30);
  EXPECT_EQ(g_offsetState.serverIndex, 1);
}

TEST_F(FetchTest, EachFetchThreadPostsExactlyOneFetchDone)
{
  // Started as the controller starts them, one after the other.
  const Kind plans[][3] = {{K::Answers, K::Answers, K::Answers},
                           {K::Unsynchronised, K::Unsynchronised, K::Unsynchronised},
                           {K::Silent, K::Answers, K::Answers},
                           {K::Unsynchronised, K::Unsynchronised, K::Answers}};
  int fetches = 0;
  for (const auto& plan : plans) {
    Script(plan[0], plan[1], plan[2]);
    g_offsetState.haveNetTime = false;
    ASSERT_NE(_beginthread(FetchThreadProc, 0, nullptr), static_cast<uintptr_t>(-1));
    ++fetches;
    const auto done = recorded::TakePosted(5000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, static_cast<UINT>(WM_FETCH_DONE));
    EXPECT_EQ(done->wParam, plan[2] == K::Answers ? 1u : 0u);
  }
  // A second post from any of them would have come by the time the last is in.
  EXPECT_FALSE(recorded::TakePosted(300));
  EXPECT_EQ(recorded::PostCount(WM_FETCH_DONE), fetches);
}

}  // namespace
