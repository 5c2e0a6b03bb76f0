// KERNEL32's Sleep over nanosleep. A file of its own, so that a test's
// scripted substitute can take its place without the rest of posix_kernel.

#include <cerrno>
#include <ctime>
#include <windows.h>

VOID Sleep(DWORD milliseconds)
{
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
