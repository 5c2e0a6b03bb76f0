// _beginthread over std::thread, detached as the C runtime's is, with
// switches that make it fail as when no thread can be created, run the body
// on the caller's thread, or keep the body back until the test releases it.

#include "fake_thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <process.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Body = std::pair<void (*)(void*), void*>;

std::atomic<bool> failing{false};
std::atomic<fakethread::Start> mode{fakethread::Start::Detached};
std::atomic<int> started{0};
std::atomic<int> refused{0};
std::mutex heldMutex;
std::vector<Body> held;

}  // namespace

namespace fakethread {

void Reset()
{
  Release();
  failing = false;
  mode = Start::Detached;
  started = 0;
  refused = 0;
}

void FailStarts(bool fail) { failing = fail; }
void StartAs(Start how) { mode = how; }

int Release()
{
  std::vector<Body> bodies;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    bodies.swap(held);
  }
  for (const Body& body : bodies)
    std::thread(body.first, body.second).detach();
  return static_cast<int>(bodies.size());
}

int Discard()
{
  std::lock_guard<std::mutex> lock(heldMutex);
  const int count = static_cast<int>(held.size());
  held.clear();
  return count;
}

int Held()
{
  std::lock_guard<std::mutex> lock(heldMutex);
  return static_cast<int>(held.size());
}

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
  switch (mode.load()) {
  case fakethread::Start::Inline:
    startAddress(argList);
    break;
  case fakethread::Start::Held: {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.emplace_back(startAddress, argList);
    break;
  }
  case fakethread::Start::Detached:
    std::thread(startAddress, argList).detach();
    break;
  }
  return 1;
}
