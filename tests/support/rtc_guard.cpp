// Keeps the hardware clock out of reach, loaded with LD_PRELOAD: every open
// of /dev/rtc* or /dev/misc/rtc* through the C library fails with EACCES
// before it reaches the kernel, so that a service that writes the hardware
// clock after setting the time (as systemd-timedated does) only logs that
// it could not. With KELVOR_RTC_LOG naming a file, each refused path is
// appended to it, a line each: the proof that the service tried.

// Defined here, so not the fortified inline wrappers of <fcntl.h>.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Every entry point below comes here; other paths go to the kernel as the C
// library would send them.
int OpenAt(int dir, const char* path, int flags, mode_t mode)
{
  if (!IsRtc(path))
    return static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
  if (const char* log = std::getenv("KELVOR_RTC_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%s\n", path);
      std::fclose(file);
    }
  }
  errno = EACCES;
  return -1;
}

bool TakesMode(int flags)
{
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

// The mode argument is there only when the flags ask for it.
#define MODE_AFTER(flags)            \
  mode_t mode = 0;                   \
  if (TakesMode(flags)) {            \
    va_list args;                    \
    va_start(args, flags);           \
    mode = va_arg(args, mode_t);     \
    va_end(args);                    \
  }

extern "C" int open(const char* path, int flags, ...) { MODE_AFTER(flags) return OpenAt(AT_FDCWD, path, flags, mode); }
extern "C" int open64(const char* path, int flags, ...) { MODE_AFTER(flags) return OpenAt(AT_FDCWD, path, flags, mode); }
extern "C" int openat(int dir, const char* path, int flags, ...) { MODE_AFTER(flags) return OpenAt(dir, path, flags, mode); }
extern "C" int openat64(int dir, const char* path, int flags, ...) { MODE_AFTER(flags) return OpenAt(dir, path, flags, mode); }
// What _FORTIFY_SOURCE builds call where the flags take no mode.
extern "C" int __open_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
extern "C" int __open64_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
extern "C" int __openat_2(int dir, const char* path, int flags) { return OpenAt(dir, path, flags, 0); }
extern "C" int __openat64_2(int dir, const char* path, int flags) { return OpenAt(dir, path, flags, 0); }
