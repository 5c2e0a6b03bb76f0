// Windows: the clock calls of this test program's KERNEL32 imports pointed at
// substitutes, so that the program's own clock code runs unchanged against a
// clock the test owns. The clock is never set: SetSystemTime only records.
#pragma once

#include <windows.h>

#include <cstdint>

namespace hookedclock {

// Whether KERNEL32 is made to look as if it exports
// GetSystemTimePreciseAsFileTime (Windows 8 on) or not (Windows 7 and older).
enum class PreciseExport { Exported, Missing };

// Installs the substitutes once for the whole process; later calls must ask
// for the same export. Until frozen, both clocks follow the real one.
void Install(PreciseExport preciseExport);

// The two readings stand still at these ticks (100 ns since 1601) until
// frozen anew.
void FreezeCoarse(int64_t ticks);
void FreezePrecise(int64_t ticks);
void Freeze(int64_t ticks);  // both
void FollowReal();

// Look-ups of GetSystemTimePreciseAsFileTime by name, the module of the
// last one, and whether the real KERNEL32 exports it.
int PreciseLookups();
HMODULE LastLookupModule();
bool RealKernel32ExportsPrecise();

// SetSystemTime: fails when told to, and always records what it was given.
void FailSetting(bool fail);
int SetCalls();
SYSTEMTIME LastSet();

}  // namespace hookedclock
