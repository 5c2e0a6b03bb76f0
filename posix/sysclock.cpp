// KERNEL32's system-clock calls over the POSIX realtime clock: ticks of
// 100 ns since 1601 (UTC), calendar fields to the millisecond, and setting
// the clock: directly with the right to change the time, else through
// systemd-timedated, which asks the user for the administrator's password.

#include <cerrno>
#include <ctime>
#include <windows.h>

#include "timedated.h"

namespace {

constexpr int64_t UNIX_EPOCH_IN_TICKS = 116444736000000000LL;
constexpr int64_t TICKS_PER_SECOND = 10000000LL;

}  // namespace

VOID GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ticks = static_cast<uint64_t>(UNIX_EPOCH_IN_TICKS + int64_t{now.tv_sec} * TICKS_PER_SECOND +
                                               now.tv_nsec / 100);
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
  const uint64_t ticks = (uint64_t{fileTime->dwHighDateTime} << 32) | fileTime->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull)  // as on Windows: no calendar form
    return FALSE;
  const int64_t sinceUnix = static_cast<int64_t>(ticks) - UNIX_EPOCH_IN_TICKS;
  int64_t seconds = sinceUnix / TICKS_PER_SECOND;
  int64_t remainder = sinceUnix % TICKS_PER_SECOND;
  if (remainder < 0) {
    remainder += TICKS_PER_SECOND;
    --seconds;
  }
  const time_t asTimeT = static_cast<time_t>(seconds);
  tm fields;
  if (gmtime_r(&asTimeT, &fields) == nullptr)
    return FALSE;
  systemTime->wYear = static_cast<WORD>(fields.tm_year + 1900);
  systemTime->wMonth = static_cast<WORD>(fields.tm_mon + 1);
  systemTime->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
  systemTime->wDay = static_cast<WORD>(fields.tm_mday);
  systemTime->wHour = static_cast<WORD>(fields.tm_hour);
  systemTime->wMinute = static_cast<WORD>(fields.tm_min);
  systemTime->wSecond = static_cast<WORD>(fields.tm_sec);
  systemTime->wMilliseconds = static_cast<WORD>(remainder / 10000);
  return TRUE;
}

BOOL SetSystemTime(const SYSTEMTIME* systemTime)
{
  const SYSTEMTIME& t = *systemTime;
  if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
    return FALSE;
  tm fields{};
  fields.tm_year = t.wYear - 1900;
  fields.tm_mon = t.wMonth - 1;
  fields.tm_mday = t.wDay;
  fields.tm_hour = t.wHour;
  fields.tm_min = t.wMinute;
  fields.tm_sec = t.wSecond;
  const time_t seconds = timegm(&fields);  // UTC, whatever TZ says
  if (fields.tm_mday != t.wDay)            // a day the month does not have
    return FALSE;
  const timespec target{seconds, long{t.wMilliseconds} * 1000000L};
  if (clock_settime(CLOCK_REALTIME, &target) == 0)
    return TRUE;
  if (errno != EPERM)
    return FALSE;
  // Refused for want of the right: asked of timedated, as the desktop's own
  // date settings ask. When no answer came in time it may still have set the
  // clock, and the caller's fetch that follows a set shows the truth.
  switch (StepClockThroughTimedated(target)) {
  case TimedatedAnswer::Stepped:
  case TimedatedAnswer::Unknown:
    return TRUE;
  case TimedatedAnswer::Refused:
  case TimedatedAnswer::Abandoned:
    break;
  }
  return FALSE;
}
