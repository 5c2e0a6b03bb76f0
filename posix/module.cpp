// KERNEL32's module look-ups, which find nothing here: no module of Windows is
// loaded on Linux. The program looks up only an export that later Windows
// versions add (the clock read to the microsecond), and here
// GetSystemTimeAsFileTime reads the clock so already.

#include <windows.h>

HMODULE GetModuleHandleA(LPCSTR)
{
  return nullptr;
}

FARPROC GetProcAddress(HMODULE, LPCSTR)
{
  return nullptr;
}
