// A substitute for the three system-clock calls: a clock that stands where
// the test puts it, a conversion and a setting that record what they were
// given and fail when told to.

#include "fake_sysclock.h"

FakeSysClock g_fakeClock;

VOID GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
  const uint64_t ticks = static_cast<uint64_t>(g_fakeClock.nowTicks);
  g_fakeClock.nowTicks += g_fakeClock.ticksPerReading;
  ++g_fakeClock.readings;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
  g_fakeClock.converted.push_back(static_cast<int64_t>((uint64_t{fileTime->dwHighDateTime} << 32) |
                                                       fileTime->dwLowDateTime));
  if (g_fakeClock.conversionFails)
    return FALSE;
  *systemTime = g_fakeClock.calendar;
  return TRUE;
}

BOOL SetSystemTime(const SYSTEMTIME* systemTime)
{
  g_fakeClock.set.push_back(*systemTime);
  return g_fakeClock.settingFails ? FALSE : TRUE;
}
