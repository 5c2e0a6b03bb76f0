// Start-up warnings about a setup in which the C library's clock can
// disagree with the system clock. Neither stops the program.

#include "ui/startup_checks.h"

#include <ctime>
#include <windows.h>

#include "clock/clock.h"

bool TzValueWarns(const char* buffer, uint32_t readResult, uint32_t bufferSize)
{
  // A value too long for the buffer leaves it undefined; it is set all the same.
  if (readResult >= bufferSize)
    return true;
  return buffer[0] != '\0';
}

bool ClockDifferenceWarns(int32_t runtimeMinusSystem)
{
  // Both readings drop their fraction, so one second arises by itself.
  return runtimeMinusSystem < -1 || runtimeMinusSystem > 1;
}

void CheckTzVariable()
{
  char value[TZ_BUFFER_SIZE];
  value[0] = '\0';
  const DWORD result = GetEnvironmentVariableA("TZ", value, TZ_BUFFER_SIZE);
  if (TzValueWarns(value, result, TZ_BUFFER_SIZE))
    MessageBoxA(nullptr, TZ_WARNING_TEXT, TZ_WARNING_CAPTION, MB_OK);
}

void CheckRuntimeClock()
{
  const int32_t runtime = static_cast<int32_t>(std::time(nullptr));
  const int32_t system = GetPcUnixTime();
  const int32_t difference = static_cast<int32_t>(static_cast<uint32_t>(runtime) - static_cast<uint32_t>(system));
  if (ClockDifferenceWarns(difference))
    MessageBoxA(nullptr, CLOCK_WARNING_TEXT, CLOCK_WARNING_CAPTION, MB_OK);
}
