// The PC clock as a value the tests own. Read from the fetch thread too, so
// the value is atomic; the rest is touched on the test's thread only.

#include "fake_clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

constexpr int64_t UNIX_EPOCH_IN_TICKS = 116444736000000000LL;
constexpr int64_t TICKS = 10000000LL;

// Chooses which of the next two values counts: frozenTicks while true, shift on top of the real
// clock while false.
std::atomic<bool> frozen{false};
std::atomic<int64_t> frozenTicks{0};
std::atomic<int64_t> shift{0};
std::atomic<int64_t> stepPerReading{0};
std::atomic<int> readings{0};
bool failConversion = false;
bool failSetting = false;
int conversionCalls = 0;
int setCalls = 0;
SYSTEMTIME lastSet{};

// The real clock on the FILETIME scale: nanoseconds since 1970 divided by 100 give ticks, then the
// distance back to 1601 is added.
int64_t RealTicks()
{
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return UNIX_EPOCH_IN_TICKS + sinceUnix.count() / 100;
}

}  // namespace

namespace fakeclock {

void Reset()
{
  // Clears both the freeze and the shift; frozenTicks may stay stale, since Freeze writes it
  // before it is read again.
  FollowReal(0);
  stepPerReading = 0;
  readings = 0;
  failConversion = failSetting = false;
  conversionCalls = setCalls = 0;
  lastSet = {};
}

void Freeze(int64_t ticks)
{
  // The value goes in before the flag, so a fetch thread that sees frozen set cannot read the
  // earlier ticks.
  frozenTicks = ticks;
  frozen = true;
}

void FollowReal(int64_t shiftTicks)
{
  shift = shiftTicks;
  frozen = false;
}

void Advance(int64_t ticks)
{
  if (frozen)
    frozenTicks += ticks;
  else
    shift += ticks;
}

int64_t Now() { return frozen ? frozenTicks.load() : RealTicks() + shift.load(); }

void StepEachReading(int64_t ticks) { stepPerReading = ticks; }
int Readings() { return readings; }

void FailConversion(bool fail) { failConversion = fail; }
void FailSetting(bool fail) { failSetting = fail; }
int ConversionCalls() { return conversionCalls; }
int SetCalls() { return setCalls; }
SYSTEMTIME LastSet() { return lastSet; }

}  // namespace fakeclock

VOID GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
  // Taken before the step, so a reading never includes its own: frozen at 1000 with a step of 5,
  // successive readings give 1000, 1005, 1010.
  const auto ticks = static_cast<uint64_t>(fakeclock::Now());
  ++readings;
  if (const int64_t step = stepPerReading.load(); step != 0)
    fakeclock::Advance(step);
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
  ++conversionCalls;
  if (failConversion)
    return FALSE;
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{fileTime->dwHighDateTime} << 32) | fileTime->dwLowDateTime) -
      UNIX_EPOCH_IN_TICKS;
  // Division truncates toward zero, so times before 1970 need one second less: ticks of -1 give
  // second -1 and remainder 9999999, which is 999 ms. The remainder thus stays within 0 to
  // 9999999.
  const time_t seconds = static_cast<time_t>(ticks / TICKS - (ticks % TICKS < 0 ? 1 : 0));
  const int64_t remainder = ticks - int64_t{seconds} * TICKS;
  tm fields;
  if (gmtime_r(&seconds, &fields) == nullptr)
    return FALSE;
  *systemTime = {static_cast<WORD>(fields.tm_year + 1900), static_cast<WORD>(fields.tm_mon + 1),
                 static_cast<WORD>(fields.tm_wday),        static_cast<WORD>(fields.tm_mday),
                 static_cast<WORD>(fields.tm_hour),        static_cast<WORD>(fields.tm_min),
                 static_cast<WORD>(fields.tm_sec),         static_cast<WORD>(remainder / 10000)};
  return TRUE;
}

BOOL SetSystemTime(const SYSTEMTIME* systemTime)
{
  ++setCalls;
  // Noted before the failure switch is tested, so LastSet and SetCalls also show refused requests.
  lastSet = *systemTime;
  if (failSetting)
    return FALSE;
  tm fields{};
  fields.tm_year = systemTime->wYear - 1900;
  fields.tm_mon = systemTime->wMonth - 1;
  fields.tm_mday = systemTime->wDay;
  fields.tm_hour = systemTime->wHour;
  fields.tm_min = systemTime->wMinute;
  fields.tm_sec = systemTime->wSecond;
  // timegm takes the fields as UTC and ignores wDayOfWeek.
  const int64_t target =
      UNIX_EPOCH_IN_TICKS + int64_t{timegm(&fields)} * TICKS + int64_t{systemTime->wMilliseconds} * 10000;
  // A frozen clock stands at the new time; a running one gets the difference as its shift, so 10 s
  // ahead of the real clock stores 100000000 and keeps running.
  if (frozen)
    frozenTicks = target;
  else
    shift = target - RealTicks();
  return TRUE;
}
