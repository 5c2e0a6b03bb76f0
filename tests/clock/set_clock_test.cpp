// Moving the clock by an offset, through a substitute for the platform's
// clock calls: the reading is fresh, the move exact, and each failing step
// reports failure.

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "fake_clock.h"

namespace {

constexpr int64_t MILLISECOND = TICKS_PER_SECOND / 1000;

class SetPcClockByOffsetTest : public ::testing::Test {
protected:
  void SetUp() override { fakeclock::Reset(); }
  void TearDown() override { fakeclock::Reset(); }
};

TEST_F(SetPcClockByOffsetTest, MovesTheFreshReadingByExactlyTheOffset)
{
  // 2024-01-01 00:00:00.1234567: the calendar form keeps the milliseconds.
  const int64_t start = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * TICKS_PER_SECOND + 1234567;
  const int64_t startToTheMs = start - start % MILLISECOND;
  for (const int32_t offset : {0, 5, -30, 3600, 86400 * 365, 2147483647, -2147483647 - 1}) {
    fakeclock::Reset();
    fakeclock::Freeze(start);
    EXPECT_TRUE(SetPcClockByOffset(offset)) << offset;
    EXPECT_EQ(fakeclock::SetCalls(), 1) << offset;
    EXPECT_EQ(fakeclock::Now(), startToTheMs + int64_t{offset} * TICKS_PER_SECOND) << offset;
    EXPECT_EQ(fakeclock::LastSet().wMilliseconds, 123) << offset;
  }
}

TEST_F(SetPcClockByOffsetTest, ReadsTheClockAtTheMomentOfTheCall)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA + 1000 * TICKS_PER_SECOND);
  const int32_t measuredAt = GetPcUnixTime();
  fakeclock::Advance(7 * TICKS_PER_SECOND);  // the user waits before pressing Adjust
  ASSERT_TRUE(SetPcClockByOffset(10));
  EXPECT_EQ(GetPcUnixTime(), measuredAt + 17);
}

TEST_F(SetPcClockByOffsetTest, FailedConversionSetsNothing)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA);
  fakeclock::FailConversion(true);
  EXPECT_FALSE(SetPcClockByOffset(5));
  EXPECT_EQ(fakeclock::SetCalls(), 0);
  EXPECT_EQ(fakeclock::Now(), FILETIME_UNIX_EPOCH_DELTA);
}

TEST_F(SetPcClockByOffsetTest, FailedSettingReportsFailureAndLeavesTheClock)
{
  fakeclock::Freeze(FILETIME_UNIX_EPOCH_DELTA);
  fakeclock::FailSetting(true);
  EXPECT_FALSE(SetPcClockByOffset(5));
  EXPECT_EQ(fakeclock::SetCalls(), 1);
  EXPECT_EQ(fakeclock::Now(), FILETIME_UNIX_EPOCH_DELTA);
}

}  // namespace
