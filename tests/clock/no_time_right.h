// Whether this process may set the system clock. Tests that call the real
// clock-setting code run only where it may not, and skip elsewhere.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// The reason the clock cannot be set by this process, or "" if it might be.
inline std::string WhyClockCannotBeSet()
{
#ifdef _WIN32
  // Only under Wine is the Linux process's capability set known; on real
  // Windows an administrator could change the time.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
    return "";
  FILE* status = std::fopen("Z:\\proc\\self\\status", "r");
#else
  FILE* status = std::fopen("/proc/self/status", "r");
#endif
  if (status == nullptr)
    return "";
  char line[256];
  unsigned long long effective = ~0ull;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "CapEff:", 7) == 0)
      effective = std::strtoull(line + 7, nullptr, 16);
  std::fclose(status);
  const unsigned long long CAP_SYS_TIME_BIT = 1ull << 25;
  return (effective & CAP_SYS_TIME_BIT) == 0 ? "the process lacks CAP_SYS_TIME" : "";
}
