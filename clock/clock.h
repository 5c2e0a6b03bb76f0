// The PC clock as Unix seconds, and moving it by whole seconds. The tick
// arithmetic is pure; GetPcUnixTime and SetPcClockByOffset are the only places
// the program reads or sets the system clock.
#pragma once

#include <cstdint>

// 100 ns ticks from 1601-01-01 to 1970-01-01 (134774 days).
inline constexpr int64_t FILETIME_UNIX_EPOCH_DELTA = 116444736000000000LL;
inline constexpr int64_t TICKS_PER_SECOND = 10000000LL;

// Seconds since 1970, truncated toward zero, low 32 bits as signed.
int32_t FileTimeToUnixSeconds(int64_t ticks);
int64_t FileTimeAddSeconds(int64_t ticks, int32_t seconds);
// Whole milliseconds, rounded up, from ticks to the start of the next second
// of the clock: 1 to 1000, 1000 when ticks fall on a second's start.
uint32_t FileTimeMsToNextSecond(int64_t ticks);

// The system clock in ticks since 1601 (UTC), halves joined.
int64_t GetPcFileTime();
int32_t GetPcUnixTime();

// Moves the system clock by offsetSeconds (network time minus PC time,
// positive when the PC is behind). True only if the clock was set.
bool SetPcClockByOffset(int32_t offsetSeconds);
