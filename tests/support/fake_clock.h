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
// The clock as it stands, without counting as a reading.
int64_t Now();
// Every reading of the clock moves it on by this many ticks once it has been
// read, so that two readings never agree; and the readings so far.
void StepEachReading(int64_t ticks);
int Readings();

void FailConversion(bool fail);
void FailSetting(bool fail);
int ConversionCalls();
int SetCalls();
SYSTEMTIME LastSet();

}  // namespace fakeclock
