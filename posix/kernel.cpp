// KERNEL32's GetEnvironmentVariableA over POSIX (Sleep and GetTickCount are
// in sleep.cpp, so a test can substitute them alone).

#include <cstdlib>
#include <cstring>
#include <windows.h>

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
