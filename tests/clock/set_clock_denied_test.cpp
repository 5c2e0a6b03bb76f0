// The real clock-setting path in a process without the right to change the
// time: it must report failure and leave the clock where it was.

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "no_time_right.h"

namespace {

TEST(SetPcClockByOffset, WithoutTheRightFailsAndLeavesTheClock)
{
  if (WhyClockCannotBeSet().empty())
    GTEST_SKIP() << "this process may set the clock; run it without CAP_SYS_TIME "
                    "(e.g. setpriv --bounding-set -sys_time) or as an unprivileged user";
  for (const int32_t offset : {3600, -3600, 1}) {
    const int32_t before = GetPcUnixTime();
    EXPECT_FALSE(SetPcClockByOffset(offset)) << offset;
    const int32_t after = GetPcUnixTime();
    EXPECT_GE(after, before) << offset;
    EXPECT_LE(after - before, 2) << offset;
  }
}

}  // namespace
