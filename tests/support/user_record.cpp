// A recording substitute for the USER32 calls, for the tests: one dialog made
// from the template's data, whose texts, enabled states, focus, default push
// button, active window, timers, boxes and posted messages are kept for the
// test to read, and which takes Return, Tab, the arrow keys, clicks and its
// activation as the dialog manager does. PostMessageA may be called from any
// thread; everything else runs on the test's thread.

#include "user_record.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "layout.h"

struct HWND__ {
  int controlId;  // 0 for the dialog itself, UNNAMED_CONTROL for a control that no code looks up
  std::string text;
  bool enabled;
  bool tabStop;
  bool pushButton;
  bool startsGroup;  // WS_GROUP
};

namespace {

constexpr int QUIET_DIALOG_MS = 10000;

struct DialogRecord {
  HWND__ window{0, "Kelvor", true, false, false, false};
  std::vector<std::unique_ptr<HWND__>> controls;  // template order
  DLGPROC dialogProc = nullptr;
  bool ended = false;
  INT_PTR result = 0;
};

std::mutex stateMutex;
std::condition_variable postedChanged;
// Dialogs are never freed, so that a late post to an old handle cannot land
// in a newer dialog that happens to reuse its address.
std::vector<std::unique_ptr<DialogRecord>> allDialogs;
DialogRecord* current = nullptr;
HWND focus = nullptr;
HWND active = nullptr;
HWND__ otherWindow{-1, "Another window", true, false, false, false};
// The dialog's control that had the focus when it was deactivated.
HWND savedFocus = nullptr;
// The push button that Return presses, or none: the one that the focus
// reached the dialog manager's way (Tab, a click or mnemonic, WM_NEXTDLGCTL),
// for as long as the focus stays on it. Deactivation keeps it. WM_NEXTDLGCTL
// to a disabled push button makes it the default without the focus, which
// Return does not press.
HWND defaultButton = nullptr;
std::deque<recorded::PostedMessage> posted;
std::vector<std::pair<UINT, int>> postCounts;
std::vector<std::pair<UINT_PTR, UINT>> timers;
std::vector<recorded::TimerSet> timersSet;
std::vector<recorded::MessageBoxShown> boxes;
std::vector<recorded::DialogOpened> dialogsOpened;
std::vector<std::string> callLog;
std::function<void()> dialogScript;
bool failNextDialog = false;

// Kept apart from stateMutex: a held poster must not order itself before
// the test's reads of the window through a lock they share.
std::mutex holdMutex;
std::condition_variable holdChanged;
bool holding = false;

// Callers hold stateMutex.
HWND__* FindControl(HWND dialog, int controlId)
{
  if (current == nullptr || dialog != &current->window)
    return nullptr;
  for (auto& control : current->controls)
    if (control->controlId == controlId && controlId != UNNAMED_CONTROL)
      return control.get();
  return nullptr;
}

bool IsLiveWindow(HWND window)
{
  if (current == nullptr || current->ended)
    return false;
  if (window == &current->window)
    return true;
  for (auto& control : current->controls)
    if (control.get() == window)
      return true;
  return false;
}

// Callers hold stateMutex: the current dialog's controls in template order.
int IndexOf(HWND window)
{
  const auto& controls = current->controls;
  for (size_t i = 0; i < controls.size(); ++i)
    if (controls[i].get() == window)
      return static_cast<int>(i);
  return -1;
}

// GetNextDlgGroupItem, as Wine's dialog manager has it: the next enabled
// control after `from` within its group, or with `previous` the one before
// it, round the group; `from` itself when no other is. A group starts at a
// control with WS_GROUP and runs in template order up to the next one, round
// from the last control to the first (whose group, without WS_GROUP, is the
// last control's). From no control (null or the dialog), the first control
// if it is enabled, else the next one of its group. Null when none is.
HWND NextGroupItem(HWND from, bool previous)
{
  const auto& controls = current->controls;
  const int count = static_cast<int>(controls.size());
  int index = IndexOf(from);
  if (index < 0) {
    index = 0;
    if (controls[0]->enabled)
      return controls[0].get();
  }
  int start = index;
  for (int tried = 0; tried < count && !controls[start]->startsGroup; ++tried)
    start = (start + count - 1) % count;
  HWND found = controls[index]->enabled ? controls[index].get() : nullptr;
  int at = index;
  for (int tried = 0; tried < count; ++tried) {
    at = (at + 1) % count;
    if (controls[at]->startsGroup)
      at = start;
    if (at == index)
      break;
    if (controls[at]->enabled) {
      found = controls[at].get();
      if (!previous)
        break;
    }
  }
  return found;
}

// Where the dialog hands the focus when it is given the focus itself: its
// first enabled tab stop, else the first control's group item (a static
// control, once both buttons are disabled), else it keeps it.
HWND HandOverTarget()
{
  for (auto& control : current->controls)
    if (control->tabStop && control->enabled)
      return control.get();
  const HWND item = NextGroupItem(nullptr, false);
  return item != nullptr ? item : &current->window;
}

// Callers hold stateMutex. Only the dialog manager's moves make a push button
// the default; any move away from it leaves none.
void FocusControl(HWND window, bool byDialogManager)
{
  focus = window;
  if (byDialogManager)
    defaultButton = window != nullptr && window->pushButton ? window : nullptr;
  else if (window != defaultButton)
    defaultButton = nullptr;
}

// The active window changes to `window`. The dialog's procedure is told
// (WM_ACTIVATE, with no lock held: it may call back) before the dialog
// manager saves the focused control on the way out, and gives it back, or
// else hands the focus on, on the way in.
void SwitchActive(HWND window)
{
  HWND dialog = nullptr;
  HWND previous = nullptr;
  DLGPROC dialogProc = nullptr;
  bool leaving = false, arriving = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (window == active)
      return;
    if (current != nullptr && !current->ended) {
      dialog = &current->window;
      dialogProc = current->dialogProc;
      leaving = active == dialog;
      arriving = window == dialog;
    }
    previous = active;
  }
  if (leaving)
    dialogProc(dialog, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (leaving && focus != dialog && IsLiveWindow(focus))
      savedFocus = focus;
    active = window;
    if (!arriving)
      focus = window;  // the keyboard is with the other window now, or with another program
  }
  if (!arriving)
    return;
  dialogProc(dialog, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  std::lock_guard<std::mutex> lock(stateMutex);
  if (active != dialog || !IsLiveWindow(dialog))
    return;
  const bool savedUsable = IsLiveWindow(savedFocus) && savedFocus != dialog && savedFocus->enabled;
  FocusControl(savedUsable ? savedFocus : HandOverTarget(), false);
  savedFocus = nullptr;
}

// While no window has the focus (its control was disabled), Return, Tab and
// the arrow keys reach no dialog. Callers hold stateMutex.
bool TakesKeys()
{
  return current != nullptr && active == &current->window && IsLiveWindow(focus);
}

int& CountOf(UINT message)
{
  for (auto& entry : postCounts)
    if (entry.first == message)
      return entry.second;
  postCounts.emplace_back(message, 0);
  return postCounts.back().second;
}

HWND CurrentDialog()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return current != nullptr ? &current->window : nullptr;
}

DLGPROC CurrentProc()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return current != nullptr ? current->dialogProc : nullptr;
}

}  // namespace

namespace recorded {

void Reset()
{
  HoldPosts(false);
  std::lock_guard<std::mutex> lock(stateMutex);
  current = nullptr;
  focus = nullptr;
  active = nullptr;
  savedFocus = nullptr;
  defaultButton = nullptr;
  posted.clear();
  postCounts.clear();
  timers.clear();
  timersSet.clear();
  boxes.clear();
  dialogsOpened.clear();
  callLog.clear();
  dialogScript = nullptr;
  failNextDialog = false;
}

HWND Open(DLGPROC dialogProc, LPARAM initParam)
{
  HWND dialog;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    auto record = std::make_unique<DialogRecord>();
    record->dialogProc = dialogProc;
    for (const DialogControl& control : MAIN_DIALOG_LAYOUT.controls) {
      const bool pushButton = control.controlClass == ControlClass::Button &&
                              (control.style & BS_TYPE_MASK) != BS_GROUPBOX_TYPE;
      record->controls.push_back(std::make_unique<HWND__>(
          HWND__{control.id, control.text, (control.style & WS_DISABLED_BIT) == 0,
                 (control.style & WS_TABSTOP_BIT) != 0, pushButton, (control.style & WS_GROUP_BIT) != 0}));
    }
    current = record.get();
    allDialogs.push_back(std::move(record));
    focus = nullptr;
    savedFocus = nullptr;
    defaultButton = nullptr;
    timers.clear();
    posted.clear();  // messages for an older dialog have no window now
    dialog = &current->window;
    active = dialog;  // a new modal dialog comes up active
  }
  const INT_PTR initResult = dialogProc(dialog, WM_INITDIALOG, 0, initParam);
  if (initResult != 0) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (current != nullptr && dialog == &current->window)
      for (auto& control : current->controls)
        if (control->tabStop && control->enabled) {
          focus = control.get();
          break;
        }
  }
  return dialog;
}

HWND Dialog() { return CurrentDialog(); }

bool Ended()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return current != nullptr && current->ended;
}

INT_PTR EndResult()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return current != nullptr ? current->result : 0;
}

INT_PTR Send(UINT message, WPARAM wParam, LPARAM lParam)
{
  const HWND dialog = CurrentDialog();
  const DLGPROC dialogProc = CurrentProc();
  return dialogProc != nullptr ? dialogProc(dialog, message, wParam, lParam) : 0;
}

INT_PTR Command(WPARAM id) { return Send(WM_COMMAND, id, 0); }

INT_PTR PressReturn()
{
  WPARAM id = IDOK;
  HWND from = nullptr;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!TakesKeys())
      return 0;
    // The default push button only while it holds the focus: one that took
    // the default while disabled (WM_NEXTDLGCTL) leaves the focus elsewhere.
    if (defaultButton != nullptr && defaultButton == focus && defaultButton->enabled) {
      id = static_cast<WPARAM>(defaultButton->controlId);
      from = defaultButton;
    }
  }
  return Send(WM_COMMAND, id, reinterpret_cast<LPARAM>(from));
}

void PressArrow(bool upOrLeft)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  if (!TakesKeys())
    return;
  const HWND next = NextGroupItem(focus, upOrLeft);
  if (next != nullptr)
    FocusControl(next, true);
}

void PressTab(bool shift)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  if (!TakesKeys())
    return;
  const auto& controls = current->controls;
  const int count = static_cast<int>(controls.size());
  int index = -1;
  for (int i = 0; i < count; ++i)
    if (controls[i].get() == focus)
      index = i;
  const int step = shift ? -1 : 1;
  for (int tried = 0; tried < count; ++tried) {
    index = index < 0 ? (shift ? count - 1 : 0) : (index + step + count) % count;
    if (controls[index]->tabStop && controls[index]->enabled) {
      FocusControl(controls[index].get(), true);
      return;
    }
  }
}

std::optional<INT_PTR> Click(int controlId)
{
  HWND button;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    button = current != nullptr ? FindControl(&current->window, controlId) : nullptr;
    if (button == nullptr || !button->pushButton || !button->enabled || current->ended)
      return std::nullopt;
  }
  SwitchActive(CurrentDialog());
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    FocusControl(button, false);
  }
  return Send(WM_COMMAND, static_cast<WPARAM>(controlId), reinterpret_cast<LPARAM>(button));
}

INT_PTR Tick(UINT_PTR timerId) { return Send(WM_TIMER, timerId, 0); }

std::optional<PostedMessage> TakePosted(int timeoutMs)
{
  std::unique_lock<std::mutex> lock(stateMutex);
  if (!postedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !posted.empty(); }))
    return std::nullopt;
  const PostedMessage next = posted.front();
  posted.pop_front();
  return next;
}

INT_PTR Deliver(const PostedMessage& message)
{
  const DLGPROC dialogProc = CurrentProc();
  return dialogProc != nullptr ? dialogProc(message.window, message.message, message.wParam, message.lParam) : 0;
}

std::optional<INT_PTR> DeliverNext(int timeoutMs)
{
  const std::optional<PostedMessage> next = TakePosted(timeoutMs);
  if (!next)
    return std::nullopt;
  return Deliver(*next);
}

size_t PendingPosts()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return posted.size();
}

int PostCount(UINT message)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return CountOf(message);
}

bool WaitPostCount(UINT message, int count, int timeoutMs)
{
  std::unique_lock<std::mutex> lock(stateMutex);
  return postedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return CountOf(message) >= count; });
}

void HoldPosts(bool hold)
{
  {
    std::lock_guard<std::mutex> lock(holdMutex);
    holding = hold;
  }
  holdChanged.notify_all();
}

std::string Text(int controlId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  const HWND__* control = current != nullptr ? FindControl(&current->window, controlId) : nullptr;
  return control != nullptr ? control->text : std::string("<no control>");
}

bool Enabled(int controlId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  const HWND__* control = current != nullptr ? FindControl(&current->window, controlId) : nullptr;
  return control != nullptr && control->enabled;
}

HWND Control(int controlId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return current != nullptr ? FindControl(&current->window, controlId) : nullptr;
}

HWND Focus()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return focus;
}

HWND DefaultButton()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return defaultButton;
}

HWND Active()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return active;
}

HWND OtherWindow() { return &otherWindow; }

void Activate(HWND window) { SwitchActive(window); }

bool TimerActive(UINT_PTR timerId) { return TimerPeriod(timerId) != 0; }

UINT TimerPeriod(UINT_PTR timerId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  for (const auto& timer : timers)
    if (timer.first == timerId)
      return timer.second;
  return 0;
}

std::vector<TimerSet> TimersSet()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return timersSet;
}

std::vector<MessageBoxShown> MessageBoxes()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return boxes;
}

std::vector<DialogOpened> DialogsOpened()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return dialogsOpened;
}

std::vector<std::string> Log()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return callLog;
}

void SetDialogScript(std::function<void()> script)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  dialogScript = std::move(script);
}

void FailNextDialog()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  failNextDialog = true;
}

}  // namespace recorded

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam)
{
  std::function<void()> script;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto templateId = reinterpret_cast<uintptr_t>(templateName);
    dialogsOpened.push_back({instance, templateId, owner, dialogProc, initParam});
    callLog.push_back("DialogBox " + std::to_string(templateId));
    if (failNextDialog) {
      failNextDialog = false;
      callLog.push_back("DialogBox returns -1");
      return -1;
    }
    script = dialogScript;
  }
  recorded::Open(dialogProc, initParam);
  if (script)
    script();
  INT_PTR result = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      if (current->ended) {
        result = current->result;
        break;
      }
    }
    if (!recorded::DeliverNext(QUIET_DIALOG_MS))
      break;
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  callLog.push_back("DialogBox returns " + std::to_string(result));
  current->ended = true;  // the window is gone: later posts are dropped
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  if (current == nullptr || dialog != &current->window || current->ended)
    return FALSE;
  current->ended = true;
  current->result = result;
  callLog.push_back("EndDialog " + std::to_string(result));
  return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  boxes.push_back({owner, caption != nullptr ? caption : "", text != nullptr ? text : "", type});
  callLog.push_back(std::string("MessageBox ") + (caption != nullptr ? caption : ""));
  return IDOK;
}

HWND GetDlgItem(HWND dialog, int controlId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return FindControl(dialog, controlId);
}

BOOL SetDlgItemTextA(HWND dialog, int controlId, LPCSTR text)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  HWND__* control = FindControl(dialog, controlId);
  if (control == nullptr)
    return FALSE;
  control->text = text != nullptr ? text : "";
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  if (!IsLiveWindow(window))
    return FALSE;
  const BOOL wasDisabled = window->enabled ? FALSE : TRUE;
  window->enabled = enable != FALSE;
  // As on Windows: a window that is disabled loses the focus to no window,
  // and a default push button that is disabled is the default no more.
  if (!window->enabled && focus == window)
    focus = nullptr;
  if (!window->enabled && defaultButton == window)
    defaultButton = nullptr;
  return wasDisabled;
}

UINT_PTR SetTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC timerProc)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  timersSet.push_back({window, timerId, elapseMs, timerProc});
  if (!IsLiveWindow(window))
    return 0;
  bool found = false;
  for (auto& timer : timers)
    if (timer.first == timerId) {
      timer.second = elapseMs;  // setting it again restarts it
      found = true;
    }
  if (!found)
    timers.emplace_back(timerId, elapseMs);
  callLog.push_back("SetTimer " + std::to_string(timerId) + " " + std::to_string(elapseMs));
  return timerId;
}

BOOL KillTimer(HWND window, UINT_PTR timerId)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  if (current == nullptr || window != &current->window)
    return FALSE;
  for (auto it = timers.begin(); it != timers.end(); ++it)
    if (it->first == timerId) {
      timers.erase(it);
      callLog.push_back("KillTimer " + std::to_string(timerId));
      return TRUE;
    }
  return FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  {
    std::unique_lock<std::mutex> lock(holdMutex);
    holdChanged.wait(lock, [] { return !holding; });
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  ++CountOf(message);
  const bool delivered = current != nullptr && !current->ended && window == &current->window;
  if (delivered)
    posted.push_back({window, message, wParam, lParam});
  postedChanged.notify_all();
  return delivered ? TRUE : FALSE;
}

HWND GetFocus()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return focus;
}

HWND SetFocus(HWND window)
{
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // A disabled window cannot take the focus.
    if (!IsLiveWindow(window) || !window->enabled)
      return nullptr;
    previous = focus;
  }
  // Focus on a window of an inactive dialog activates the dialog first.
  SwitchActive(CurrentDialog());
  std::lock_guard<std::mutex> lock(stateMutex);
  if (IsLiveWindow(window))
    FocusControl(window == &current->window ? HandOverTarget() : window, false);
  return previous;
}

BOOL IsWindowEnabled(HWND window)
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return IsLiveWindow(window) && window->enabled ? TRUE : FALSE;
}

// The dialog manager's part: WM_NEXTDLGCTL with a window's handle (lParam
// non-zero) moves the focus to it, as SetFocus does, and a push button that
// takes it becomes the default; given the dialog's own handle, the dialog
// hands the focus on, and no push button is the default. As on Windows, the
// dialog manager does not look at the target's enabled state: a disabled
// control cannot take the focus (SetFocus refuses it, and nothing is
// activated), but the default moves all the same, to a disabled push button
// or, for any other control, to none. The program sends nothing else.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  const HWND target = reinterpret_cast<HWND>(wParam);
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (current == nullptr || window != &current->window || message != WM_NEXTDLGCTL || lParam == 0 ||
        !IsLiveWindow(target))
      return 0;
    if (!target->enabled) {
      defaultButton = target->pushButton ? target : nullptr;
      return 0;
    }
  }
  SwitchActive(window);
  std::lock_guard<std::mutex> lock(stateMutex);
  if (!IsLiveWindow(target))
    return 0;
  if (target == &current->window) {
    defaultButton = nullptr;
    FocusControl(HandOverTarget(), false);
  } else {
    FocusControl(target, true);
  }
  return 0;
}

HWND GetActiveWindow()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  return active;
}
