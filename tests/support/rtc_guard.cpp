// Keeps the hardware clock out of reach, loaded with LD_PRELOAD: every open
// of /dev/rtc* or /dev/misc/rtc* through the C library fails with EACCES
// before it reaches the kernel, so that a service that writes the hardware
// clock after setting the time (as systemd-timedated does) only logs that
// it could not. With KELVOR_RTC_LOG naming a file, each refused path is
// appended to it, a line each: the proof that the service tried.

// Defined here, so not the fortified inline wrappers of <fcntl.h>.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsRtc(const char* path)
{
  return path != nullptr && (std::strncmp(path, "/dev/rtc", 8) == 0 || std::strncmp(path, "/dev/misc/rtc", 13) == 0);
}

int Refuse(const char* path)
{
  if (const char* log = std::getenv("KELVOR_RTC_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%s\n", path);
      std::fclose(file);
    }
  }
  errno = EACCES;
  return -1;
}

// The mode argument is there only when the flags ask for it.
mode_t ModeOf(int flags, va_list args)
{
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

template <typename Function>
Function Next(const char* name)
{
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FortifiedOpenFunction = int (*)(const char*, int);
using FortifiedOpenAtFunction = int (*)(int, const char*, int);

}  // namespace

#define GUARD_OPEN(name)                                                     \
  extern "C" int name(const char* path, int flags, ...)                      \
  {                                                                          \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    const mode_t mode = ModeOf(flags, args);                                 \
    va_end(args);                                                            \
    if (IsRtc(path))                                                         \
      return Refuse(path);                                                   \
    static const auto next = Next<OpenFunction>(#name);                      \
    return next(path, flags, mode);                                          \
  }
#define GUARD_OPENAT(name)                                                   \
  extern "C" int name(int dir, const char* path, int flags, ...)             \
  {                                                                          \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    const mode_t mode = ModeOf(flags, args);                                 \
    va_end(args);                                                            \
    if (IsRtc(path))                                                         \
      return Refuse(path);                                                   \
    static const auto next = Next<OpenAtFunction>(#name);                    \
    return next(dir, path, flags, mode);                                     \
  }
// What _FORTIFY_SOURCE builds call in place of the above.
#define GUARD_FORTIFIED_OPEN(name)                                           \
  extern "C" int name(const char* path, int flags)                           \
  {                                                                          \
    if (IsRtc(path))                                                         \
      return Refuse(path);                                                   \
    static const auto next = Next<FortifiedOpenFunction>(#name);             \
    return next(path, flags);                                                \
  }
#define GUARD_FORTIFIED_OPENAT(name)                                         \
  extern "C" int name(int dir, const char* path, int flags)                  \
  {                                                                          \
    if (IsRtc(path))                                                         \
      return Refuse(path);                                                   \
    static const auto next = Next<FortifiedOpenAtFunction>(#name);           \
    return next(dir, path, flags);                                           \
  }

GUARD_OPEN(open)
GUARD_OPEN(open64)
GUARD_OPENAT(openat)
GUARD_OPENAT(openat64)
GUARD_FORTIFIED_OPEN(__open_2)
GUARD_FORTIFIED_OPEN(__open64_2)
GUARD_FORTIFIED_OPENAT(__openat_2)
GUARD_FORTIFIED_OPENAT(__openat64_2)
