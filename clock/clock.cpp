// The PC clock as Unix seconds, the one place that reads it and the one place
// that sets it.

#include "clock/clock.h"

#include <atomic>
#include <optional>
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

std::optional<int64_t> FileTimeStepByOffset(int64_t ticks, int64_t offsetTicks)
{
  // A sum beyond the signed range is no time at all. Wrapped, it would land
  // in, or round back into, the year 30828, which the calendar form takes.
  int64_t stepped;
  if (__builtin_add_overflow(ticks, offsetTicks, &stepped))
    return std::nullopt;
  // The calendar form that sets the clock drops what lies below a
  // millisecond; rounded here first, the clock is set to the nearest one
  // rather than up to a millisecond early. The remainder is taken toward
  // minus infinity, so that halves go up on either side of 1601.
  int64_t intoMs = stepped % TICKS_PER_MS;
  if (intoMs < 0)
    intoMs += TICKS_PER_MS;
  const int64_t toMs = intoMs >= TICKS_PER_MS / 2 ? TICKS_PER_MS - intoMs : -intoMs;
  int64_t rounded;
  if (__builtin_add_overflow(stepped, toMs, &rounded))
    return std::nullopt;
  return rounded;
}

uint32_t FileTimeMsToNextSecond(int64_t ticks)
{
  // The epoch delta is whole seconds, so the seconds of the tick count start
  // where Unix seconds do. The remainder is taken toward minus infinity: the
  // next second lies ahead of any clock value, before 1601 too.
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

using SystemClockReader = VOID(WINAPI*)(LPFILETIME);

// GetSystemTimeAsFileTime advances only on the system's timer tick, about
// 15.6 ms on Windows, and that error would enter the send time, the reply's
// arrival and the reading a step is added to. Windows 8 and later export a
// reading to the microsecond; looked up at run time, so that KERNEL32's
// imports stay those of Windows XP.
static SystemClockReader FindSystemClockReader()
{
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  const FARPROC precise =
      kernel32 != nullptr ? GetProcAddress(kernel32, "GetSystemTimePreciseAsFileTime") : nullptr;
  if (precise == nullptr)
    return GetSystemTimeAsFileTime;
  // Through the generic function pointer type, which converts to any other
  // without a warning.
  return reinterpret_cast<SystemClockReader>(reinterpret_cast<void (*)()>(precise));
}

// Looked up at the first reading, which the program makes at start-up, before
// the fetch thread exists. Two threads racing here would find the same
// function, so a plain atomic does; a function-local static would bring the
// C++ runtime's guard and its exceptions into kelvor.exe.
static std::atomic<SystemClockReader> g_systemClockReader{nullptr};

int64_t GetPcFileTime()
{
  SystemClockReader readSystemClock = g_systemClockReader.load(std::memory_order_relaxed);
  if (readSystemClock == nullptr) {
    readSystemClock = FindSystemClockReader();
    g_systemClockReader.store(readSystemClock, std::memory_order_relaxed);
  }
  FILETIME now;
  readSystemClock(&now);
  return JoinFileTime(now);
}

int32_t GetPcUnixTime()
{
  return FileTimeToUnixSeconds(GetPcFileTime());
}

bool SetPcClockByOffset(int64_t offsetTicks)
{
  // Read afresh: the clock has moved on since the offset was measured.
  const std::optional<int64_t> stepped = FileTimeStepByOffset(GetPcFileTime(), offsetTicks);
  if (!stepped)
    return false;  // as the conversion fails for a time it cannot express
  const auto target = static_cast<uint64_t>(*stepped);
  FILETIME newTime;
  newTime.dwLowDateTime = static_cast<DWORD>(target);
  newTime.dwHighDateTime = static_cast<DWORD>(target >> 32);

  SYSTEMTIME calendar;
  if (!FileTimeToSystemTime(&newTime, &calendar))
    return false;
  return SetSystemTime(&calendar) != 0;
}
