// The dialog controller against the recording window, a frozen fake PC clock,
// a substitute _beginthread and three fake time servers on 127.0.0.1-3: the
// state table's transitions, return values, Adjust PC Time, each way a fetch
// begins, one clock reading per refresh, focus (with the user in another
// window too), and the offset and server name as the window shows them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "clock/texts.h"
#include "fake_clock.h"
#include "fake_sntp.h"
#include "fake_thread.h"
#include "net/fetch.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"
#include "resource.h"
#include "ui/controller.h"
#include "user_record.h"

namespace {

constexpr int64_t SECOND = TICKS_PER_SECOND;
constexpr int32_t BASE_SECONDS = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr int WAIT_MS = 5000;
const char* const SERVER_NAMES[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

int64_t TicksAt(int32_t unixSeconds, int64_t fractionTicks = 0)
{
  return FILETIME_UNIX_EPOCH_DELTA + int64_t{unixSeconds} * SECOND + fractionTicks;
}

int32_t PcSeconds() { return FileTimeToUnixSeconds(fakeclock::Now()); }

std::string TimeText(int32_t unixSeconds)
{
  char text[TIME_TEXT_SIZE];
  FormatUtcTime(unixSeconds, text);
  return text;
}

std::string OffsetText(int32_t offsetSeconds)
{
  char text[OFFSET_TEXT_SIZE];
  FormatOffsetText(offsetSeconds, text);
  return text;
}

// A reply whose Transmit Timestamp is exactly these ticks: the fraction is
// rounded up so that reading it back to ticks gives the same value.
FakeReply ReplyAtTicks(int64_t ticks)
{
  const int64_t sinceUnix = ticks - FILETIME_UNIX_EPOCH_DELTA;
  const int64_t seconds = sinceUnix / SECOND - (sinceUnix % SECOND < 0 ? 1 : 0);
  const int64_t rest = sinceUnix - seconds * SECOND;
  FakeReply reply;
  reply.transmitSeconds = UnixToNtpSeconds(static_cast<int32_t>(seconds));
  reply.transmitFraction = static_cast<uint32_t>(((static_cast<uint64_t>(rest) << 32) + SECOND - 1) / SECOND);
  return reply;
}

FakeReply Unsynchronised()
{
  FakeReply reply;
  reply.leapIndicator = 3;  // refused at once, without the poll's wait
  return reply;
}

FakeReply Silent()
{
  FakeReply reply;
  reply.silent = true;
  return reply;
}

struct Window {
  std::string pc, net, offset, server;
  bool getEnabled, adjustEnabled, haveNetTime;
  bool operator==(const Window&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Window& w)
{
  return out << "{pc \"" << w.pc << "\", net \"" << w.net << "\", offset \"" << w.offset << "\", server \""
             << w.server << "\", get " << w.getEnabled << ", adjust " << w.adjustEnabled << ", have "
             << w.haveNetTime << "}";
}

Window Snapshot()
{
  return {recorded::Text(IDC_PC_TIME),
          recorded::Text(IDC_NET_TIME),
          recorded::Text(IDC_OFFSET),
          recorded::Text(IDC_SERVER),
          recorded::Enabled(IDC_GET_NET_TIME),
          recorded::Enabled(IDC_ADJUST_PC_TIME),
          g_offsetState.haveNetTime.load()};
}

// Published: Fetching, with the thread's success published and its
// WM_FETCH_DONE not yet handled.
enum class State { Opening, Fetching, Published, Shown, Failed, Closed };

const char* StateName(State state)
{
  static const char* const names[] = {"Opening", "Fetching", "Fetching, success published", "Network time shown",
                                      "Fetch failed", "Closed"};
  return names[static_cast<int>(state)];
}

// The window as the state table has it; `pc` and `server` are the texts the
// state leaves in those fields, `offset` the network time's offset.
Window Expected(State state, const std::string& pc, const std::string& server, int32_t offset = 0)
{
  switch (state) {
  case State::Opening:
    return {pc, "", "", server, true, false, false};
  case State::Fetching:
    return {pc, "...downloading...", "", server, false, false, false};
  case State::Published:
    return {pc, "...downloading...", "", server, false, false, true};
  case State::Shown:
    return {pc, TimeText(PcSeconds() + offset), OffsetText(offset), server, true, true, true};
  case State::Failed:
  case State::Closed:
    break;
  }
  return {pc, "net error", "", server, true, false, false};
}

class ControllerTest : public testing::Test {
protected:
  void SetUp() override
  {
    recorded::Reset();
    fakeclock::Reset();
    fakethread::Reset();
    fakeclock::Freeze(TicksAt(BASE_SECONDS, 250 * 10000));  // .250 past the second
    g_offsetState.haveNetTime = false;
    g_offsetState.offsetSeconds = 0;
    g_offsetState.offsetTicks = 0;
    g_offsetState.serverIndex = 0;

    // One port for all three; a port that a test beside this one holds on
    // 127.0.0.2 or .3 is given up for another.
    servers_ = StartFakeServersOnOnePort(3);
    ASSERT_EQ(servers_.size(), 3u) << "no port free on 127.0.0.1-3";
    for (int i = 0; i < 3; ++i) {
      TimeServerList[i] = SERVER_NAMES[i];
      servers_[i]->SetReply(Unsynchronised());
    }
    g_ntpServerPort = servers_[0]->port();
  }

  void TearDown() override
  {
    // No fetch thread may outlive the test: each one's last act is its post.
    fakethread::Release();
    EXPECT_TRUE(recorded::WaitPostCount(WM_FETCH_DONE, fakethread::Started(), 10000));
  }

  // Server i's clock stands this many seconds off the (frozen) PC clock.
  void Answer(int server, double serverMinusPcSeconds)
  {
    servers_[server]->SetReply(
        ReplyAtTicks(fakeclock::Now() + static_cast<int64_t>(std::llround(serverMinusPcSeconds * SECOND))));
  }
  void Reply(int server, const FakeReply& reply) { servers_[server]->SetReply(reply); }
  int Requests(int server) const { return servers_[server]->requestsSeen(); }

  void Open() { recorded::Open(MainDlgProc); }

  // Delivers the command that initialisation posted.
  void StartFirstFetch()
  {
    const auto posted = recorded::TakePosted(WAIT_MS);
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(recorded::Deliver(*posted), 1);
  }

  recorded::PostedMessage AwaitFetchDone()
  {
    const auto posted = recorded::TakePosted(WAIT_MS);
    if (!posted) {
      ADD_FAILURE() << "no WM_FETCH_DONE within " << WAIT_MS << " ms";
      return {nullptr, 0, 0, 0};
    }
    EXPECT_EQ(posted->message, static_cast<UINT>(WM_FETCH_DONE));
    EXPECT_EQ(posted->window, recorded::Dialog());
    EXPECT_EQ(posted->lParam, 0);
    return *posted;
  }

  void FinishFetch(WPARAM expectedResult)
  {
    const recorded::PostedMessage done = AwaitFetchDone();
    EXPECT_EQ(done.wParam, expectedResult);
    EXPECT_EQ(recorded::Deliver(done), 1);
  }

  // The user comes back to the dialog; what its activation posted is
  // delivered, as the dialog's loop would. No fetch may post meanwhile.
  void ComeBack()
  {
    recorded::Activate(recorded::Dialog());
    while (recorded::PendingPosts() > 0)
      recorded::DeliverNext(0);
  }

  std::vector<std::unique_ptr<FakeSntpServer>> servers_;
};

// --- The state table ------------------------------------------------------

enum class Event { PostedGetNetTime, Tick, FetchSucceeded, FetchFailed, GetNetTime, AdjustSet, AdjustNotSet, Ok, Cancel };

struct Transition {
  State from;
  Event event;
  State to;
  INT_PTR result = 1;
};

std::ostream& operator<<(std::ostream& out, const Transition& t)
{
  static const char* const events[] = {"posted Get Net Time", "WM_TIMER", "WM_FETCH_DONE 1", "WM_FETCH_DONE 0",
                                       "Get Net Time",        "Adjust, clock set", "Adjust, clock not set",
                                       "IDOK",                "IDCANCEL"};
  return out << StateName(t.from) << " --" << events[static_cast<int>(t.event)] << "--> " << StateName(t.to)
             << ", returns " << t.result;
}

class StateTableTest : public ControllerTest, public testing::WithParamInterface<Transition> {
protected:
  // Fetches that are to succeed get their time from the secondary, 5 s
  // ahead, so that the Server field shows a change from the primary.
  static constexpr int32_t OFFSET = 5;

  void Reach(State state, bool fetchSucceeds)
  {
    if (fetchSucceeds)
      Answer(1, OFFSET);
    Open();
    if (state == State::Opening)
      return;
    StartFirstFetch();
    if (state == State::Fetching)
      return;
    if (state == State::Published) {
      // The thread has published and posted; its message waits here.
      queuedDone_ = AwaitFetchDone();
      ASSERT_EQ(queuedDone_->wParam, 1u);
      return;
    }
    FinishFetch(state == State::Shown ? 1 : 0);
  }

  std::optional<recorded::PostedMessage> queuedDone_;
};

TEST_P(StateTableTest, MovesToTheNextStateWithItsTextsAndButtons)
{
  const Transition t = GetParam();
  const bool succeeds = t.event == Event::FetchSucceeded || t.from == State::Shown || t.from == State::Published;
  ASSERT_NO_FATAL_FAILURE(Reach(t.from, succeeds));
  const Window before = Snapshot();
  const int threadsBefore = fakethread::Started();
  const int setsBefore = fakeclock::SetCalls();
  // A fetch that the event starts waits until the window has been read: from
  // Network time shown it would answer at once and publish.
  fakethread::StartAs(fakethread::Start::Held);

  INT_PTR result = -1;
  bool refreshes = false;
  switch (t.event) {
  case Event::PostedGetNetTime:
    StartFirstFetch();
    result = 1;
    break;
  case Event::Tick:
    fakeclock::Advance(SECOND);
    result = recorded::Tick(IDT_CLOCK);
    refreshes = true;
    break;
  case Event::FetchSucceeded:
  case Event::FetchFailed: {
    const recorded::PostedMessage done = queuedDone_ ? *queuedDone_ : AwaitFetchDone();
    EXPECT_EQ(done.wParam, t.event == Event::FetchSucceeded ? 1u : 0u);
    result = recorded::Deliver(done);
    refreshes = true;
    break;
  }
  case Event::GetNetTime:
    result = recorded::Command(IDC_GET_NET_TIME);
    break;
  case Event::AdjustSet:
  case Event::AdjustNotSet:
    fakeclock::FailSetting(t.event == Event::AdjustNotSet);
    result = recorded::Command(IDC_ADJUST_PC_TIME);
    refreshes = t.event == Event::AdjustSet && result == 1;  // the clock as set, shown at once
    break;
  case Event::Ok:
    result = recorded::Command(IDOK);
    break;
  case Event::Cancel:
    result = recorded::Command(IDCANCEL);
    break;
  }
  EXPECT_EQ(result, t.result);

  const std::string pc = refreshes ? TimeText(PcSeconds()) : before.pc;
  switch (t.to) {
  case State::Closed:
    EXPECT_TRUE(recorded::Ended());
    EXPECT_EQ(recorded::EndResult(), 1);
    EXPECT_FALSE(recorded::TimerActive(IDT_CLOCK));
    {
      const auto log = recorded::Log();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "KillTimer 1");
      EXPECT_EQ(log[log.size() - 1], "EndDialog 1");
    }
    EXPECT_EQ(Snapshot(), before);
    break;
  case State::Opening:
    EXPECT_EQ(Snapshot(), Expected(t.to, pc, SERVER_NAMES[0]));
    break;
  case State::Shown:
    EXPECT_EQ(Snapshot(), Expected(t.to, pc, SERVER_NAMES[1], OFFSET));
    EXPECT_EQ(g_offsetState.offsetSeconds, OFFSET);
    break;
  case State::Fetching:
  case State::Published:
  case State::Failed:
    EXPECT_EQ(Snapshot(), Expected(t.to, pc, before.server));
    break;
  }
  const bool fetchRan = t.from == State::Fetching || t.from == State::Published;
  const bool startsFetch = t.to == State::Fetching && !fetchRan;
  EXPECT_EQ(fakethread::Started(), threadsBefore + (startsFetch ? 1 : 0));
  EXPECT_EQ(fakethread::Held(), startsFetch ? 1 : 0);
  const bool adjusts = (t.event == Event::AdjustSet || t.event == Event::AdjustNotSet) && !fetchRan;
  EXPECT_EQ(fakeclock::SetCalls(), setsBefore + (adjusts ? 1 : 0));
  if (t.to != State::Closed) {
    EXPECT_TRUE(recorded::TimerActive(IDT_CLOCK));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, StateTableTest,
    testing::Values(Transition{State::Opening, Event::PostedGetNetTime, State::Fetching},
                    Transition{State::Fetching, Event::Tick, State::Fetching},
                    Transition{State::Fetching, Event::FetchSucceeded, State::Shown},
                    Transition{State::Fetching, Event::FetchFailed, State::Failed},
                    // A fetch at a time: commands that reach the dialog by
                    // other means while one runs start nothing, also once the
                    // thread has published its success.
                    Transition{State::Fetching, Event::GetNetTime, State::Fetching},
                    Transition{State::Fetching, Event::AdjustSet, State::Fetching, 0},
                    Transition{State::Published, Event::GetNetTime, State::Published},
                    Transition{State::Published, Event::AdjustSet, State::Published, 0},
                    Transition{State::Published, Event::FetchSucceeded, State::Shown},
                    Transition{State::Shown, Event::Tick, State::Shown},
                    Transition{State::Shown, Event::GetNetTime, State::Fetching},
                    Transition{State::Shown, Event::AdjustSet, State::Fetching},
                    Transition{State::Shown, Event::AdjustNotSet, State::Shown},
                    Transition{State::Failed, Event::Tick, State::Failed},
                    Transition{State::Failed, Event::GetNetTime, State::Fetching},
                    Transition{State::Opening, Event::Ok, State::Closed},
                    Transition{State::Opening, Event::Cancel, State::Closed},
                    Transition{State::Fetching, Event::Ok, State::Closed},
                    Transition{State::Fetching, Event::Cancel, State::Closed},
                    Transition{State::Shown, Event::Ok, State::Closed},
                    Transition{State::Shown, Event::Cancel, State::Closed},
                    Transition{State::Failed, Event::Ok, State::Closed},
                    Transition{State::Failed, Event::Cancel, State::Closed}));

// --- Opening and the road of a fetch --------------------------------------

TEST_F(ControllerTest, InitialisationShowsThePcTimeSetsTheTimerAndPostsTheFirstFetch)
{
  Open();
  EXPECT_EQ(g_hDlg, recorded::Dialog());
  EXPECT_EQ(Snapshot(), Expected(State::Opening, TimeText(BASE_SECONDS), SERVER_NAMES[0]));
  // Due at the start of the next second: the clock stands at .250.
  EXPECT_EQ(recorded::TimerPeriod(IDT_CLOCK), 750 + CLOCK_TICK_MARGIN_MS);
  EXPECT_EQ(fakethread::Started(), 0);  // the fetch waits for the posted command
  ASSERT_EQ(recorded::PendingPosts(), 1u);
  const auto posted = recorded::TakePosted(0);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->window, recorded::Dialog());
  EXPECT_EQ(posted->message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(posted->wParam, static_cast<WPARAM>(IDC_GET_NET_TIME));
  EXPECT_EQ(posted->lParam, 0);
}

TEST_F(ControllerTest, ATickAfterPublicationShowsTheNewTimeBeforeFetchDoneIsHandled)
{
  Answer(0, 42);
  Open();
  recorded::HoldPosts(true);  // the thread publishes, then waits to post
  StartFirstFetch();
  for (int waited = 0; !g_offsetState.haveNetTime.load(std::memory_order_acquire) && waited < WAIT_MS; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(g_offsetState.haveNetTime.load(std::memory_order_acquire));

  fakeclock::Advance(SECOND);
  EXPECT_EQ(recorded::Tick(IDT_CLOCK), 1);
  Window shown = Expected(State::Fetching, TimeText(PcSeconds()), SERVER_NAMES[0]);
  shown.net = TimeText(PcSeconds() + 42);
  shown.haveNetTime = true;
  EXPECT_EQ(Snapshot(), shown);  // sentence and buttons wait for the message

  recorded::HoldPosts(false);
  FinishFetch(1);
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(PcSeconds()), SERVER_NAMES[0], 42));
}

TEST_F(ControllerTest, NetworkTimeRunsOnWithThePcClockAtEveryTick)
{
  Answer(0, -30);
  Open();
  StartFirstFetch();
  FinishFetch(1);
  for (int tick = 0; tick < 3; ++tick) {
    fakeclock::Advance(SECOND);
    recorded::Tick(tick == 0 ? 7 : IDT_CLOCK);  // any timer id refreshes
    EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(PcSeconds()), SERVER_NAMES[0], -30)) << "tick " << tick;
  }
}

TEST_F(ControllerTest, AFailureAfterASuccessLeavesNoTraceOfTheOldOffset)
{
  Answer(0, 5);
  Open();
  StartFirstFetch();
  FinishFetch(1);
  Reply(0, Unsynchronised());
  EXPECT_EQ(recorded::Command(IDC_GET_NET_TIME), 1);
  fakeclock::Advance(SECOND);
  recorded::Tick();
  EXPECT_EQ(recorded::Text(IDC_NET_TIME), "...downloading...");  // no longer follows the clock
  FinishFetch(0);
  for (int tick = 0; tick < 3; ++tick) {
    fakeclock::Advance(SECOND);
    recorded::Tick();
    EXPECT_EQ(Snapshot(), Expected(State::Failed, TimeText(PcSeconds()), SERVER_NAMES[0]));
  }
  EXPECT_EQ(g_offsetState.offsetSeconds, 5);  // kept, but not shown nor used
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 0);
  EXPECT_EQ(fakeclock::SetCalls(), 0);
}

// --- Return values and messages that change nothing -----------------------

TEST_F(ControllerTest, UnknownCommandsReturnOneAndChangeNothing)
{
  Answer(0, 3);
  Open();
  StartFirstFetch();
  FinishFetch(1);
  const Window before = Snapshot();
  for (const WPARAM id : {WPARAM{0}, WPARAM{3}, WPARAM{999}, WPARAM{IDC_PC_TIME}, WPARAM{IDC_NET_TIME},
                          WPARAM{IDC_OFFSET}, WPARAM{IDC_SERVER}, WPARAM{0xFFFF}, (WPARAM{1} << 16) | 1001}) {
    EXPECT_EQ(recorded::Command(id), 1) << "command " << id;
    EXPECT_EQ(Snapshot(), before) << "command " << id;
  }
  EXPECT_EQ(fakethread::Started(), 1);
  EXPECT_EQ(recorded::PendingPosts(), 0u);
  EXPECT_FALSE(recorded::Ended());
}

TEST_F(ControllerTest, OnlyTheLowWordOfACommandCounts)
{
  Open();
  StartFirstFetch();
  FinishFetch(0);
  EXPECT_EQ(recorded::Command((WPARAM{0x0300} << 16) | IDC_GET_NET_TIME), 1);
  EXPECT_EQ(fakethread::Started(), 2);
  FinishFetch(0);
  EXPECT_EQ(recorded::Send(WM_COMMAND, (WPARAM{1} << 16) | IDCANCEL, 12345), 1);
  EXPECT_TRUE(recorded::Ended());
}

TEST_F(ControllerTest, MessagesItDoesNotHandleReturnZeroAndChangeNothing)
{
  Open();
  StartFirstFetch();
  FinishFetch(0);
  const Window before = Snapshot();
  for (const UINT message :
       {0x0000u, 0x0002u, 0x0010u, 0x0100u, 0x0112u, 0x0400u, 0x8000u, UINT{WM_AFTER_ACTIVATION + 1}}) {
    EXPECT_EQ(recorded::Send(message, IDC_GET_NET_TIME, 0), 0) << "message " << message;
    EXPECT_EQ(Snapshot(), before) << "message " << message;
  }
  EXPECT_EQ(fakethread::Started(), 1);
  EXPECT_FALSE(recorded::Ended());
}

TEST_F(ControllerTest, AdjustWithoutNetworkTimeReturnsZeroInEveryState)
{
  Open();
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 0) << "Opening";
  StartFirstFetch();
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 0) << "Fetching";
  FinishFetch(0);
  const Window failed = Snapshot();
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 0) << "Fetch failed";
  EXPECT_EQ(Snapshot(), failed);
  EXPECT_EQ(fakeclock::ConversionCalls() + fakeclock::SetCalls(), 0);
  EXPECT_EQ(fakethread::Started(), 1);
}

TEST_F(ControllerTest, AnyNonZeroFetchDoneParameterIsSuccess)
{
  Answer(0, 9);
  for (const WPARAM parameter : {WPARAM{1}, WPARAM{2}, WPARAM{0x10000}, ~WPARAM{0}}) {
    Open();  // a fresh dialog for each
    StartFirstFetch();
    recorded::PostedMessage done = AwaitFetchDone();
    done.wParam = parameter;
    EXPECT_EQ(recorded::Deliver(done), 1);
    EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(PcSeconds()), SERVER_NAMES[0], 9))
        << "parameter " << parameter;
  }
}

// --- Adjust PC Time through the fake clock ---------------------------------

class AdjustTest : public ControllerTest, public testing::WithParamInterface<double> {};

TEST_P(AdjustTest, MovesTheClockByTheMeasuredOffsetAndFetchesAgain)
{
  const double offset = GetParam();
  const int64_t offsetTicks = std::llround(offset * SECOND);
  // The clock stands at .250, a whole millisecond: the step is the offset to
  // the nearest millisecond.
  const int64_t stepTicks = std::llround(offset * 1000) * (SECOND / 1000);
  const int64_t before = fakeclock::Now();
  Answer(0, offset);  // the server's clock stays where it is
  Open();
  StartFirstFetch();
  FinishFetch(1);
  // The window shows whole seconds; the clock is stepped by what was measured.
  ASSERT_EQ(g_offsetState.offsetTicks, offsetTicks);
  ASSERT_EQ(g_offsetState.offsetSeconds, static_cast<int32_t>(std::floor(offset + 0.5)));

  // The new fetch waits until the window has been read: its server answers
  // at once and would publish.
  fakethread::StartAs(fakethread::Start::Held);
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 1);
  EXPECT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(fakeclock::Now(), before + stepTicks);
  const SYSTEMTIME set = fakeclock::LastSet();
  EXPECT_EQ(set.wMilliseconds, ((250 + stepTicks / (SECOND / 1000)) % 1000 + 1000) % 1000);
  const int32_t setSeconds = FileTimeToUnixSeconds(before + stepTicks);
  // The PC time field shows the clock as set at once.
  EXPECT_EQ(Snapshot(), Expected(State::Fetching, TimeText(setSeconds), SERVER_NAMES[0]));
  EXPECT_EQ(fakethread::Started(), 2);
  ASSERT_EQ(fakethread::Release(), 1);

  FinishFetch(1);  // what remains, measured anew
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(setSeconds), SERVER_NAMES[0], 0));
  EXPECT_EQ(recorded::Text(IDC_OFFSET), "clocks match!");
  EXPECT_EQ(g_offsetState.offsetTicks, offsetTicks - stepTicks);
}

INSTANTIATE_TEST_SUITE_P(Offsets, AdjustTest,
                         testing::Values(0.0, 5.0, -3.0, 86400.0, 5.4, -2.45, 7.51, 0.52, -0.48, 0.0004));

struct AdjustFailure {
  const char* name;
  bool conversionFails, settingFails;
  int setCallsPerPress;
};

std::ostream& operator<<(std::ostream& out, const AdjustFailure& f) { return out << f.name; }

class AdjustFailureTest : public ControllerTest, public testing::WithParamInterface<AdjustFailure> {};

TEST_P(AdjustFailureTest, ChangesNothingAndCanBeRepeated)
{
  const AdjustFailure f = GetParam();
  Answer(0, 7);
  Open();
  StartFirstFetch();
  FinishFetch(1);
  fakeclock::FailConversion(f.conversionFails);
  fakeclock::FailSetting(f.settingFails);
  const Window before = Snapshot();
  const int64_t clock = fakeclock::Now();
  for (int press = 1; press <= 2; ++press) {
    EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 1);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(fakeclock::Now(), clock);
    EXPECT_EQ(fakeclock::SetCalls(), press * f.setCallsPerPress);
  }
  EXPECT_EQ(fakeclock::ConversionCalls(), 2);
  EXPECT_EQ(fakethread::Started(), 1);
  EXPECT_EQ(recorded::PendingPosts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, AdjustFailureTest,
                         testing::Values(AdjustFailure{"conversion", true, false, 0},
                                         AdjustFailure{"setting", false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Focus, and a thread that cannot be started ----------------------------

// The focus moves the dialog manager's way: parked on the dialog during a
// fetch, which hands it on to the Server field (no push button is enabled),
// with no default push button, and back on Get Net Time, the default, after
// it. Parked before the buttons are disabled, it would be handed to Get Net
// Time and lost with its disabling: Esc and Return would then reach nothing.
TEST_F(ControllerTest, FocusWaitsOnTheDialogDuringAFetchAndReturnsToGetNetTime)
{
  Answer(0, 1);
  Open();
  const HWND getNetTime = recorded::Control(IDC_GET_NET_TIME);
  const HWND adjust = recorded::Control(IDC_ADJUST_PC_TIME);
  const HWND server = recorded::Control(IDC_SERVER);
  EXPECT_EQ(recorded::Focus(), getNetTime);
  StartFirstFetch();
  EXPECT_EQ(recorded::Focus(), server);
  EXPECT_EQ(recorded::DefaultButton(), nullptr);
  FinishFetch(1);
  EXPECT_EQ(recorded::Focus(), getNetTime);
  EXPECT_EQ(recorded::DefaultButton(), getNetTime);

  // The same from Adjust PC Time, which the clock setting disables.
  recorded::PressTab();
  ASSERT_EQ(recorded::Focus(), adjust);
  ASSERT_EQ(recorded::DefaultButton(), adjust);
  EXPECT_EQ(recorded::PressReturn(), 1);
  ASSERT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(recorded::Focus(), server);
  EXPECT_EQ(recorded::DefaultButton(), nullptr) << "Adjust PC Time, disabled, was made the default";
  FinishFetch(1);
  EXPECT_EQ(recorded::Focus(), getNetTime);
  EXPECT_EQ(recorded::DefaultButton(), getNetTime);

  // A failed fetch gives it back as well.
  Reply(0, Unsynchronised());
  EXPECT_EQ(recorded::Click(IDC_GET_NET_TIME), 1);
  EXPECT_EQ(recorded::Focus(), server);
  EXPECT_EQ(recorded::DefaultButton(), nullptr) << "Get Net Time, disabled, was made the default";
  FinishFetch(0);
  EXPECT_EQ(recorded::Focus(), getNetTime);
  EXPECT_EQ(recorded::DefaultButton(), getNetTime);
}

// --- Return: the default push button, or IDOK ------------------------------

enum class FirstFetch { Succeeds, Fails, Runs };
enum class Step { Tab, ShiftTab, Down, Up, ClickAdjust, AdjustAndFetchAgain, ClickGetNetTime, AwayAndBack };
enum class Outcome { AsksAgain, Adjusts, Closes };

struct ReturnCase {
  const char* name;
  FirstFetch first;
  std::vector<Step> steps;  // after the first fetch, before Return
  Outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const ReturnCase& c) { return out << c.name; }

class ReturnTest : public ControllerTest, public testing::WithParamInterface<ReturnCase> {};

// Return presses the push button that shows the focus, however it got there
// (Tab, an arrow key, a click or mnemonic, the return from another window),
// and closes the window when none has it: during a fetch, or with the focus
// on a static control, where the arrows take it within their group (the two
// buttons and the Server field, round). The clock cannot be set, so an
// Adjust changes nothing.
TEST_P(ReturnTest, PressesTheDefaultButtonOrClosesTheWindow)
{
  const ReturnCase c = GetParam();
  if (c.first != FirstFetch::Fails)
    Answer(0, 4);
  Open();
  if (c.first == FirstFetch::Runs)
    fakethread::StartAs(fakethread::Start::Held);
  StartFirstFetch();
  if (c.first != FirstFetch::Runs)
    FinishFetch(c.first == FirstFetch::Succeeds ? 1 : 0);
  fakeclock::FailSetting(true);
  for (const Step step : c.steps) {
    switch (step) {
    case Step::Tab:
    case Step::ShiftTab:
      recorded::PressTab(step == Step::ShiftTab);
      break;
    case Step::Down:
    case Step::Up:
      recorded::PressArrow(step == Step::Up);
      break;
    case Step::AwayAndBack:
      recorded::Activate(recorded::OtherWindow());
      ComeBack();
      break;
    case Step::ClickAdjust:
      ASSERT_EQ(recorded::Click(IDC_ADJUST_PC_TIME), 1);
      break;
    case Step::AdjustAndFetchAgain:
      fakeclock::FailSetting(false);
      ASSERT_EQ(recorded::PressReturn(), 1);
      ASSERT_EQ(fakethread::Started(), 2) << "Return did not adjust";
      FinishFetch(1);
      fakeclock::FailSetting(true);
      break;
    case Step::ClickGetNetTime:
      fakethread::StartAs(fakethread::Start::Held);
      ASSERT_EQ(recorded::Click(IDC_GET_NET_TIME), 1);
      break;
    }
  }
  const Window before = Snapshot();
  const int threads = fakethread::Started();
  const int sets = fakeclock::SetCalls();
  fakethread::StartAs(fakethread::Start::Held);

  EXPECT_EQ(recorded::PressReturn(), 1);
  switch (c.outcome) {
  case Outcome::AsksAgain:
    EXPECT_EQ(fakethread::Started(), threads + 1);
    EXPECT_EQ(Snapshot(), Expected(State::Fetching, before.pc, before.server));
    EXPECT_EQ(fakeclock::SetCalls(), sets);
    EXPECT_FALSE(recorded::Ended());
    break;
  case Outcome::Adjusts:
    EXPECT_EQ(fakeclock::SetCalls(), sets + 1);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(fakethread::Started(), threads);
    EXPECT_FALSE(recorded::Ended());
    break;
  case Outcome::Closes:
    EXPECT_TRUE(recorded::Ended());
    EXPECT_EQ(recorded::EndResult(), 1);
    EXPECT_EQ(fakethread::Started(), threads);
    EXPECT_EQ(fakeclock::SetCalls(), sets);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReturnTest,
    testing::Values(
        ReturnCase{"after_a_fetch", FirstFetch::Succeeds, {}, Outcome::AsksAgain},
        ReturnCase{"after_a_failed_fetch", FirstFetch::Fails, {}, Outcome::AsksAgain},
        ReturnCase{"after_tab_to_adjust", FirstFetch::Succeeds, {Step::Tab}, Outcome::Adjusts},
        ReturnCase{"after_tab_and_shift_tab", FirstFetch::Succeeds, {Step::Tab, Step::ShiftTab}, Outcome::AsksAgain},
        ReturnCase{"after_tab_past_a_disabled_adjust", FirstFetch::Fails, {Step::Tab}, Outcome::AsksAgain},
        ReturnCase{"after_alt_a_that_set_nothing", FirstFetch::Succeeds, {Step::ClickAdjust}, Outcome::Adjusts},
        ReturnCase{"after_a_click_on_adjust_from_get_net_time", FirstFetch::Succeeds,
                   {Step::Tab, Step::ShiftTab, Step::ClickAdjust}, Outcome::Adjusts},
        ReturnCase{"after_down_to_adjust", FirstFetch::Succeeds, {Step::Down}, Outcome::Adjusts},
        ReturnCase{"after_down_past_adjust_to_the_server_field", FirstFetch::Succeeds, {Step::Down, Step::Down},
                   Outcome::Closes},
        ReturnCase{"after_down_round_the_group", FirstFetch::Succeeds, {Step::Down, Step::Down, Step::Down},
                   Outcome::AsksAgain},
        ReturnCase{"after_up_to_the_server_field", FirstFetch::Succeeds, {Step::Up}, Outcome::Closes},
        ReturnCase{"after_up_up_to_adjust", FirstFetch::Succeeds, {Step::Up, Step::Up}, Outcome::Adjusts},
        ReturnCase{"after_tab_then_up", FirstFetch::Succeeds, {Step::Tab, Step::Up}, Outcome::AsksAgain},
        ReturnCase{"after_down_past_a_disabled_adjust", FirstFetch::Fails, {Step::Down}, Outcome::Closes},
        ReturnCase{"after_down_down_past_a_disabled_adjust", FirstFetch::Fails, {Step::Down, Step::Down},
                   Outcome::AsksAgain},
        ReturnCase{"after_down_during_the_first_fetch", FirstFetch::Runs, {Step::Down}, Outcome::Closes},
        ReturnCase{"after_leaving_from_get_net_time", FirstFetch::Succeeds, {Step::AwayAndBack}, Outcome::AsksAgain},
        ReturnCase{"after_leaving_from_adjust", FirstFetch::Succeeds, {Step::Tab, Step::AwayAndBack},
                   Outcome::Adjusts},
        ReturnCase{"after_leaving_from_the_server_field", FirstFetch::Succeeds,
                   {Step::Down, Step::Down, Step::AwayAndBack}, Outcome::AsksAgain},
        ReturnCase{"after_the_fetch_that_an_adjust_started", FirstFetch::Succeeds,
                   {Step::Tab, Step::AdjustAndFetchAgain}, Outcome::AsksAgain},
        ReturnCase{"during_the_first_fetch", FirstFetch::Runs, {}, Outcome::Closes},
        ReturnCase{"during_a_fetch_from_alt_g", FirstFetch::Succeeds, {Step::ClickGetNetTime}, Outcome::Closes},
        ReturnCase{"during_a_fetch_from_alt_g_after_tab_to_adjust", FirstFetch::Succeeds,
                   {Step::Tab, Step::ClickGetNetTime}, Outcome::Closes}),
    [](const auto& info) { return std::string(info.param.name); });

// --- One fetch at a time ----------------------------------------------------

// Another thread posts Get Net Time and Adjust PC Time commands while a
// fetch runs, and again once the thread has published its success but its
// WM_FETCH_DONE has not been handled (commands posted between the two). They
// start nothing: the servers see one fetch, whose result the window shows.
TEST_F(ControllerTest, CommandsPostedDuringAFetchStartNothing)
{
  constexpr int32_t OFFSET = 6;
  Answer(1, OFFSET);  // the primary refuses, the secondary answers
  Open();
  fakethread::StartAs(fakethread::Start::Held);
  StartFirstFetch();
  const HWND dialog = recorded::Dialog();
  auto postCommands = [dialog] {
    std::thread poster([dialog] {
      for (int round = 0; round < 3; ++round) {
        PostMessageA(dialog, WM_COMMAND, IDC_GET_NET_TIME, 0);
        PostMessageA(dialog, WM_COMMAND, IDC_ADJUST_PC_TIME, 0);
      }
    });
    poster.join();
  };
  auto deliverCommands = [] {
    for (int command = 0; command < 6; ++command) {
      const auto posted = recorded::TakePosted(WAIT_MS);
      ASSERT_TRUE(posted);
      ASSERT_EQ(posted->message, static_cast<UINT>(WM_COMMAND));
      EXPECT_EQ(recorded::Deliver(*posted), posted->wParam == IDC_ADJUST_PC_TIME ? 0 : 1);
    }
  };

  postCommands();
  ASSERT_NO_FATAL_FAILURE(deliverCommands());
  EXPECT_EQ(Snapshot(), Expected(State::Fetching, TimeText(BASE_SECONDS), SERVER_NAMES[0]));

  ASSERT_EQ(fakethread::Release(), 1);
  const recorded::PostedMessage done = AwaitFetchDone();
  ASSERT_EQ(done.wParam, 1u);
  postCommands();
  ASSERT_NO_FATAL_FAILURE(deliverCommands());
  EXPECT_EQ(Snapshot(), Expected(State::Published, TimeText(BASE_SECONDS), SERVER_NAMES[0]));

  EXPECT_EQ(recorded::Deliver(done), 1);
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(BASE_SECONDS), SERVER_NAMES[1], OFFSET));
  EXPECT_EQ(fakethread::Started(), 1);
  EXPECT_EQ(fakeclock::SetCalls(), 0);
  EXPECT_EQ(Requests(0), 1);
  EXPECT_EQ(Requests(1), 1);
  EXPECT_EQ(Requests(2), 0);
  EXPECT_EQ(recorded::PendingPosts(), 0u);
}

TEST_F(ControllerTest, AThreadThatCannotStartIsAFailedFetch)
{
  Answer(0, 1);
  fakethread::FailStarts(true);
  Open();
  StartFirstFetch();
  EXPECT_EQ(fakethread::Refused(), 1);
  EXPECT_EQ(Snapshot(), Expected(State::Failed, TimeText(BASE_SECONDS), SERVER_NAMES[0]));
  EXPECT_EQ(recorded::Focus(), recorded::Control(IDC_GET_NET_TIME));
  EXPECT_EQ(recorded::PendingPosts(), 0u);
  EXPECT_EQ(Requests(0), 0);

  fakethread::FailStarts(false);  // the retry works once threads can start
  EXPECT_EQ(recorded::Command(IDC_GET_NET_TIME), 1);
  FinishFetch(1);
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(BASE_SECONDS), SERVER_NAMES[0], 1));
}

// --- Each way a fetch begins ------------------------------------------------

enum class FetchStart { Posted, GetNetTime, AdjustSet };

struct StartCase {
  const char* name;
  FetchStart start;
};

std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

class FetchStartTest : public ControllerTest, public testing::WithParamInterface<StartCase> {
protected:
  static constexpr int32_t OFFSET = 8;

  // Up to the start: Opening for the posted command, else Network time
  // shown from a first fetch. The server's clock stays where it is, so after
  // an Adjust the new fetch measures 0.
  void ReachTheStart(FetchStart start)
  {
    Answer(0, OFFSET);
    Open();
    if (start == FetchStart::Posted)
      return;
    StartFirstFetch();
    FinishFetch(1);
  }

  void Start(FetchStart start)
  {
    switch (start) {
    case FetchStart::Posted:
      StartFirstFetch();
      break;
    case FetchStart::GetNetTime:
      EXPECT_EQ(recorded::Command(IDC_GET_NET_TIME), 1);
      break;
    case FetchStart::AdjustSet:
      EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 1);
      ASSERT_EQ(fakeclock::SetCalls(), 1);
      break;
    }
  }

  static int32_t Remaining(FetchStart start) { return start == FetchStart::AdjustSet ? 0 : OFFSET; }
};

// haveNetTime is cleared before the thread exists: a fetch that has already
// ended when _beginthread returns keeps what it published.
TEST_P(FetchStartTest, AFetchThatEndsInsideItsStartKeepsWhatItPublished)
{
  const StartCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ReachTheStart(c.start));
  fakethread::StartAs(fakethread::Start::Inline);
  ASSERT_NO_FATAL_FAILURE(Start(c.start));
  EXPECT_TRUE(g_offsetState.haveNetTime.load()) << "the start cleared what its fetch had published";
  EXPECT_EQ(recorded::PendingPosts(), 1u);

  // A tick before WM_FETCH_DONE already shows the network time.
  fakeclock::Advance(SECOND);
  EXPECT_EQ(recorded::Tick(IDT_CLOCK), 1);
  EXPECT_EQ(recorded::Text(IDC_NET_TIME), TimeText(PcSeconds() + Remaining(c.start)));
  FinishFetch(1);
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(PcSeconds()), SERVER_NAMES[0], Remaining(c.start)));
}

// Every start, the one after a clock that was set included, reports a thread
// that cannot start as a failed fetch, and the window stays usable.
TEST_P(FetchStartTest, AThreadThatCannotStartIsAFailedFetch)
{
  const StartCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ReachTheStart(c.start));
  fakethread::FailStarts(true);
  ASSERT_NO_FATAL_FAILURE(Start(c.start));
  EXPECT_EQ(fakethread::Refused(), 1);
  EXPECT_EQ(Snapshot(), Expected(State::Failed, TimeText(PcSeconds()), SERVER_NAMES[0]));
  EXPECT_EQ(recorded::Focus(), recorded::Control(IDC_GET_NET_TIME));
  EXPECT_EQ(recorded::PendingPosts(), 0u);
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 0) << "no network time is held";

  fakethread::FailStarts(false);
  EXPECT_EQ(recorded::Command(IDC_GET_NET_TIME), 1);
  FinishFetch(1);
  EXPECT_EQ(Snapshot(), Expected(State::Shown, TimeText(PcSeconds()), SERVER_NAMES[0], Remaining(c.start)));
}

INSTANTIATE_TEST_SUITE_P(Starts, FetchStartTest,
                         testing::Values(StartCase{"posted", FetchStart::Posted},
                                         StartCase{"get_net_time", FetchStart::GetNetTime},
                                         StartCase{"adjust_set", FetchStart::AdjustSet}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- One clock reading per refresh ----------------------------------------

// Both time fields of a refresh come from one reading. The clock moves 0.6 s
// at every reading, so a second reading within a refresh shows as a network
// time a second off the offset at some of them.
TEST_F(ControllerTest, EachRefreshReadsThePcClockOnce)
{
  constexpr int32_t OFFSET = 5;
  fakeclock::StepEachReading(6 * SECOND / 10);
  int32_t reading = PcSeconds();
  int readings = fakeclock::Readings();
  Open();
  EXPECT_EQ(fakeclock::Readings(), readings + 1) << "initialisation";
  EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(reading));

  // The fetch itself against a still clock, so that its offset is exact.
  fakeclock::StepEachReading(0);
  Answer(0, OFFSET);
  StartFirstFetch();
  const recorded::PostedMessage done = AwaitFetchDone();
  ASSERT_EQ(done.wParam, 1u);
  fakeclock::StepEachReading(6 * SECOND / 10);

  for (int refresh = 0; refresh < 6; ++refresh) {
    const char* what = refresh == 0 ? "WM_FETCH_DONE" : "WM_TIMER";
    reading = PcSeconds();
    readings = fakeclock::Readings();
    EXPECT_EQ(refresh == 0 ? recorded::Deliver(done) : recorded::Tick(IDT_CLOCK), 1);
    EXPECT_EQ(fakeclock::Readings(), readings + 1) << what << ", refresh " << refresh;
    EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(reading)) << what << ", refresh " << refresh;
    EXPECT_EQ(recorded::Text(IDC_NET_TIME), TimeText(reading + OFFSET)) << what << ", refresh " << refresh;
  }
}

// --- The focus while the user is in another window -------------------------

struct Elsewhere {
  const char* name;
  bool toOwnWindow;    // a window of this process, else another program's
  bool leavesFirst;    // before the fetch starts, else during it
  bool succeeds;
  bool returnsDuring;  // back before the fetch ends
};

std::ostream& operator<<(std::ostream& out, const Elsewhere& e) { return out << e.name; }

class BackgroundTest : public ControllerTest, public testing::WithParamInterface<Elsewhere> {};

// The end of a fetch gives the focus back to Get Net Time only while the
// dialog is the active window: SetFocus would activate it behind the user's
// back. Once the user is back, the dialog gives it back as the default push
// button, and the keys act as after any fetch: Return asks again.
TEST_P(BackgroundTest, AFetchEndsWithoutTakingTheActivation)
{
  const Elsewhere e = GetParam();
  if (e.succeeds)
    Answer(0, 2);
  Open();
  const HWND elsewhere = e.toOwnWindow ? recorded::OtherWindow() : nullptr;
  const HWND getNetTime = recorded::Control(IDC_GET_NET_TIME);
  ASSERT_EQ(recorded::Active(), recorded::Dialog());
  // The fetch ends only once the user is where the row says.
  fakethread::StartAs(fakethread::Start::Held);
  if (e.leavesFirst)
    recorded::Activate(elsewhere);
  StartFirstFetch();
  if (!e.leavesFirst)
    recorded::Activate(elsewhere);
  if (e.returnsDuring)
    ComeBack();  // nothing to give back yet
  ASSERT_EQ(fakethread::Release(), 1);
  FinishFetch(e.succeeds ? 1 : 0);
  const State shown = e.succeeds ? State::Shown : State::Failed;
  EXPECT_EQ(Snapshot(), Expected(shown, TimeText(BASE_SECONDS), SERVER_NAMES[0], 2));

  if (e.returnsDuring) {
    EXPECT_EQ(recorded::Active(), recorded::Dialog());
    EXPECT_EQ(recorded::Focus(), getNetTime) << "focus not given back in the active dialog";
  } else {
    EXPECT_EQ(recorded::Active(), elsewhere) << "the end of the fetch activated the dialog";
    EXPECT_EQ(recorded::Focus(), elsewhere);
    ComeBack();
    EXPECT_EQ(recorded::Focus(), getNetTime) << "the return";
  }
  EXPECT_EQ(recorded::DefaultButton(), getNetTime) << "Return would close the window";

  // Return fetches again and the focus comes back; Esc closes.
  fakethread::StartAs(fakethread::Start::Detached);
  EXPECT_EQ(recorded::PressReturn(), 1);
  EXPECT_EQ(fakethread::Started(), 2) << "Return asked nothing";
  EXPECT_EQ(recorded::Focus(), recorded::Control(IDC_SERVER));
  FinishFetch(e.succeeds ? 1 : 0);
  EXPECT_EQ(recorded::Focus(), getNetTime);
  EXPECT_EQ(recorded::Command(IDCANCEL), 1);
  EXPECT_TRUE(recorded::Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BackgroundTest,
    testing::Values(Elsewhere{"own_window_during_success", true, false, true, false},
                    Elsewhere{"own_window_during_failure", true, false, false, false},
                    Elsewhere{"other_program_during_success", false, false, true, false},
                    Elsewhere{"other_program_during_failure", false, false, false, false},
                    Elsewhere{"other_program_before_the_start", false, true, true, false},
                    Elsewhere{"own_window_and_back_during_the_fetch", true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The offset with its fraction, and the server that answered -------------

struct PreciseOffset {
  int64_t pcFractionTicks;
  double serverMinusPc;
  const char* sentence;
};

std::ostream& operator<<(std::ostream& out, const PreciseOffset& p)
{
  return out << "PC at ." << p.pcFractionTicks << ", server " << p.serverMinusPc << " s off";
}

class PreciseOffsetTest : public ControllerTest, public testing::WithParamInterface<PreciseOffset> {};

TEST_P(PreciseOffsetTest, TheSentenceIsTheNearestWholeSecond)
{
  const PreciseOffset p = GetParam();
  fakeclock::Freeze(TicksAt(BASE_SECONDS, p.pcFractionTicks));
  Answer(0, p.serverMinusPc);
  Open();
  StartFirstFetch();
  FinishFetch(1);
  EXPECT_EQ(recorded::Text(IDC_OFFSET), p.sentence);
}

// Fractions of the PC clock across the second, each with agreeing clocks and
// with the server off by fractions either side of the half.
INSTANTIATE_TEST_SUITE_P(
    Fractions, PreciseOffsetTest,
    testing::Values(PreciseOffset{0, 0.0, "clocks match!"}, PreciseOffset{1000000, 0.0, "clocks match!"},
                    PreciseOffset{4999999, 0.0, "clocks match!"}, PreciseOffset{5000000, 0.0, "clocks match!"},
                    PreciseOffset{5000001, 0.0, "clocks match!"}, PreciseOffset{9999999, 0.0, "clocks match!"},
                    PreciseOffset{0, 5.3, "5 seconds behind"}, PreciseOffset{8000000, 5.3, "5 seconds behind"},
                    PreciseOffset{0, -2.7, "3 seconds ahead"}, PreciseOffset{2000000, -2.7, "3 seconds ahead"},
                    PreciseOffset{7000000, 0.49, "clocks match!"}, PreciseOffset{7000000, -0.49, "clocks match!"},
                    PreciseOffset{3000000, 0.51, "1 seconds behind"},
                    PreciseOffset{3000000, -0.51, "1 seconds ahead"}));

struct Answering {
  const char* name;
  FakeReply replies[3];
  const char* server;
  int requests[3];
};

std::ostream& operator<<(std::ostream& out, const Answering& a) { return out << a.name; }

class ServerNameTest : public ControllerTest, public testing::WithParamInterface<Answering> {};

TEST_P(ServerNameTest, NamesTheServerThatAnsweredAndKeepsItThroughAFailure)
{
  const Answering a = GetParam();
  for (int i = 0; i < 3; ++i)
    Reply(i, a.replies[i]);
  Open();
  EXPECT_EQ(recorded::Text(IDC_SERVER), SERVER_NAMES[0]);
  StartFirstFetch();
  FinishFetch(1);
  EXPECT_EQ(recorded::Text(IDC_SERVER), a.server);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Requests(i), a.requests[i]) << "server " << i;

  for (int i = 0; i < 3; ++i)
    Reply(i, Unsynchronised());
  recorded::Command(IDC_GET_NET_TIME);
  EXPECT_EQ(recorded::Text(IDC_SERVER), a.server);
  FinishFetch(0);
  EXPECT_EQ(recorded::Text(IDC_SERVER), a.server);
}

FakeReply Agreeing()
{
  FakeReply reply;
  reply.serverMinusPcSeconds = 0;  // follows the real clock; the window only names it
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerNameTest,
    testing::Values(Answering{"primary", {Agreeing(), Agreeing(), Agreeing()}, "127.0.0.1", {1, 0, 0}},
                    Answering{"secondary_after_silence", {Silent(), Agreeing(), Agreeing()}, "127.0.0.2", {1, 1, 0}},
                    Answering{"secondary_after_refusal", {Unsynchronised(), Agreeing(), Silent()}, "127.0.0.2",
                              {1, 1, 0}},
                    Answering{"tertiary", {Silent(), Silent(), Agreeing()}, "127.0.0.3", {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
