// The import slots of this program (its IAT, which every call of an imported
// function goes through on i686) repointed at the substitutes. Looked up by
// the slots' own symbols, so the program's code is the code that ships.

#include "hooked_clock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

using ReadClock = VOID(WINAPI*)(LPFILETIME);
using SetClock = BOOL(WINAPI*)(const SYSTEMTIME*);
using LookUp = FARPROC(WINAPI*)(HMODULE, LPCSTR);

// The slots themselves: i686 stdcall names, with the size of the arguments.
extern "C" ReadClock importedGetSystemTimeAsFileTime asm("__imp__GetSystemTimeAsFileTime@4");
extern "C" SetClock importedSetSystemTime asm("__imp__SetSystemTime@4");
extern "C" LookUp importedGetProcAddress asm("__imp__GetProcAddress@8");

namespace {

constexpr char PRECISE_NAME[] = "GetSystemTimePreciseAsFileTime";

ReadClock realCoarse = nullptr;
ReadClock realPrecise = nullptr;
LookUp realGetProcAddress = nullptr;
bool installed = false;
hookedclock::PreciseExport installedExport = hookedclock::PreciseExport::Exported;

// Read from any thread the program or the runtime reads the clock on.
std::atomic<bool> coarseFrozen{false}, preciseFrozen{false};
std::atomic<int64_t> coarseTicks{0}, preciseTicks{0};
std::atomic<int> preciseLookups{0};
std::atomic<HMODULE> lastLookupModule{nullptr};
// Touched on the test's thread only.
bool failSetting = false;
int setCalls = 0;
SYSTEMTIME lastSet{};

void Write(LPFILETIME fileTime, int64_t ticks)
{
  fileTime->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  fileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

VOID WINAPI SubstituteCoarse(LPFILETIME fileTime)
{
  if (coarseFrozen)
    Write(fileTime, coarseTicks);
  else
    realCoarse(fileTime);
}

VOID WINAPI SubstitutePrecise(LPFILETIME fileTime)
{
  if (preciseFrozen)
    Write(fileTime, preciseTicks);
  else if (realPrecise != nullptr)
    realPrecise(fileTime);
  else
    realCoarse(fileTime);
}

BOOL WINAPI SubstituteSetSystemTime(const SYSTEMTIME* systemTime)
{
  ++setCalls;
  lastSet = *systemTime;
  return failSetting ? FALSE : TRUE;
}

FARPROC WINAPI SubstituteGetProcAddress(HMODULE module, LPCSTR name)
{
  // A name, not an ordinal (those lie below 64 Ki).
  const bool byName = reinterpret_cast<uintptr_t>(name) > 0xFFFF;
  if (!byName || std::strcmp(name, PRECISE_NAME) != 0)
    return realGetProcAddress(module, name);
  ++preciseLookups;
  lastLookupModule = module;
  if (installedExport == hookedclock::PreciseExport::Missing) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SubstitutePrecise));
}

template <typename Function>
void Repoint(Function* slot, Function substitute)
{
  DWORD was = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
  *slot = substitute;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

namespace hookedclock {

void Install(PreciseExport preciseExport)
{
  if (installed) {
    if (preciseExport != installedExport)
      std::abort();  // the program has looked it up already
    return;
  }
  installed = true;
  installedExport = preciseExport;
  realCoarse = importedGetSystemTimeAsFileTime;
  realGetProcAddress = importedGetProcAddress;
  realPrecise = reinterpret_cast<ReadClock>(
      reinterpret_cast<void (*)()>(realGetProcAddress(GetModuleHandleA("kernel32.dll"), PRECISE_NAME)));
  Repoint(&importedGetSystemTimeAsFileTime, ReadClock{&SubstituteCoarse});
  Repoint(&importedSetSystemTime, SetClock{&SubstituteSetSystemTime});
  Repoint(&importedGetProcAddress, LookUp{&SubstituteGetProcAddress});
}

void FreezeCoarse(int64_t ticks)
{
  coarseTicks = ticks;
  coarseFrozen = true;
}

void FreezePrecise(int64_t ticks)
{
  preciseTicks = ticks;
  preciseFrozen = true;
}

void Freeze(int64_t ticks)
{
  FreezeCoarse(ticks);
  FreezePrecise(ticks);
}

void FollowReal()
{
  coarseFrozen = preciseFrozen = false;
  failSetting = false;
}

int PreciseLookups() { return preciseLookups; }
HMODULE LastLookupModule() { return lastLookupModule; }
bool RealKernel32ExportsPrecise() { return realPrecise != nullptr; }

void FailSetting(bool fail) { failSetting = fail; }
int SetCalls() { return setCalls; }
SYSTEMTIME LastSet() { return lastSet; }

}  // namespace hookedclock
