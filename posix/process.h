// Stand-in for the C runtime's <process.h> on Linux: _beginthread only.
#pragma once

#include <cstdint>

// Starts a detached thread running startAddress(argList); (uintptr_t)-1 on
// failure. stackSize 0 means the default.
uintptr_t _beginthread(void (*startAddress)(void*), unsigned stackSize, void* argList);
