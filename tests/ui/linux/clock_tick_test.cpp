// The clock timer against the recording window and a scripted PC clock: each
// refresh sets IDT_CLOCK for the start of the next second of the clock it
// read, so the seconds shown turn when the clock's do, after an early tick
// and after steps of the clock as well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/clock.h"
#include "clock/texts.h"
#include "fake_clock.h"
#include "fake_thread.h"
#include "net/fetch.h"
#include "resource.h"
#include "ui/controller.h"
#include "user_record.h"

namespace {

constexpr int64_t SECOND = TICKS_PER_SECOND;
constexpr int64_t MS = SECOND / 1000;
constexpr int32_t X = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr int32_t OFFSET = 7;

int64_t TicksAt(int32_t unixSeconds, int64_t ms)
{
  return FILETIME_UNIX_EPOCH_DELTA + int64_t{unixSeconds} * SECOND + ms * MS;
}

std::string TimeText(int32_t unixSeconds)
{
  char text[TIME_TEXT_SIZE];
  FormatUtcTime(unixSeconds, text);
  return text;
}

class ClockTickTest : public testing::Test {
protected:
  void SetUp() override
  {
    recorded::Reset();
    fakeclock::Reset();
    fakethread::Reset();
    // No fetch of these tests ever runs: it would ask the servers of the
    // program's own list. Started fetches are held, then dropped.
    fakethread::StartAs(fakethread::Start::Held);
    g_offsetState.haveNetTime = false;
    g_offsetState.offsetSeconds = 0;
    g_offsetState.offsetTicks = 0;
    g_offsetState.serverIndex = 0;
  }
  void TearDown() override
  {
    fakethread::Discard();
    fakeclock::Reset();
  }

  // Opens the dialog (its first fetch left unstarted) and holds a network
  // time OFFSET seconds ahead, so that a refresh writes both fields.
  void Open()
  {
    recorded::Open(MainDlgProc);
    g_offsetState.offsetSeconds = OFFSET;
    g_offsetState.offsetTicks = OFFSET * TICKS_PER_SECOND;
    g_offsetState.haveNetTime = true;
  }

  // The last SetTimer call: on the dialog, IDT_CLOCK, no timer procedure.
  static UINT LastDelay()
  {
    const auto calls = recorded::TimersSet();
    if (calls.empty()) {
      ADD_FAILURE() << "no SetTimer";
      return 0;
    }
    const recorded::TimerSet& last = calls.back();
    EXPECT_EQ(last.window, recorded::Dialog());
    EXPECT_EQ(last.window, g_hDlg);
    EXPECT_EQ(last.timerId, UINT_PTR{IDT_CLOCK});
    EXPECT_EQ(last.timerProc, nullptr);
    EXPECT_EQ(recorded::TimerPeriod(IDT_CLOCK), last.elapseMs);  // the running timer is the new one
    return last.elapseMs;
  }

  // One WM_TIMER; checks that it read the clock once, set the timer once and
  // showed the second it read in both fields. Returns the delay asked for.
  static UINT Tick(int32_t shownSeconds)
  {
    const int readings = fakeclock::Readings();
    const size_t timerCalls = recorded::TimersSet().size();
    EXPECT_EQ(recorded::Tick(IDT_CLOCK), 1);
    EXPECT_EQ(fakeclock::Readings(), readings + 1);
    EXPECT_EQ(recorded::TimersSet().size(), timerCalls + 1);
    EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(shownSeconds));
    EXPECT_EQ(recorded::Text(IDC_NET_TIME), TimeText(shownSeconds + OFFSET));
    return LastDelay();
  }
};

struct DelayCase {
  const char* reading;
  int64_t ms;          // into the second X
  UINT toNextSecond;  // the delay asked for, less the margin
};

const DelayCase DELAY_CASES[] = {
    {"x.000", 0, 1000},
    {"x.001", 1, 999},
    {"x.500", 500, 500},
    {"x.999", 999, 1},
};

TEST_F(ClockTickTest, EachRefreshAsksForTheStartOfTheNextSecond)
{
  for (const DelayCase& c : DELAY_CASES) {
    SCOPED_TRACE(c.reading);
    SetUp();
    // At initialisation: one reading for the text and the delay alike.
    fakeclock::Freeze(TicksAt(X, c.ms));
    recorded::Open(MainDlgProc);
    EXPECT_EQ(fakeclock::Readings(), 1);
    EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(X));
    EXPECT_EQ(recorded::TimersSet().size(), 1u);
    EXPECT_EQ(LastDelay(), c.toNextSecond + CLOCK_TICK_MARGIN_MS);
    // At a tick, with a network time held.
    g_offsetState.offsetSeconds = OFFSET;
    g_offsetState.offsetTicks = OFFSET * TICKS_PER_SECOND;
    g_offsetState.haveNetTime = true;
    fakeclock::Freeze(TicksAt(X + 3, c.ms));
    EXPECT_EQ(Tick(X + 3), c.toNextSecond + CLOCK_TICK_MARGIN_MS);
    // A fetch's end refreshes too, and so sets the timer again.
    fakeclock::Freeze(TicksAt(X + 4, c.ms));
    recorded::Send(WM_FETCH_DONE, 1);
    EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(X + 4));
    EXPECT_EQ(LastDelay(), c.toNextSecond + CLOCK_TICK_MARGIN_MS);
    TearDown();
  }
}

TEST_F(ClockTickTest, TheDelayComesFromTheReadingShown)
{
  // Every reading moves the clock on by 3 ms: a second reading at x.999
  // would see the next second and ask for almost a whole one.
  fakeclock::Freeze(TicksAt(X, 999));
  fakeclock::StepEachReading(3 * MS);
  recorded::Open(MainDlgProc);
  EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(X));
  EXPECT_EQ(LastDelay(), 1 + CLOCK_TICK_MARGIN_MS);
}

TEST_F(ClockTickTest, AnEarlyTickShowsTheOldSecondAndWaitsForTheRest)
{
  fakeclock::Freeze(TicksAt(X, 300));
  Open();
  ASSERT_EQ(LastDelay(), 700 + CLOCK_TICK_MARGIN_MS);
  // Fired 2 ms before the second began, the margin's worth and more early.
  fakeclock::Freeze(TicksAt(X, 998));
  EXPECT_EQ(Tick(X), 2 + CLOCK_TICK_MARGIN_MS);
  // Its own timer then lands in the new second, at the margin past it.
  fakeclock::Advance((2 + CLOCK_TICK_MARGIN_MS) * MS);
  EXPECT_EQ(Tick(X + 1), 1000);
  // A tick 3 ms early, less than the margin, is already in the new second.
  static_assert(CLOCK_TICK_MARGIN_MS > 3);
  fakeclock::Advance(1000 * MS - 3 * MS);
  EXPECT_EQ(Tick(X + 2), 998 + CLOCK_TICK_MARGIN_MS);
}

struct StepCase {
  const char* what;
  int64_t stepMs;  // how far the clock is set between two ticks
};

const StepCase STEP_CASES[] = {
    {"forward 2.4 s", 2400}, {"back 2.4 s", -2400}, {"forward 0.3 s", 300},
    {"back 0.3 s", -300},    {"back 5 s", -5000},   {"forward 0.995 s", 995},
};

// The platform's timer runs on time that no step moves: each tick comes when
// the delay last asked for has passed, whatever the clock was set to.
TEST_F(ClockTickTest, AStepBetweenTwoTicksLosesNoTickAndDoublesNone)
{
  for (const StepCase& c : STEP_CASES) {
    SCOPED_TRACE(c.what);
    SetUp();
    fakeclock::Freeze(TicksAt(X, 250));
    Open();
    UINT delay = LastDelay();
    int32_t shown = X;
    // Two ticks on the old clock, each in the first milliseconds of a second.
    for (int i = 0; i < 2; ++i) {
      fakeclock::Advance(delay * MS);
      delay = Tick(++shown);
      EXPECT_EQ(delay, 1000u);
    }
    // The clock is set halfway to the next tick.
    fakeclock::Advance(delay * MS / 2);
    fakeclock::Advance(c.stepMs * MS);
    fakeclock::Advance(delay * MS - delay * MS / 2);
    // The tick after the step shows the new clock's second, wherever in it
    // the tick falls, and waits for that second's end.
    const int64_t reading = fakeclock::Now();
    const int32_t stepped = FileTimeToUnixSeconds(reading);
    delay = Tick(stepped);
    EXPECT_EQ(delay, FileTimeMsToNextSecond(reading) + CLOCK_TICK_MARGIN_MS);
    // From then on every tick shows the next second of the new clock, at
    // the margin past its start.
    shown = stepped;
    for (int i = 0; i < 3; ++i) {
      fakeclock::Advance(delay * MS);
      EXPECT_EQ((fakeclock::Now() - TicksAt(0, 0)) % SECOND, CLOCK_TICK_MARGIN_MS * MS);
      delay = Tick(++shown);
      EXPECT_EQ(delay, 1000u);
    }
    TearDown();
  }
}

// Adjust PC Time steps the clock itself: the field shows the clock as set at
// once, and the timer waits for the next second of the clock as set, not for
// the one it was set for before the step.
TEST_F(ClockTickTest, AClockSetByAdjustIsShownAtOnceAndTimedFromTheNewClock)
{
  fakeclock::Freeze(TicksAt(X, 250));
  Open();
  fakeclock::Advance(400 * MS);  // X.650: the timer waits for X+1
  const int readings = fakeclock::Readings();
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 1);
  ASSERT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(fakethread::Held(), 1);
  // Read once to be set and once to be shown; now X+7.650.
  EXPECT_EQ(fakeclock::Readings(), readings + 2);
  EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(X + OFFSET));
  EXPECT_EQ(recorded::Text(IDC_NET_TIME), "...downloading...");
  EXPECT_EQ(LastDelay(), 350 + CLOCK_TICK_MARGIN_MS);
}

// The clock could not be set: nothing is shown, and the timer is left alone.
TEST_F(ClockTickTest, AClockNotSetByAdjustLeavesTheTimer)
{
  fakeclock::FailSetting(true);
  fakeclock::Freeze(TicksAt(X, 250));
  Open();
  Tick(X);
  const size_t timerCalls = recorded::TimersSet().size();
  const int readings = fakeclock::Readings();
  EXPECT_EQ(recorded::Command(IDC_ADJUST_PC_TIME), 1);
  EXPECT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(fakeclock::Readings(), readings + 1);  // the setting's own reading
  EXPECT_EQ(recorded::TimersSet().size(), timerCalls);
  EXPECT_EQ(recorded::Text(IDC_PC_TIME), TimeText(X));
  EXPECT_EQ(recorded::Text(IDC_NET_TIME), TimeText(X + OFFSET));
}

TEST_F(ClockTickTest, ClosingKillsTheTimerThatTheLastRefreshSet)
{
  fakeclock::Freeze(TicksAt(X, 600));
  Open();
  fakeclock::Advance(405 * MS);
  Tick(X + 1);
  EXPECT_EQ(recorded::Command(IDCANCEL), 1);
  EXPECT_FALSE(recorded::TimerActive(IDT_CLOCK));
  const auto log = recorded::Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "KillTimer 1");
  EXPECT_EQ(log[log.size() - 1], "EndDialog 1");
}

}  // namespace
