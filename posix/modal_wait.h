// A wait on a descriptor inside a stand-in call that Windows makes in one
// step (SetSystemTime asking timedated, which may wait for a password). While
// the dialog is open, its loop runs meanwhile, as a modal loop does: the
// window draws, its timers tick, Esc and the close box end it, and no other
// command reaches its procedure. Without a dialog it is a plain poll.
#pragma once

// Waits until fd is ready for one of events (POLLIN, POLLOUT) or timeoutMs
// (-1: no limit) has passed. False once the dialog has ended meanwhile.
bool ModalWaitForFd(int fd, short events, int timeoutMs);

// The open dialog's loop, set while the dialog is open (null: none).
using ModalWaiter = bool (*)(int fd, short events, int timeoutMs);
void SetModalWaiter(ModalWaiter waiter);
