// A settable realtime clock, loaded with LD_PRELOAD: setting the clock
// (clock_settime, settimeofday) moves a lead over the real clock, and every
// realtime reading (clock_gettime, gettimeofday, time) follows the move. The
// machine's clock is never set: no setting call reaches the kernel.
// By default the lead is the process's own. With KELVOR_CLOCK_SHARED naming a
// file, the lead is the file's first 8 bytes (a native int64_t, in ns),
// mapped into every process that loads this with that file, so that what one
// sets the others read. Then only a process with KELVOR_CLOCK_SETTER=1 may
// set it (it needs the file writable); every other one is refused with EPERM,
// as the kernel refuses a process without the right.
// With KELVOR_CLOCK_LOG naming a file, each setting appends the new lead over
// the real clock to it, in nanoseconds, a line each.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;

// This process's clock minus the real one, where the lead is its own.
int64_t ownLeadNs = 0;

struct Lead {
  int64_t* ns;
  bool maySet;
};

// The shared file mapped, or a process's own lead; a shared file that cannot
// be mapped ends the process, since its clock would silently be the real one.
Lead OpenLead()
{
  const char* path = std::getenv("KELVOR_CLOCK_SHARED");
  if (path == nullptr || *path == '\0')
    return {&ownLeadNs, true};
  const char* setter = std::getenv("KELVOR_CLOCK_SETTER");
  const bool maySet = setter != nullptr && std::strcmp(setter, "1") == 0;
  const int fd = open(path, (maySet ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat status;
  void* map = MAP_FAILED;
  if (fd >= 0 && fstat(fd, &status) == 0) {
    if (status.st_size >= static_cast<off_t>(sizeof(int64_t)))
      map = mmap(nullptr, sizeof(int64_t), maySet ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    else
      errno = EINVAL;
  }
  const int error = errno;
  if (fd >= 0)
    close(fd);
  if (map == MAP_FAILED) {
    std::fprintf(stderr, "settable_clock: cannot map the first 8 bytes of KELVOR_CLOCK_SHARED=%s: %s\n", path,
                 std::strerror(error));
    _exit(127);
  }
  return {static_cast<int64_t*>(map), maySet};
}

const Lead& TheLead()
{
  static const Lead lead = OpenLead();
  return lead;
}

int64_t LeadNs()
{
  return std::atomic_ref<int64_t>(*TheLead().ns).load();
}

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
  const int64_t ns = int64_t{ts.tv_sec} * NS_PER_SECOND + ts.tv_nsec + LeadNs();
  int64_t seconds = ns / NS_PER_SECOND, rest = ns % NS_PER_SECOND;
  if (rest < 0) {
    rest += NS_PER_SECOND;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

int SetTo(int64_t targetNs)
{
  const Lead& lead = TheLead();
  if (!lead.maySet) {
    errno = EPERM;
    return -1;
  }
  const int64_t newLead = targetNs - RealNowNs();
  std::atomic_ref<int64_t>(*lead.ns).store(newLead);
  if (const char* log = std::getenv("KELVOR_CLOCK_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%lld\n", static_cast<long long>(newLead));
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
