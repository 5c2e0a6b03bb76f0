// KERNEL32's Sleep and GetEnvironmentVariableA over POSIX.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <windows.h>

VOID Sleep(DWORD milliseconds)
{
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
  // As on Windows: the length without the terminator when it fits, the size
  // needed with it when it does not (buffer untouched), 0 when unset.
  const char* value = std::getenv(name);
  if (value == nullptr)
    return 0;
  const size_t length = std::strlen(value);
  if (length + 1 > size)
    return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}
