// The C runtime's _beginthread over POSIX threads: detached, never joined.

#include <process.h>
#include <pthread.h>

namespace {

// Carries the entry point and its argument to the new thread on the heap, because _beginthread may
// return before that thread reads them. RunThread frees the block, or _beginthread does when
// pthread_create fails.
struct ThreadStart {
  void (*startAddress)(void*);
  void* argList;
};

void* RunThread(void* raw)
{
  // Copied out first, so the block is freed even if startAddress never returns.
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.startAddress(start.argList);
  return nullptr;
}

}  // namespace

uintptr_t _beginthread(void (*startAddress)(void*), unsigned stackSize, void* argList)
{
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0)
    pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  auto* start = new ThreadStart{startAddress, argList};
  const int failed = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete start;
    return static_cast<uintptr_t>(-1);
  }
  return static_cast<uintptr_t>(thread);
}
