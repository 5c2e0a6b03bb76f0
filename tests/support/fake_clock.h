// A substitute for the three system-clock calls, linked in place of
// posix_sysclock: the tests set, freeze, move and break the PC clock, and see
// what the program asked the clock to be set to. This machine's clock is
// never touched.
#pragma once

#include <windows.h>

#include <cstdint>

namespace fakeclock {

// Back to following the real clock, with no failures and no calls seen.
void Reset();
// The PC clock stands still at these ticks (100 ns since 1601) until moved.
void Freeze(int64_t ticks);
// The PC clock runs with the real one, shifted by this many ticks.
void FollowReal(int64_t shiftTicks);
void Advance(int64_t ticks);
int64_t Now();

void FailConversion(bool fail);
void FailSetting(bool fail);
int ConversionCalls();
int SetCalls();
SYSTEMTIME LastSet();

}  // namespace fakeclock
