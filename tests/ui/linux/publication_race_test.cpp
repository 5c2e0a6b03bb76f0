// Ticks on the UI thread racing the fetch thread's publication of a new
// offset: no tick may show the flag set with an older offset. Each fetch's
// post is held back, so that many ticks fall between the publication and
// WM_FETCH_DONE; the window's lock is not taken by the held thread, so under
// ThreadSanitizer only the flag's release/acquire orders the offset.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fake_sntp.h"
#include "net/fetch.h"
#include "net/sntp.h"
#include "resource.h"
#include "ui/controller.h"
#include "user_record.h"

namespace {

// "YYYY/MM/DD - HH:MM:SS" back to Unix seconds; -1 for any other text.
long long ParseTimeText(const std::string& text)
{
  tm fields{};
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4d/%2d/%2d - %2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &rest) != 6)
    return -1;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return static_cast<long long>(timegm(&fields));
}

// Lets the held fetch thread go when the test ends, however it ends: a
// failing ASSERT returns with the thread still held, and the process would
// wait for it until ctest's timeout instead of reporting the failure.
struct ReleaseHeldPostsOnExit {
  ~ReleaseHeldPostsOnExit() { recorded::HoldPosts(false); }
};

TEST(PublicationRace, NoTickShowsTheFlagWithAnOlderOffset)
{
  constexpr int FETCHES = 24;
  constexpr int TICKS_AFTER_PUBLICATION = 200;
  constexpr auto PATIENCE = std::chrono::seconds(5);

  recorded::Reset();
  g_offsetState.haveNetTime = false;
  FakeSntpServer server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  TimeServerList[0] = "127.0.0.1";
  g_ntpServerPort = server.port();

  recorded::Open(MainDlgProc);
  const ReleaseHeldPostsOnExit releaseOnExit;
  int publishedTicks = 0;
  for (int fetch = 0; fetch < FETCHES; ++fetch) {
    // A different offset each time, far apart, so an old one shows at once.
    const int offset = (fetch % 2 == 0 ? 1 : -1) * (1000 + 100 * fetch);
    FakeReply reply;
    reply.serverMinusPcSeconds = offset;
    server.SetReply(reply);

    recorded::HoldPosts(true);
    if (fetch == 0)
      ASSERT_TRUE(recorded::DeliverNext(1000));  // initialisation's posted command
    else
      ASSERT_EQ(recorded::Command(IDC_GET_NET_TIME), 1);

    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (seen < TICKS_AFTER_PUBLICATION && std::chrono::steady_clock::now() < deadline) {
      recorded::Tick(IDT_CLOCK);
      const std::string net = recorded::Text(IDC_NET_TIME);
      if (net == "...downloading...")
        continue;
      const long long pc = ParseTimeText(recorded::Text(IDC_PC_TIME));
      const long long shown = ParseTimeText(net);
      ASSERT_GE(pc, 0);
      ASSERT_EQ(shown - pc, offset) << "fetch " << fetch << ", tick " << seen << ": \"" << net << "\"";
      ++seen;
    }
    publishedTicks += seen;
    EXPECT_EQ(seen, TICKS_AFTER_PUBLICATION) << "fetch " << fetch << " never published";
    EXPECT_EQ(recorded::PendingPosts(), 0u);  // still held

    recorded::HoldPosts(false);
    const auto done = recorded::TakePosted(5000);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->message, static_cast<UINT>(WM_FETCH_DONE));
    EXPECT_EQ(done->wParam, 1u);
    recorded::Deliver(*done);
  }
  EXPECT_EQ(publishedTicks, FETCHES * TICKS_AFTER_PUBLICATION);
  recorded::Command(IDCANCEL);
}

}  // namespace
