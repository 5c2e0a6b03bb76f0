// Tick arithmetic of the system clock: ticks since 1601 to Unix seconds,
// a tick count moved by an offset to the millisecond, and the wait to the
// next second.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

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

struct StepCase {
  const char* what;
  int64_t ticks;
  int64_t offsetTicks;
  std::optional<int64_t> expected;  // none: no time to set the clock to
};

constexpr int64_t MS = SECOND / 1000;
constexpr int64_t X = EPOCH + 1704067200LL * SECOND;  // 2024-01-01 00:00:00

const StepCase STEP_CASES[] = {
    {"zero leaves a whole millisecond", X + 123 * MS, 0, X + 123 * MS},
    {"zero rounds the reading to the nearest millisecond", X + 1234567, 0, X + 123 * MS},
    {"whole seconds keep the reading's millisecond", X + 1234567, 5 * SECOND, X + 5 * SECOND + 123 * MS},
    {"minus one second", EPOCH + 5 * SECOND, -SECOND, EPOCH + 4 * SECOND},
    {"a sub-second step", X, 4 * SECOND + 998765, X + 4 * SECOND + 100 * MS},
    {"a negative sub-second step", X + 500 * MS, -(2 * SECOND + 4501000), X - 2 * SECOND + 50 * MS},
    {"half a millisecond rounds up", X, MS / 2, X + MS},
    {"just under half rounds down", X, MS / 2 - 1, X},
    {"negative half a millisecond rounds up, to the reading", X, -MS / 2, X},
    {"just over negative half rounds down", X, -MS / 2 - 1, X - MS},
    {"across a second", X + 999 * MS, 1 * MS, X + SECOND},
    {"back across a day", X + 300 * MS, -400 * MS, X - 100 * MS},
    // Low half below one second's ticks: the sum borrows from the high half.
    {"borrow from the high half", 0x0000000100000A90LL, -SECOND, 0x0000000100000A90LL - SECOND},
    {"carry into the high half", 0x00000000FFFFE380LL, SECOND, 0x00000000FFFFE380LL + SECOND},
    {"largest whole-second offset", EPOCH, 2147483647LL * SECOND, EPOCH + 21474836470000000LL},
    {"most negative whole-second offset", EPOCH, -2147483648LL * SECOND, EPOCH - 21474836480000000LL},
    // Before 1601 the remainder is negative: the nearest millisecond still,
    // halves up, not toward 1601.
    {"half a millisecond before 1601 rounds up, to 1601", 0, -MS / 2, 0},
    {"just over half before 1601 rounds down", 0, -MS / 2 - 1, -MS},
    {"2.7 ms before 1601 goes to 3 ms before", 0, -27000, -3 * MS},
    {"2.3 ms before 1601 goes to 2 ms before", 0, -23000, -2 * MS},
    // Past either end of the signed range there is no time to set.
    {"a tick past the top", INT64_MAX, 1, std::nullopt},
    {"the top itself rounds up past it", INT64_MAX, 0, std::nullopt},
    {"near the top rounds down, within it", INT64_MAX, -1000, INT64_MAX - 5807},
    {"the largest step from the top", INT64_MAX, INT64_MAX, std::nullopt},
    {"a tick past the bottom", INT64_MIN, -1, std::nullopt},
    {"the bottom itself rounds down past it", INT64_MIN, 0, std::nullopt},
    {"near the bottom rounds up, within it", INT64_MIN, 1000, INT64_MIN + 5808},
    {"the most negative step from the bottom", INT64_MIN, INT64_MIN, std::nullopt},
};

TEST(FileTimeStepByOffset, Table)
{
  for (const StepCase& c : STEP_CASES)
    EXPECT_EQ(FileTimeStepByOffset(c.ticks, c.offsetTicks), c.expected) << c.what;
}

struct ToNextSecondCase {
  const char* what;
  int64_t ticks;
  uint32_t ms;
};

const ToNextSecondCase TO_NEXT_SECOND_CASES[] = {
    {"x.000: a whole second ahead", X, 1000},
    {"x.000 and one tick", X + 1, 1000},
    {"x.001", X + MS, 999},
    {"x.500", X + 500 * MS, 500},
    {"x.999", X + 999 * MS, 1},
    {"x.9995 rounds up, never short", X + 999 * MS + MS / 2, 1},
    {"the last tick of the second", X + SECOND - 1, 1},
    {"the epoch itself", EPOCH, 1000},
    {"before the epoch the next second still lies ahead", EPOCH - SECOND / 4, 250},
    {"the first tick of 1601", 0, 1000},
    {"before 1601", -3 * MS, 3},
};

TEST(FileTimeMsToNextSecond, Table)
{
  for (const ToNextSecondCase& c : TO_NEXT_SECOND_CASES)
    EXPECT_EQ(FileTimeMsToNextSecond(c.ticks), c.ms) << c.what;
}

TEST(FileTimeMsToNextSecond, LandsInTheFirstMillisecondOfTheNextSecond)
{
  // Readings over two seconds, 0.7 ms apart: the delay from each ends in the
  // first millisecond of the second after the reading's, the one shown next.
  for (int64_t ticks = X - SECOND; ticks < X + SECOND; ticks += 7000) {
    const int64_t nextStart = ticks < X ? X : X + SECOND;
    const int64_t due = ticks + int64_t{FileTimeMsToNextSecond(ticks)} * MS;
    EXPECT_GE(due, nextStart) << ticks - X;
    EXPECT_LT(due, nextStart + MS) << ticks - X;
    EXPECT_EQ(FileTimeToUnixSeconds(due), FileTimeToUnixSeconds(ticks) + 1) << ticks - X;
  }
}

TEST(GetPcUnixTime, FollowsTheSystemClock)
{
  // The C++ library's own reading of the clock, independent of the
  // program's, brackets both the tick count and the seconds. On Windows the
  // library may read the precise clock, which the program's runs up to a
  // timer tick behind; Linux and Wine read one clock to the microsecond.
#ifdef _WIN32
  constexpr int64_t MAY_LAG = 16 * SECOND / 1000;
#else
  constexpr int64_t MAY_LAG = 0;
#endif
  using std::chrono::system_clock;
  const auto ticksOf = [](system_clock::time_point at) {
    return EPOCH + std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() / 100;
  };
  const int64_t before = ticksOf(system_clock::now());
  const int64_t ticks = GetPcFileTime();
  const int32_t reading = GetPcUnixTime();
  const int64_t after = ticksOf(system_clock::now());
  EXPECT_GE(ticks, before - MAY_LAG) << (before - ticks) / 10000 << " ms behind the library's clock";
  EXPECT_LE(ticks, after) << (ticks - after) / 10000 << " ms ahead of the library's clock";
  EXPECT_GE(reading, (before - MAY_LAG - EPOCH) / SECOND);
  EXPECT_LE(reading, (after - EPOCH) / SECOND);
  EXPECT_GT(reading, 1700000000);  // some time after November 2023
}

}  // namespace
