// The platform's tick-to-calendar conversion as the clock-setting path relies
// on it: UTC fields to the millisecond, no time zone, failure past 2^63. On
// Linux that is posix/sysclock.cpp; under Wine, the real call.

#include <gtest/gtest.h>

#include <windows.h>

#include "clock/clock.h"
#include "systemtime_fields.h"

namespace {

struct CalendarCase {
  int64_t ticks;
  SYSTEMTIME expected;  // year, month, day of week, day, hour, minute, second, ms
};

const CalendarCase CALENDAR_CASES[] = {
    {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
    {FILETIME_UNIX_EPOCH_DELTA, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {FILETIME_UNIX_EPOCH_DELTA + 951827696LL * TICKS_PER_SECOND + 7899999, {2000, 2, 2, 29, 12, 34, 56, 789}},
    {FILETIME_UNIX_EPOCH_DELTA + 2147483647LL * TICKS_PER_SECOND + 9999999, {2038, 1, 2, 19, 3, 14, 7, 999}},
    {FILETIME_UNIX_EPOCH_DELTA + 4102444800LL * TICKS_PER_SECOND, {2100, 1, 5, 1, 0, 0, 0, 0}},
};

TEST(FileTimeToSystemTime, GivesUtcFieldsToTheMillisecond)
{
  for (const CalendarCase& c : CALENDAR_CASES) {
    const uint64_t ticks = static_cast<uint64_t>(c.ticks);
    const FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME t{};
    ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &t)) << c.ticks;
    EXPECT_EQ(t, c.expected) << c.ticks;
  }
}

TEST(FileTimeToSystemTime, FailsWithoutACalendarForm)
{
  const FILETIME tooLate{0, 0x80000000u};
  SYSTEMTIME t{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &t));
}

}  // namespace
