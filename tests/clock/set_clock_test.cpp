// Moving the clock by an offset, through a substitute for the platform's
// clock calls: the reading is fresh, the move exact, and each failing step
// reports failure.

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "fake_sysclock.h"

namespace {

class SetPcClockByOffsetTest : public ::testing::Test {
protected:
  void SetUp() override { g_fakeClock = FakeSysClock{}; }
};

TEST_F(SetPcClockByOffsetTest, MovesTheFreshReadingByExactlyTheOffset)
{
  struct Case {
    int64_t now;
    int32_t offset;
  };
  const int64_t start = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * TICKS_PER_SECOND + 1234567;
  const Case cases[] = {
      {start, 0},      {start, 5},           {start, -30},
      {start, 3600},   {start, 2147483647},  {start, -2147483647 - 1},
      // Low half near its top: the move carries into the high half.
      {0x01DA3C40FFFFFFF0LL, 1},
  };
  for (const Case& c : cases) {
    g_fakeClock = FakeSysClock{};
    g_fakeClock.nowTicks = c.now;
    EXPECT_TRUE(SetPcClockByOffset(c.offset)) << c.offset;
    ASSERT_EQ(g_fakeClock.readings, 1) << c.offset;
    ASSERT_EQ(g_fakeClock.converted.size(), 1u) << c.offset;
    // The fraction of the second is carried over unchanged.
    EXPECT_EQ(g_fakeClock.converted[0], c.now + int64_t{c.offset} * TICKS_PER_SECOND) << c.offset;
    ASSERT_EQ(g_fakeClock.set.size(), 1u) << c.offset;
    EXPECT_EQ(g_fakeClock.set[0].wYear, g_fakeClock.calendar.wYear) << c.offset;
    EXPECT_EQ(g_fakeClock.set[0].wHour, g_fakeClock.calendar.wHour) << c.offset;
  }
}

TEST_F(SetPcClockByOffsetTest, ReadsTheClockAtTheMomentOfTheCall)
{
  g_fakeClock.nowTicks = FILETIME_UNIX_EPOCH_DELTA;
  g_fakeClock.ticksPerReading = 7 * TICKS_PER_SECOND;
  GetPcUnixTime();  // the reading at which an offset was measured
  ASSERT_TRUE(SetPcClockByOffset(10));
  EXPECT_EQ(g_fakeClock.converted.at(0), FILETIME_UNIX_EPOCH_DELTA + 17 * TICKS_PER_SECOND);
}

TEST_F(SetPcClockByOffsetTest, FailedConversionSetsNothing)
{
  g_fakeClock.nowTicks = FILETIME_UNIX_EPOCH_DELTA;
  g_fakeClock.conversionFails = true;
  EXPECT_FALSE(SetPcClockByOffset(5));
  EXPECT_TRUE(g_fakeClock.set.empty());
}

TEST_F(SetPcClockByOffsetTest, FailedSettingReportsFailure)
{
  g_fakeClock.nowTicks = FILETIME_UNIX_EPOCH_DELTA;
  g_fakeClock.settingFails = true;
  EXPECT_FALSE(SetPcClockByOffset(5));
  EXPECT_EQ(g_fakeClock.set.size(), 1u);
}

}  // namespace
