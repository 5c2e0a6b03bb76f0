// The test side of the substitute system clock (fake_sysclock.cpp).
#pragma once

#include <cstdint>
#include <vector>
#include <windows.h>

struct FakeSysClock {
  int64_t nowTicks = 0;
  int64_t ticksPerReading = 0;  // how far the clock moves at each reading
  int readings = 0;
  bool conversionFails = false;
  bool settingFails = false;
  SYSTEMTIME calendar{2024, 1, 1, 1, 12, 0, 0, 0};  // what the conversion gives
  std::vector<int64_t> converted;
  std::vector<SYSTEMTIME> set;
};
extern FakeSysClock g_fakeClock;
