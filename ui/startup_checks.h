// The program's two start-up warnings, and the plain comparisons behind them.
#pragma once

#include <cstdint>

inline constexpr int TZ_BUFFER_SIZE = 256;

inline constexpr const char TZ_WARNING_CAPTION[] = "Kelvor Environment Check";
inline constexpr const char TZ_WARNING_TEXT[] =
    "The TZ environment variable is set, this may\r\n interfere with program operation\r\n";
inline constexpr const char CLOCK_WARNING_CAPTION[] = "Kelvor Runtime Check";
inline constexpr const char CLOCK_WARNING_TEXT[] =
    "Windows and C Runtimes do not agree\r\nMake sure that the TZ environment variable is not set\r\n";

// TZ read into the buffer (first byte 0 when unset) warns when non-empty, or
// when it did not fit (the read reports a size larger than the buffer).
bool TzValueWarns(const char* buffer, uint32_t readResult, uint32_t bufferSize);
// The C library's clock minus the system clock warns outside -1..+1 seconds.
bool ClockDifferenceWarns(int32_t runtimeMinusSystem);

void CheckTzVariable();
void CheckRuntimeClock();
