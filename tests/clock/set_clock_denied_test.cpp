// The real clock-setting path in a process without the right to change the
// time: it must report failure and leave the clock where it was.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "clock/clock.h"
#include "no_time_right.h"

namespace {

TEST(SetPcClockByOffset, WithoutTheRightFailsAndLeavesTheClock)
{
  if (WhyClockCannotBeSet().empty())
    GTEST_SKIP() << "this process may set the clock; run it without CAP_SYS_TIME "
                    "(e.g. setpriv --bounding-set -sys_time) or as an unprivileged user";
#ifndef _WIN32
  // Refused, the Linux stand-in asks the system bus's timedated instead,
  // which must never be the machine's own here: this one leads nowhere.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelvor-test-no-system-bus", 1);
#endif
  for (const int64_t offset : {3600 * TICKS_PER_SECOND, -3600 * TICKS_PER_SECOND, TICKS_PER_SECOND}) {
    // The clock may move on only as far as the call took, which a loaded
    // machine can stretch: measured on the monotonic clock, plus the reading's
    // whole second and a second's margin.
    const auto started = std::chrono::steady_clock::now();
    const int32_t before = GetPcUnixTime();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetPcClockByOffset(offset)) << offset;
    const std::string said = testing::internal::GetCapturedStderr();
#ifndef _WIN32
    EXPECT_EQ(said, "kelvor: the clock was not set: no system bus to reach systemd-timedated "
                    "(No such file or directory)\n");
#else
    EXPECT_EQ(said, "");
#endif
    const int32_t after = GetPcUnixTime();
    const auto took = std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GE(after, before) << offset;
    EXPECT_LE(after - before, took.count() + 2) << offset << ", the call took " << took.count() << " s";
  }
}

}  // namespace
