// The PC clock as Unix seconds, and moving it by a measured offset. The tick
// arithmetic is pure; GetPcFileTime and SetPcClockByOffset are the only places
// the program reads or sets the system clock.
#pragma once

#include <cstdint>
#include <optional>

// 100 ns ticks from 1601-01-01 to 1970-01-01 (134774 days).
inline constexpr int64_t FILETIME_UNIX_EPOCH_DELTA = 116444736000000000LL;
inline constexpr int64_t TICKS_PER_SECOND = 10000000LL;
inline constexpr int64_t TICKS_PER_MS = TICKS_PER_SECOND / 1000;

// Seconds since 1970, truncated toward zero, low 32 bits as signed.
int32_t FileTimeToUnixSeconds(int64_t ticks);
// ticks moved by offsetTicks and rounded to the nearest millisecond (halves
// up), the finest unit the clock is set in; none when the sum or its
// rounding leaves the signed 64-bit range.
std::optional<int64_t> FileTimeStepByOffset(int64_t ticks, int64_t offsetTicks);
// Whole milliseconds, rounded up, from ticks to the start of the next second
// of the clock: 1 to 1000, 1000 when ticks fall on a second's start.
uint32_t FileTimeMsToNextSecond(int64_t ticks);

// The system clock in ticks since 1601 (UTC), halves joined: to the
// microsecond where the platform reads it so (Windows 8 on, Linux), else on
// the system's timer tick.
int64_t GetPcFileTime();
int32_t GetPcUnixTime();

// Moves the system clock by offsetTicks (network time minus PC time in 100 ns
// ticks, positive when the PC is behind), to the nearest millisecond of a
// fresh reading. True only if the clock was set.
bool SetPcClockByOffset(int64_t offsetTicks);
