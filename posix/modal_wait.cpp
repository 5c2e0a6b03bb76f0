// The wait of modal_wait.h: the dialog's loop while one is open, else poll.

#include "modal_wait.h"

#include <poll.h>

#include <cerrno>

namespace {

// Set and read on the UI thread only, which makes every stand-in call that waits.
ModalWaiter modalWaiter = nullptr;

}  // namespace

void SetModalWaiter(ModalWaiter waiter) { modalWaiter = waiter; }

bool ModalWaitForFd(int fd, short events, int timeoutMs)
{
  if (modalWaiter != nullptr)
    return modalWaiter(fd, events, timeoutMs);
  pollfd watched{fd, events, 0};
  // An interrupted wait ends early; the caller's loop asks again.
  poll(&watched, 1, timeoutMs);
  return true;
}
