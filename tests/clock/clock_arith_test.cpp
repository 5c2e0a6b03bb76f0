// Tick arithmetic of the system clock: ticks since 1601 to Unix seconds, and
// whole seconds added to a tick count.

#include <gtest/gtest.h>

#include "clock/clock.h"

namespace {

constexpr int64_t EPOCH = FILETIME_UNIX_EPOCH_DELTA;
constexpr int64_t SECOND = TICKS_PER_SECOND;

struct ToUnixCase {
  const char* what;
  int64_t ticks;
  int32_t unixSeconds;
};

const ToUnixCase TO_UNIX_CASES[] = {
    {"epoch", EPOCH, 0},
    {"last tick of the first second", EPOCH + 9999999, 0},
    {"one second", EPOCH + SECOND, 1},
    {"a tick before the epoch truncates toward zero", EPOCH - 1, 0},
    {"one second before the epoch", EPOCH - SECOND, -1},
    {"a tick more before the epoch", EPOCH - SECOND - 1, -1},
    {"2038-01-19 03:14:07", EPOCH + 2147483647LL * SECOND, 2147483647},
    {"one second later wraps", EPOCH + 2147483648LL * SECOND, -2147483647 - 1},
    {"2^32 seconds after the epoch", EPOCH + 4294967296LL * SECOND, 0},
    {"2001-09-09 01:46:40.5", EPOCH + 1000000000LL * SECOND + SECOND / 2, 1000000000},
};

TEST(FileTimeToUnixSeconds, Table)
{
  for (const ToUnixCase& c : TO_UNIX_CASES)
    EXPECT_EQ(FileTimeToUnixSeconds(c.ticks), c.unixSeconds) << c.what;
}

TEST(FileTimeToUnixSeconds, EpochConstantIs134774Days)
{
  EXPECT_EQ(FILETIME_UNIX_EPOCH_DELTA, 134774LL * 86400 * SECOND);
  EXPECT_EQ(FILETIME_UNIX_EPOCH_DELTA, 0x019DB1DED53E8000LL);
}

struct AddCase {
  const char* what;
  int64_t ticks;
  int32_t seconds;
  int64_t expected;
};

const AddCase ADD_CASES[] = {
    {"zero leaves the ticks", EPOCH + 12345, 0, EPOCH + 12345},
    {"minus one", EPOCH + 5 * SECOND, -1, EPOCH + 4 * SECOND},
    // Low half below one second's ticks: the subtraction borrows from the high half.
    {"borrow from the high half", 0x0000000100000005LL, -1, 0x0000000100000005LL - SECOND},
    {"carry into the high half", 0x00000000FFFFFFF0LL, 1, 0x00000000FFFFFFF0LL + SECOND},
    {"largest positive", EPOCH, 2147483647, EPOCH + 21474836470000000LL},
    {"largest negative", EPOCH, -2147483647 - 1, EPOCH - 21474836480000000LL},
};

TEST(FileTimeAddSeconds, Table)
{
  for (const AddCase& c : ADD_CASES)
    EXPECT_EQ(FileTimeAddSeconds(c.ticks, c.seconds), c.expected) << c.what;
}

TEST(GetPcUnixTime, FollowsTheSystemClock)
{
  // The platform's own reading, converted, brackets the function's result.
  const int32_t before = FileTimeToUnixSeconds(GetPcFileTime());
  const int32_t reading = GetPcUnixTime();
  const int32_t after = FileTimeToUnixSeconds(GetPcFileTime());
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
  EXPECT_GT(reading, 1700000000);  // some time after November 2023
}

}  // namespace
