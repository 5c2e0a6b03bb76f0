// KERNEL32's Sleep over nanosleep and GetTickCount over the monotonic clock.
// A file of their own, so that a test's scripted substitute can take the
// place of both, with its own time, without the rest of posix_kernel.

#include <cerrno>
#include <ctime>
#include <windows.h>

VOID Sleep(DWORD milliseconds)
{
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

DWORD GetTickCount()
{
  // Milliseconds since some start, wrapping modulo 2^32 as Windows' count.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
