// The tests' side of the recording substitute for the window calls: open the
// dialog, drive it a message at a time, and read back what the program did
// to it (texts, enabled states, focus, timers, message boxes, posted messages).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace recorded {

struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct MessageBoxShown {
  HWND owner;
  std::string caption;
  std::string text;
  UINT type;
};

struct DialogOpened {
  HINSTANCE instance;
  uintptr_t templateName;  // an integer resource id, as MAKEINTRESOURCEA gives it
  HWND owner;
  DLGPROC dialogProc;
  LPARAM initParam;
};

// Forgets every dialog, box, timer, post and log entry; the next dialog
// starts from the template's texts and enabled states.
void Reset();

// Creates the dialog from the template and sends WM_INITDIALOG; after a
// non-zero result the focus goes to the first enabled tab stop, as the
// dialog manager does. Returns the dialog's handle.
HWND Open(DLGPROC dialogProc, LPARAM initParam = 0);
HWND Dialog();
bool Ended();
INT_PTR EndResult();

// Calls the procedure at once, as SendMessage would, on the calling thread.
INT_PTR Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
INT_PTR Command(WPARAM id);
INT_PTR Tick(UINT_PTR timerId = 1);

// Keys and clicks on the active dialog, as the dialog manager takes them.
// Return sends the default push button's command (with the button's handle
// in lParam), or IDOK without one, and gives the procedure's result (0 while
// another window is active, or while no window has the focus: Return, Tab
// and the arrows then reach no dialog). Tab and Shift+Tab move the focus
// over the enabled tab stops; Down and Right (PressArrow(false)), Up and
// Left (PressArrow(true)) to the next or previous enabled control of the
// focused control's group, round the group. A push button that they or
// WM_NEXTDLGCTL give the focus becomes the default, and the focus moving to
// anything else leaves none. WM_NEXTDLGCTL to a disabled control leaves the
// focus where it was but moves the default as to an enabled one, as Windows
// does: a disabled push button becomes the default, and Return gives IDOK.
// Click (or the button's mnemonic, or Space) on an enabled push button
// activates the dialog, gives the button the focus as SetFocus does, without
// making it the default, and sends its command with its handle in lParam;
// nothing for a disabled one.
INT_PTR PressReturn();
void PressTab(bool shift = false);
void PressArrow(bool upOrLeft);
std::optional<INT_PTR> Click(int controlId);
HWND DefaultButton();

// Posted messages in order. Take pops the next one (waiting up to timeoutMs)
// without delivering it; DeliverNext pops and delivers it.
std::optional<PostedMessage> TakePosted(int timeoutMs);
std::optional<INT_PTR> DeliverNext(int timeoutMs);
INT_PTR Deliver(const PostedMessage& posted);
size_t PendingPosts();
// Every PostMessageA of this message so far, those dropped for want of a
// window included, and a wait for the count to reach a value.
int PostCount(UINT message);
bool WaitPostCount(UINT message, int count, int timeoutMs);
// While held, PostMessageA blocks its caller before the message is queued.
void HoldPosts(bool hold);

std::string Text(int controlId);
bool Enabled(int controlId);
HWND Control(int controlId);
// The focused window: the dialog, one of its controls (the statics that no
// code looks up included), another window, or null. Given the focus itself
// (SetFocus or WM_NEXTDLGCTL to the dialog), the dialog hands it on to its
// first enabled tab stop, else to the first enabled control of the first
// control's group (the Server field, once both buttons are disabled), as
// Wine's dialog manager does; a control that is disabled while it has the
// focus leaves it with no window.
HWND Focus();
// The active window. Open makes the new dialog active, without WM_ACTIVATE.
// Activate stands for the user moving to another window: the dialog,
// OtherWindow() (a top-level window of the test's own) or nullptr (another
// program's). The dialog's procedure gets WM_ACTIVATE (WA_INACTIVE, WA_ACTIVE)
// first; then, as the dialog manager does, the dialog keeps the control that
// had the focus when it lost the activation and gives it back on its return,
// or else hands the focus on. SetFocus on a window of an inactive dialog
// activates it, as on Windows.
HWND Active();
HWND OtherWindow();
void Activate(HWND window);
bool TimerActive(UINT_PTR timerId);
UINT TimerPeriod(UINT_PTR timerId);
// Every SetTimer call so far, those that failed for want of a window too.
struct TimerSet {
  HWND window;
  UINT_PTR timerId;
  UINT elapseMs;
  TIMERPROC timerProc;
};
std::vector<TimerSet> TimersSet();

std::vector<MessageBoxShown> MessageBoxes();
std::vector<DialogOpened> DialogsOpened();
// One line per call that matters for order: "MessageBox <caption>",
// "DialogBox <template>", "SetTimer <id> <ms>", "KillTimer <id>",
// "EndDialog <result>", "DialogBox returns <result>".
std::vector<std::string> Log();

// Run by DialogBoxParamA right after WM_INITDIALOG; afterwards it delivers
// posted messages until EndDialog (or returns -1 after ten quiet seconds).
void SetDialogScript(std::function<void()> script);
// The next DialogBoxParamA fails at once with -1, as when the template is
// missing, without calling the procedure.
void FailNextDialog();

}  // namespace recorded
