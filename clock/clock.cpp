// The PC clock as Unix seconds and the one place that sets it.

#include "clock/clock.h"

#include <windows.h>

int32_t FileTimeToUnixSeconds(int64_t ticks)
{
  // Wrapping arithmetic: no tick count, however far off, is undefined.
  const int64_t sinceEpoch =
      static_cast<int64_t>(static_cast<uint64_t>(ticks) - static_cast<uint64_t>(FILETIME_UNIX_EPOCH_DELTA));
  // Signed division truncates toward zero, so the instants just before 1970
  // give 0, as the system clock's fraction is dropped the same way after it.
  const int64_t seconds = sinceEpoch / TICKS_PER_SECOND;
  return static_cast<int32_t>(seconds);  // the low 32 bits, two's complement
}

int64_t FileTimeAddSeconds(int64_t ticks, int32_t seconds)
{
  // The product is exact (at most 2^31 * 10^7); the sum wraps like the
  // platform's two 32-bit halves with carry.
  return static_cast<int64_t>(static_cast<uint64_t>(ticks) +
                              static_cast<uint64_t>(int64_t{seconds} * TICKS_PER_SECOND));
}

uint32_t FileTimeMsToNextSecond(int64_t ticks)
{
  // The epoch delta is whole seconds, so the seconds of the tick count start
  // where Unix seconds do. The remainder is taken toward minus infinity: the
  // next second lies ahead of any clock value, before 1601 too.
  constexpr int64_t TICKS_PER_MS = TICKS_PER_SECOND / 1000;
  int64_t intoSecond = ticks % TICKS_PER_SECOND;
  if (intoSecond < 0)
    intoSecond += TICKS_PER_SECOND;
  // Rounded up: a timer of that many milliseconds never expires before the
  // second has begun.
  return static_cast<uint32_t>((TICKS_PER_SECOND - intoSecond + TICKS_PER_MS - 1) / TICKS_PER_MS);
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
