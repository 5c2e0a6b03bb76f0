// A realtime clock of one process's own, loaded with LD_PRELOAD: setting the
// clock (clock_settime, settimeofday) moves only this process's idea of it,
// and every realtime reading (clock_gettime, gettimeofday, time) follows the
// move. The machine's clock is never set: no setting call reaches the kernel.
// With KELVOR_CLOCK_LOG naming a file, each setting appends the process's new
// lead over the real clock to it, in nanoseconds, a line each.

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;

// This process's clock minus the real one.
std::atomic<int64_t> leadNs{0};

bool IsRealtime(clockid_t id)
{
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM || id == CLOCK_TAI;
}

// The kernel's clocks, read past the C library (whose entry points are the
// ones replaced here).
int RealClock(clockid_t id, timespec* ts)
{
  return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}

int64_t RealNowNs()
{
  timespec now;
  RealClock(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * NS_PER_SECOND + now.tv_nsec;
}

timespec Shifted(const timespec& ts)
{
  const int64_t ns = int64_t{ts.tv_sec} * NS_PER_SECOND + ts.tv_nsec + leadNs.load();
  int64_t seconds = ns / NS_PER_SECOND, rest = ns % NS_PER_SECOND;
  if (rest < 0) {
    rest += NS_PER_SECOND;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

int SetTo(int64_t targetNs)
{
  const int64_t lead = targetNs - RealNowNs();
  leadNs = lead;
  if (const char* log = std::getenv("KELVOR_CLOCK_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%lld\n", static_cast<long long>(lead));
      std::fclose(file);
    }
  }
  return 0;
}

}  // namespace

// Found with dlsym by programs that may set the clock only when this stands
// in for the real one.
extern "C" const int kelvor_settable_clock = 1;

extern "C" int clock_gettime(clockid_t id, timespec* ts) noexcept
{
  const int result = RealClock(id, ts);
  if (result == 0 && IsRealtime(id))
    *ts = Shifted(*ts);
  return result;
}

extern "C" int clock_settime(clockid_t id, const timespec* ts) noexcept
{
  // Only CLOCK_REALTIME can be set, and only to a whole time of day.
  if (id != CLOCK_REALTIME || ts->tv_nsec < 0 || ts->tv_nsec >= NS_PER_SECOND || ts->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  return SetTo(int64_t{ts->tv_sec} * NS_PER_SECOND + ts->tv_nsec);
}

extern "C" int gettimeofday(timeval* tv, void*) noexcept
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}

extern "C" int settimeofday(const timeval* tv, const struct timezone*) noexcept
{
  if (tv == nullptr)
    return 0;
  if (tv->tv_usec < 0 || tv->tv_usec >= 1000000 || tv->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  return SetTo(int64_t{tv->tv_sec} * NS_PER_SECOND + int64_t{tv->tv_usec} * 1000);
}

extern "C" time_t time(time_t* out) noexcept
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr)
    *out = now.tv_sec;
  return now.tv_sec;
}
