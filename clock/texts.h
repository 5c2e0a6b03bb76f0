// The texts in which the window shows a time and the offset between network
// time and PC time. Pure: no time zone, no locale, no state.
#pragma once

#include <cstdint>

inline constexpr int TIME_TEXT_SIZE = 128;
inline constexpr int OFFSET_TEXT_SIZE = 64;

// "YYYY/MM/DD - HH:MM:SS" in UTC; NEGATIVE_TIME_TEXT for a negative value.
void FormatUtcTime(int32_t unixSeconds, char (&text)[TIME_TEXT_SIZE]);
// "N seconds behind" (offset > 0), "N seconds ahead" (< 0), "clocks match!".
void FormatOffsetText(int32_t offsetSeconds, char (&text)[OFFSET_TEXT_SIZE]);

// Shown for a time outside 1970-01-01 .. 2038-01-19 03:14:07 UTC.
inline constexpr const char NEGATIVE_TIME_TEXT[] = "date out of range";
