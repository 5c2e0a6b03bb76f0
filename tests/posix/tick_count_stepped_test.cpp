// The exchange's slots over the Linux stand-in's GetTickCount, against a
// silent fake on loopback, while the process's wall clock is stepped again
// and again during the wait: the wait still lasts its half second. Run under
// the settable clock (LD_PRELOAD), which moves this process's clock alone.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "fake_sntp.h"
#include "net/sntp.h"
#include "net_test_support.h"

namespace {

// Steps this process's wall clock by `seconds`.
void StepClock(int seconds)
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += seconds;
  clock_settime(CLOCK_REALTIME, &now);
}

TEST(TickCount, ExchangeWaitsOutItsSlotsWhileTheClockIsStepped)
{
  // Never a real setting call: without the settable clock, nothing is stepped.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "kelvor_settable_clock"), nullptr)
      << "not run under the settable clock (LD_PRELOAD), which this test steps";
  for (const int stepSeconds : {3600, -3600}) {
    const std::string name = "stepped by " + std::to_string(stepSeconds) + " s every 30 ms";
    FakeSntpServer server("127.0.0.1", 0);
    ASSERT_TRUE(server.ok()) << "cannot bind a UDP port on 127.0.0.1";
    FakeReply silent;
    silent.silent = true;
    server.SetReply(silent);
    g_ntpServerPort = server.port();

    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::thread stepper([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        StepClock(stepSeconds);
        ++steps;
      }
    });
    const int stepsBefore = steps;
    const Stopwatch watch;
    const int32_t got = QueryNtpServer("127.0.0.1");
    const long long elapsed = watch.ElapsedMs();
    const int stepsDuring = steps - stepsBefore;
    done = true;
    stepper.join();
    StepClock(-stepSeconds * steps);
    g_ntpServerPort = NTP_PORT;

    EXPECT_EQ(got, 0) << name;
    EXPECT_EQ(server.requestsSeen(), 1) << name;
    EXPECT_GT(stepsDuring, 0) << name << ": no step fell in the wait, so it shows nothing";
    EXPECT_GE(elapsed, 400) << name << ": the wait ended early, its slots timed on the stepped clock";
    EXPECT_LE(elapsed, 2000) << name;
  }
}

}  // namespace
