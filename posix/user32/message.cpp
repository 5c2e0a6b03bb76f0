// The dialog's message queue: posted messages, timers on the monotonic clock, delivery to the procedure.

#include <FL/Fl.H>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "user32_private.h"

namespace user32 {

namespace {

// Timers by identifier, each a timerfd on the monotonic clock that the modal
// loop watches: FLTK 1.3 times its own timeouts with gettimeofday, so a step
// of the wall clock forward fires them at once (and a repeat once more), and
// a step back holds them for up to their period. Windows' SetTimer is not
// moved by clock changes.
std::map<UINT_PTR, int> timerFds;
// As USER32 bounds the period (USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM).
constexpr UINT TIMER_MINIMUM_MS = 10;
constexpr UINT TIMER_MAXIMUM_MS = 0x7FFFFFFF;

// Posted messages: any thread adds, the UI thread takes them in order. A
// fixed ring without destructors, so that a fetch thread posting while the
// process exits finds nothing torn down.
struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
constexpr int POSTED_CAPACITY = 64;
std::mutex postedMutex;
PostedMessage posted[POSTED_CAPACITY];
int postedFirst = 0;
int postedCount = 0;
HWND postTarget = nullptr;  // the queue's window; posts to anything else fail

bool TakePosted(PostedMessage& message)
{
  std::lock_guard<std::mutex> lock(postedMutex);
  if (postedCount == 0)
    return false;
  message = posted[postedFirst];
  postedFirst = (postedFirst + 1) % POSTED_CAPACITY;
  --postedCount;
  return true;
}

bool IsQueueWindow(HWND window)
{
  std::lock_guard<std::mutex> lock(postedMutex);
  return window != nullptr && window == postTarget;
}

// Input and timer messages: posted ones go first, as in a Win32 queue.
void DeliverInput(UINT message, WPARAM wParam, LPARAM lParam)
{
  DeliverPosted();
  CallDialogProc(message, wParam, lParam);
}

// Expirations missed while the loop was busy come as one WM_TIMER, as a
// Win32 queue holds at most one per timer.
void OnTimerReadable(int fd, void* timerId)
{
  uint64_t expirations = 0;
  if (read(fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
    return;  // already read, or re-armed since it became readable
  DeliverInput(WM_TIMER, reinterpret_cast<UINT_PTR>(timerId), 0);
}

void CloseTimer(int fd)
{
  Fl::remove_fd(fd);
  close(fd);
}

}  // namespace

INT_PTR CallDialogProc(UINT message, WPARAM wParam, LPARAM lParam)
{
  if (openDialog.procedure == nullptr || openDialog.ended)
    return 0;
  // A command would start beneath the one whose stand-in call is waiting.
  if (openDialog.waiting && message == WM_COMMAND && LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL)
    return 0;
  return openDialog.procedure(&openDialog.handle, message, wParam, lParam);
}

void DeliverPosted()
{
  PostedMessage message;
  while (!openDialog.ended && TakePosted(message))
    CallDialogProc(message.message, message.wParam, message.lParam);
}

void DeliverCommand(int id, HWND control)
{
  DeliverInput(WM_COMMAND, static_cast<WORD>(id), reinterpret_cast<LPARAM>(control));
}

// The queue belongs to one window at a time, from its opening to its close;
// the close drops what was posted and every timer.
void OpenQueue(HWND window)
{
  std::lock_guard<std::mutex> lock(postedMutex);
  postTarget = window;
  postedFirst = postedCount = 0;
}

void CloseQueue()
{
  {
    std::lock_guard<std::mutex> lock(postedMutex);
    postTarget = nullptr;
    postedCount = 0;
  }
  for (const auto& timer : timerFds)
    CloseTimer(timer.second);
  timerFds.clear();
}

}  // namespace user32

using namespace user32;

UINT_PTR SetTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC)
{
  if (!IsQueueWindow(window) || timerId == 0)
    return 0;
  int fd;
  if (const auto found = timerFds.find(timerId); found != timerFds.end()) {
    fd = found->second;  // the same identifier: restarted with the new period
  } else {
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
      return 0;
    timerFds[timerId] = fd;
    Fl::add_fd(fd, FL_READ, OnTimerReadable, reinterpret_cast<void*>(timerId));
  }
  const UINT ms = std::clamp(elapseMs, TIMER_MINIMUM_MS, TIMER_MAXIMUM_MS);
  const timespec period{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  const itimerspec due{period, period};
  if (timerfd_settime(fd, 0, &due, nullptr) != 0) {
    timerFds.erase(timerId);
    CloseTimer(fd);
    return 0;
  }
  return timerId;
}

BOOL KillTimer(HWND window, UINT_PTR timerId)
{
  const auto found = timerFds.find(timerId);
  if (!IsQueueWindow(window) || found == timerFds.end())
    return FALSE;
  CloseTimer(found->second);
  timerFds.erase(found);
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  {
    std::lock_guard<std::mutex> lock(postedMutex);
    if (window == nullptr || window != postTarget || postedCount == POSTED_CAPACITY)
      return FALSE;
    posted[(postedFirst + postedCount) % POSTED_CAPACITY] = {message, wParam, lParam};
    ++postedCount;
  }
  Fl::awake();
  return TRUE;
}

