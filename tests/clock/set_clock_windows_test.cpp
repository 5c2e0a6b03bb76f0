// Windows: which clock the program reads, and what it hands SetSystemTime,
// with KERNEL32's clock calls in this process pointed at substitutes (Wine's
// own SetSystemTime changes no clock and would tell nothing). Run twice by
// ctest: with GetSystemTimePreciseAsFileTime exported, as from Windows 8 on,
// and missing, as before; KELVOR_PRECISE_EXPORT says which.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clock/clock.h"
#include "hooked_clock.h"
#include "systemtime_fields.h"

namespace {

using hookedclock::PreciseExport;

PreciseExport ExportUnderTest()
{
  const char* value = std::getenv("KELVOR_PRECISE_EXPORT");
  return value != nullptr && std::strcmp(value, "missing") == 0 ? PreciseExport::Missing
                                                                 : PreciseExport::Exported;
}

constexpr int64_t SECOND = TICKS_PER_SECOND;
constexpr int64_t MS = TICKS_PER_MS;
// 2024-01-01 00:00:00 UTC, a Monday.
constexpr int64_t X = FILETIME_UNIX_EPOCH_DELTA + 1704067200LL * SECOND;

class WindowsClockTest : public testing::Test {
protected:
  void SetUp() override { hookedclock::Install(ExportUnderTest()); }
  void TearDown() override { hookedclock::FollowReal(); }
};

TEST_F(WindowsClockTest, ReadsThePreciseClockWhereKernel32ExportsIt)
{
  hookedclock::FreezeCoarse(X + 156250);  // a timer tick's reading
  hookedclock::FreezePrecise(X + 123456);
  const bool exported = ExportUnderTest() == PreciseExport::Exported;
  EXPECT_EQ(GetPcFileTime(), exported ? X + 123456 : X + 156250);

  // Looked up in KERNEL32, and once: not again at later readings.
  ASSERT_GE(hookedclock::PreciseLookups(), 1) << "GetSystemTimePreciseAsFileTime never looked up";
  EXPECT_EQ(hookedclock::LastLookupModule(), GetModuleHandleA("kernel32.dll"));
  const int lookups = hookedclock::PreciseLookups();
  for (int reading = 0; reading < 5; ++reading)
    GetPcUnixTime();
  EXPECT_EQ(hookedclock::PreciseLookups(), lookups);
}

TEST_F(WindowsClockTest, TheRealKernel32UnderWineExportsThePreciseClock)
{
  // What the program finds there by itself, beside the substitutes.
  EXPECT_TRUE(hookedclock::RealKernel32ExportsPrecise());
}

struct StepCase {
  const char* what;
  int64_t reading;
  int64_t offsetTicks;
  // Year, month, day of the week, day, hour, minute, second, milliseconds.
  SYSTEMTIME expected;
};

const StepCase STEP_CASES[] = {
    {"no offset: the reading to the millisecond", X + 1234567, 0, {2024, 1, 1, 1, 0, 0, 0, 123}},
    {"no offset, rounded up", X + 1235000, 0, {2024, 1, 1, 1, 0, 0, 0, 124}},
    {"a fraction of a second behind", X + 1234567, 4000000, {2024, 1, 1, 1, 0, 0, 0, 523}},
    {"fractional, 5.4 s behind", X, 54000000, {2024, 1, 1, 1, 0, 0, 5, 400}},
    {"negative, 2.45 s ahead", X + 3 * SECOND, -24500000, {2024, 1, 1, 1, 0, 0, 0, 550}},
    {"half a millisecond rounds up", X + 10 * MS, MS / 2, {2024, 1, 1, 1, 0, 0, 0, 11}},
    {"a tick less rounds down", X + 10 * MS, MS / 2 - 1, {2024, 1, 1, 1, 0, 0, 0, 10}},
    {"across a second", X + 999 * MS, 7 * MS, {2024, 1, 1, 1, 0, 0, 1, 6}},
    {"across a minute", X + 59 * SECOND + 800 * MS, 300 * MS, {2024, 1, 1, 1, 0, 1, 0, 100}},
    {"back across a day and a year", X + 200 * MS, -700 * MS, {2023, 12, 0, 31, 23, 59, 59, 500}},
    {"rounding alone crosses the day", X - 1, 0, {2024, 1, 1, 1, 0, 0, 0, 0}},
    {"a day ahead", X + 5 * SECOND, 86400 * SECOND + 250 * MS, {2024, 1, 2, 2, 0, 0, 5, 250}},
};

TEST_F(WindowsClockTest, HandsSetSystemTimeTheReadingPlusTheOffsetToTheNearestMillisecond)
{
  for (const StepCase& c : STEP_CASES) {
    hookedclock::Freeze(c.reading);
    const int calls = hookedclock::SetCalls();
    EXPECT_TRUE(SetPcClockByOffset(c.offsetTicks)) << c.what;
    ASSERT_EQ(hookedclock::SetCalls(), calls + 1) << c.what;
    EXPECT_EQ(hookedclock::LastSet(), c.expected) << c.what;
  }
}

// Past the top of the tick range there is no time to set: wrapped, the
// step would round back to one in the year 30828, which FileTimeToSystemTime
// takes.
TEST_F(WindowsClockTest, AStepPastTheTopOfTheRangeSetsNothing)
{
  for (const int64_t offset : {int64_t{1}, SECOND}) {
    hookedclock::Freeze(INT64_MAX);
    const int calls = hookedclock::SetCalls();
    EXPECT_FALSE(SetPcClockByOffset(offset)) << offset << " ticks past the top: the clock was set";
    EXPECT_EQ(hookedclock::SetCalls(), calls) << offset;
  }
}

TEST_F(WindowsClockTest, ASettingThatFailsIsReported)
{
  hookedclock::Freeze(X);
  hookedclock::FailSetting(true);
  EXPECT_FALSE(SetPcClockByOffset(5 * SECOND));
}

}  // namespace
