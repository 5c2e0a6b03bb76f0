// The PC clock as Unix seconds and the one place that sets it.

#include "clock/clock.h"

#include <windows.h>

int32_t FileTimeToUnixSeconds(int64_t ticks)
{
  // Signed division truncates toward zero, so the instants just before 1970
  // give 0, as the system clock's fraction is dropped the same way after it.
  const int64_t seconds = (ticks - FILETIME_UNIX_EPOCH_DELTA) / TICKS_PER_SECOND;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}

int64_t FileTimeAddSeconds(int64_t ticks, int32_t seconds)
{
  return ticks + static_cast<int64_t>(seconds) * TICKS_PER_SECOND;
}

static int64_t JoinFileTime(const FILETIME& fileTime)
{
  return static_cast<int64_t>((static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) |
                              fileTime.dwLowDateTime);
}

int64_t GetPcFileTime()
{
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return JoinFileTime(now);
}

int32_t GetPcUnixTime()
{
  return FileTimeToUnixSeconds(GetPcFileTime());
}

bool SetPcClockByOffset(int32_t offsetSeconds)
{
  // Read afresh: the clock has moved on since the offset was measured.
  const uint64_t target = static_cast<uint64_t>(FileTimeAddSeconds(GetPcFileTime(), offsetSeconds));
  FILETIME newTime;
  newTime.dwLowDateTime = static_cast<DWORD>(target);
  newTime.dwHighDateTime = static_cast<DWORD>(target >> 32);

  SYSTEMTIME calendar;
  if (!FileTimeToSystemTime(&newTime, &calendar))
    return false;
  return SetSystemTime(&calendar) != 0;
}
