// What an exchange leaves open, seen from inside the test program, and where
// a Windows test program runs: Wine exports wine_get_version from ntdll.

#include "net_test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

bool RunningUnderWine()
{
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

#ifdef _WIN32
int OpenSockets()
{
  // Handle values are multiples of 4, and a test program holds far fewer
  // than 16384 handles.
  int open = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    int type = 0, length = sizeof type;
    if (getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0)
      ++open;
  }
  return open;
}

int HeldStartups()
{
  // Without a start-up held, socket() fails with WSANOTINITIALISED.
  const SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe == INVALID_SOCKET)
    return 0;
  closesocket(probe);
  return 1;
}
#else
int OpenSockets()
{
  return WinsockOpenSockets();
}

int HeldStartups()
{
  return WinsockActiveStartups();
}
#endif
