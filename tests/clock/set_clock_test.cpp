// Moving the clock by an offset, through a substitute for the platform's
// clock calls: the reading is fresh, the move exact to the nearest
// millisecond, and each failing step reports failure.

#include <gtest/gtest.h>

#include <cstdint>

#include "clock/clock.h"
#include "fake_clock.h"

namespace {

constexpr int64_t MILLISECOND = TICKS_PER_SECOND / 1000;

class SetPcClockByOffsetTest : public ::testing::Test {
protected:
  void SetUp() override { fakeclock::Reset(); }
  void TearDown() override { fakeclock::Reset(); }
};

struct StepCase {
  const char* what;
  int64_t offsetTicks;
  // The clock set, from 2024-01-01 00:00:00.1234567.
  int64_t setToSinceStart;
  WORD milliseconds;
};

TEST_F(SetPcClockByOffsetTest, MovesTheFreshReadingByTheOffsetToTheNearestMillisecond)
{
  const int64_t start = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * TICKS_PER_SECOND + 1234567;
  const int64_t startToTheMs = start - 4567;
  const StepCase cases[] = {
      {"zero: the reading, rounded", 0, startToTheMs - start, 123},
      {"whole seconds", 5 * TICKS_PER_SECOND, startToTheMs - start + 5 * TICKS_PER_SECOND, 123},
      {"a fraction that rounds up, not down", 500, startToTheMs - start + MILLISECOND, 124},
      {"a second and a half", 15000000, startToTheMs - start + 15000000, 623},
      {"back by 2.45 s", -24500000, startToTheMs - start - 24500000, 673},
      {"a year", 86400LL * 365 * TICKS_PER_SECOND, startToTheMs - start + 86400LL * 365 * TICKS_PER_SECOND, 123},
      {"largest whole seconds", 2147483647LL * TICKS_PER_SECOND,
       startToTheMs - start + 2147483647LL * TICKS_PER_SECOND, 123},
      {"most negative whole seconds", -2147483648LL * TICKS_PER_SECOND,
       startToTheMs - start - 2147483648LL * TICKS_PER_SECOND, 123},
  };
  for (const StepCase& c : cases) {
    fakeclock::Reset();
    fakeclock::Freeze(start);
    EXPECT_TRUE(SetPcClockByOffset(c.offsetTicks)) << c.what;
    EXPECT_EQ(fakeclock::SetCalls(), 1) << c.what;
    EXPECT_EQ(fakeclock::Now(), start + c.setToSinceStart) << c.what;
    EXPECT_EQ(fakeclock::LastSet().wMilliseconds, c.milliseconds) << c.what;
  }
}

TEST_F(SetPcClockByOffsetTest, ReadsTheClockAtTheMomentOfTheCall)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA + 1000 * TICKS_PER_SECOND);
  const int32_t measuredAt = GetPcUnixTime();
  fakeclock::Advance(7 * TICKS_PER_SECOND);  // the user waits before pressing Adjust
  ASSERT_TRUE(SetPcClockByOffset(10 * TICKS_PER_SECOND));
  EXPECT_EQ(GetPcUnixTime(), measuredAt + 17);
}

TEST_F(SetPcClockByOffsetTest, FailedConversionSetsNothing)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA);
  fakeclock::FailConversion(true);
  EXPECT_FALSE(SetPcClockByOffset(5 * TICKS_PER_SECOND));
  EXPECT_EQ(fakeclock::SetCalls(), 0);
  EXPECT_EQ(fakeclock::Now(), FILETIME_UNIX_EPOCH_DELTA);
}

// A step past the end of the tick range has no calendar form: it fails as
// the conversion would, and nothing is set, though wrapped it would round
// back to a time in the year 30828 that the conversion takes.
TEST_F(SetPcClockByOffsetTest, AStepPastTheEndOfTheRangeSetsNothing)
{
  const struct {
    const char* what;
    int64_t reading;
    int64_t offsetTicks;
  } cases[] = {
      {"a tick past the top", INT64_MAX, 1},
      {"a second past the top", INT64_MAX - TICKS_PER_SECOND / 2, TICKS_PER_SECOND},
      {"a tick below the bottom", INT64_MIN, -1},
  };
  for (const auto& c : cases) {
    fakeclock::Reset();
    fakeclock::Freeze(c.reading);
    EXPECT_FALSE(SetPcClockByOffset(c.offsetTicks)) << c.what << ": the clock was set";
    EXPECT_EQ(fakeclock::SetCalls(), 0) << c.what;
    EXPECT_EQ(fakeclock::Now(), c.reading) << c.what;
  }
}

TEST_F(SetPcClockByOffsetTest, FailedSettingReportsFailureAndLeavesTheClock)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA);
  fakeclock::FailSetting(true);
  EXPECT_FALSE(SetPcClockByOffset(5 * TICKS_PER_SECOND));
  EXPECT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(fakeclock::Now(), FILETIME_UNIX_EPOCH_DELTA);
}

}  // namespace
