// The Linux stand-in's SetTimer while the wall clock is stepped: the dialog
// runs its modal loop under an X server while another thread steps the time
// that gettimeofday gives this process (the machine's clock is never set;
// this program's gettimeofday takes the place of the C library's for FLTK
// too). WM_TIMER must keep coming once per period of monotonic time: a step
// forward must not fire the timer early or twice, a step back must not hold
// it. Prints when each tick came; exits 1 on a fault.

#include <windows.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "resource.h"

namespace {

std::atomic<int64_t> wallShiftUs{0};

constexpr UINT PERIOD_MS = 400;
constexpr int TICKS = 12;
// The wall clock's steps, made halfway between two ticks: after tick 2,
// 10 s forward; after tick 5, 20 s back; after tick 8, 0.25 s back.
struct Step {
  int afterTick;
  int64_t us;
};
constexpr Step STEPS[] = {{2, 10000000}, {5, -20000000}, {8, -250000}};

int64_t MonotonicUs()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::vector<int64_t> tickTimes;
std::vector<std::thread> steppers;
bool replaced = false;

INT_PTR CALLBACK PacingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
  switch (message) {
  case WM_INITDIALOG:
    // A first timer replaced at once by one of the same identifier.
    SetTimer(dialog, 1, 50, nullptr);
    replaced = SetTimer(dialog, 1, PERIOD_MS, nullptr) == 1;
    tickTimes.push_back(MonotonicUs());
    return 1;
  case WM_TIMER:
    if (wParam != 1)
      return 1;
    tickTimes.push_back(MonotonicUs());
    for (const Step& step : STEPS)
      if (static_cast<int>(tickTimes.size()) - 1 == step.afterTick)
        steppers.emplace_back([us = step.us] {
          std::this_thread::sleep_for(std::chrono::milliseconds(PERIOD_MS / 2));
          wallShiftUs.fetch_add(us, std::memory_order_relaxed);
        });
    if (static_cast<int>(tickTimes.size()) > TICKS) {
      KillTimer(dialog, 1);
      EndDialog(dialog, 1);
    }
    return 1;
  default:
    return 0;
  }
}

}  // namespace

// The wall clock as FLTK sees it: the real one, shifted by the steps so far.
extern "C" int gettimeofday(struct timeval* tv, void*)
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t us = int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000 + wallShiftUs.load(std::memory_order_relaxed);
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

int main()
{
  const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, PacingDlgProc, 0);
  for (std::thread& stepper : steppers)
    stepper.join();
  bool ok = result == 1 && replaced;
  if (!ok)
    std::printf("FAIL: the dialog returned %ld, the timer was %sreplaced\n", static_cast<long>(result),
                replaced ? "" : "not ");
  // Each tick is due a whole number of periods after the timer was set. A
  // timerfd never fires early; a late wake of a loaded machine is allowed
  // for, far short of the whole period that a held timer loses.
  const int64_t periodUs = PERIOD_MS * 1000;
  std::printf("WM_TIMER after the timer was set (ms), period %u, wall clock stepped +10 s, -20 s, -0.25 s:",
              PERIOD_MS);
  for (size_t i = 1; i < tickTimes.size(); ++i) {
    const int64_t lateUs = tickTimes[i] - tickTimes[0] - static_cast<int64_t>(i) * periodUs;
    std::printf(" %.1f", (tickTimes[i] - tickTimes[0]) / 1000.0);
    if (lateUs < -1000 || lateUs > 250000)
      ok = false;
  }
  std::printf("\n%s\n", ok ? "passed" : "FAIL: a tick came off its period (early, doubled or held)");
  return ok ? 0 : 1;
}
