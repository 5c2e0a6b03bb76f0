// _beginthread over std::thread, detached as the C runtime's is, with a
// switch that makes it fail as when no thread can be created.

#include "fake_thread.h"

#include <atomic>
#include <cstdint>
#include <process.h>
#include <thread>

namespace {

std::atomic<bool> failing{false};
std::atomic<int> started{0};
std::atomic<int> refused{0};

}  // namespace

namespace fakethread {

void Reset()
{
  failing = false;
  started = 0;
  refused = 0;
}

void FailStarts(bool fail) { failing = fail; }
int Started() { return started; }
int Refused() { return refused; }

}  // namespace fakethread

uintptr_t _beginthread(void (*startAddress)(void*), unsigned, void* argList)
{
  if (failing) {
    ++refused;
    return static_cast<uintptr_t>(-1);
  }
  ++started;
  std::thread(startAddress, argList).detach();
  return 1;
}
