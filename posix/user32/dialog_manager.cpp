// The dialog manager: Tab, the arrow keys, Return and the default push
// button, the focus and where the dialog hands it on, the dialog's activation.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "user32_private.h"

namespace user32 {

namespace {

void MakeDefault(const Fl_Widget* button)
{
  const int index = ControlIndex(button);
  openDialog.defaultIndex = index >= 0 && IsPushButton(index) ? index : -1;
}

// The dialog manager's move (Tab, an arrow key, WM_NEXTDLGCTL): a push
// button it reaches becomes the default; anything else leaves none.
void MoveFocusAsDialogManager(Fl_Widget* widget)
{
  FocusWidget(widget);
  openDialog.noFocus = widget == nullptr;
  MakeDefault(widget);
}

// Tab and Shift+Tab: the dialog manager's move.
void TabFocus(int step)
{
  const int next = NextTabStop(ControlIndex(Fl::focus()), step);
  if (next >= 0)
    MoveFocusAsDialogManager(openDialog.controls[next].widget);
}

bool IsUsable(int index)
{
  const Fl_Widget* widget = openDialog.controls[index].widget;
  return widget->visible() && widget->active();
}

// GetNextDlgGroupItem: the next usable (visible, enabled) control after the
// one at index within its group, or with `previous` the one before it, round
// the group; the control itself when no other fits. A group starts at a
// control with WS_GROUP and runs in template order up to the next one, round
// from the last control to the first, so a first control without WS_GROUP
// belongs to the last control's group. From -1 (no control), the first
// control if it is usable, else the next one of its group. -1 when nothing
// fits.
int NextGroupItem(int index, bool previous)
{
  if (index < 0) {
    index = 0;
    if (IsUsable(index))
      return index;
  }
  int start = index;
  for (int tried = 0; tried < CONTROL_COUNT && !StartsGroup(start); ++tried)
    start = (start + CONTROL_COUNT - 1) % CONTROL_COUNT;
  int found = IsUsable(index) ? index : -1;
  int at = index;
  for (int tried = 0; tried < CONTROL_COUNT; ++tried) {
    at = (at + 1) % CONTROL_COUNT;
    if (StartsGroup(at))
      at = start;
    if (at == index)
      break;
    if (IsUsable(at)) {
      found = at;
      if (!previous)
        break;
    }
  }
  return found;
}

// Up and Left, Down and Right: the dialog manager's move within the group.
void ArrowFocus(bool previous)
{
  const int next = NextGroupItem(ControlIndex(Fl::focus()), previous);
  if (next >= 0)
    MoveFocusAsDialogManager(openDialog.controls[next].widget);
}

// Given the focus itself, the dialog hands it on: to its first enabled tab
// stop, else to the first usable control of the first control's group (here
// a static control, once both buttons are disabled), else it keeps it.
void HandOverFocus()
{
  int index = NextTabStop(-1, 1);
  if (index < 0)
    index = NextGroupItem(-1, false);
  MoveFocus(index >= 0 ? openDialog.controls[index].widget : openDialog.window);
}

// WM_ACTIVATE, on a change only, as Windows sends it: before the dialog
// manager gives the focus back.
void NotifyActivation(bool active)
{
  if (openDialog.active == active)
    return;
  openDialog.active = active;
  CallDialogProc(WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
}

}  // namespace

void FocusWidget(Fl_Widget* widget)
{
  Fl_Widget* previous = Fl::focus();
  Fl::focus(widget);
  if (previous)
    previous->redraw();
  if (widget)
    widget->redraw();
}

// A click, the button's mnemonic or Space: FLTK has given the button the
// focus, which, as SetFocus's move, does not make it the default push
// button. Its command carries its handle, as a button's notification does.
void OnButtonClicked(Fl_Widget* widget, void* handle)
{
  MoveFocus(widget);
  const HWND button = static_cast<HWND>(handle);
  DeliverCommand(button->controlId, button);
}

// SetFocus's move, and the dialog's own when it gets the focus: a push
// button it reaches does not become the default, and a move away from the
// default leaves none.
void MoveFocus(Fl_Widget* widget)
{
  FocusWidget(widget);
  openDialog.noFocus = widget == nullptr;
  if (ControlIndex(widget) != openDialog.defaultIndex)
    openDialog.defaultIndex = -1;
}

// Tab order is template order over enabled tab stops: the next one after
// the control at index (step 1) or before it (-1), round; from -1, the first
// (or the last). -1 when there is none.
int NextTabStop(int index, int step)
{
  for (int tried = 0; tried < CONTROL_COUNT; ++tried) {
    if (index < 0)
      index = step > 0 ? 0 : CONTROL_COUNT - 1;
    else
      index = (index + step + CONTROL_COUNT) % CONTROL_COUNT;
    if (IsTabStop(index) && openDialog.controls[index].widget->active())
      return index;
  }
  return -1;
}

// The dialog gaining and losing the X keyboard focus, handled as the dialog
// manager handles its activation: the procedure is told (WM_ACTIVATE); the
// control that had the focus is kept when the dialog loses it and gets it
// back on the dialog's return, else the dialog hands the focus on. Input
// comes after the messages posted before it, as in a Win32 queue, so a key
// that follows the activation finds the focus where the procedure's answer
// to it put it.
int DispatchEvent(int event, Fl_Window* window)
{
  const bool toDialog = window != nullptr && window == openDialog.handle.widget;
  if (!toDialog)
    return Fl::handle_(event, window);
  if (event == FL_KEYBOARD || event == FL_PUSH)
    DeliverPosted();
  if (event == FL_UNFOCUS) {
    openDialog.savedFocusIndex = ControlIndex(Fl::focus());
    NotifyActivation(false);
  } else if (event == FL_FOCUS) {
    NotifyActivation(true);
  }
  const int handled = Fl::handle_(event, window);
  if (event == FL_FOCUS) {
    const int saved = openDialog.savedFocusIndex;
    openDialog.savedFocusIndex = -1;
    if (saved >= 0 && openDialog.controls[saved].widget->active())
      MoveFocus(openDialog.controls[saved].widget);
    else if (ControlIndex(Fl::focus()) < 0)
      HandOverFocus();
  }
  return handled;
}

// Esc, Tab, the arrow keys and Return as the dialog manager takes them;
// false for any other key. While no window has the focus they reach no
// dialog and do nothing; mnemonics still act.
bool HandleDialogKey()
{
  const int key = Fl::event_key();
  if (Fl::event_state(FL_CTRL | FL_ALT | FL_META) != 0)
    return false;
  const bool enter = key == FL_Enter || key == FL_KP_Enter;
  const bool arrow = key == FL_Up || key == FL_Down || key == FL_Left || key == FL_Right;
  if (key != FL_Escape && key != FL_Tab && !enter && !arrow)
    return false;
  if (GetFocus() == nullptr)
    return true;
  if (key == FL_Escape) {
    DeliverCommand(IDCANCEL, nullptr);
  } else if (key == FL_Tab) {
    TabFocus(Fl::event_shift() ? -1 : 1);
  } else if (arrow) {
    ArrowFocus(key == FL_Up || key == FL_Left);
  } else {
    // The default push button takes Enter as a click; without one it is IDOK.
    const int index = openDialog.defaultIndex;
    if (index >= 0 && openDialog.controls[index].widget->active())
      DeliverCommand(openDialog.controls[index].controlId, &openDialog.controls[index]);
    else
      DeliverCommand(IDOK, nullptr);
  }
  return true;
}

}  // namespace user32

using namespace user32;

HWND GetFocus()
{
  Fl_Widget* focus = Fl::focus();
  if (openDialog.window == nullptr || focus == nullptr || openDialog.noFocus)
    return nullptr;
  if (focus == openDialog.window)
    return &openDialog.handle;
  const int index = ControlIndex(focus);
  return index >= 0 ? &openDialog.controls[index] : nullptr;
}

HWND SetFocus(HWND window)
{
  const HWND previous = GetFocus();
  if (window == nullptr)
    MoveFocus(nullptr);
  else if (window == &openDialog.handle && openDialog.window != nullptr)
    HandOverFocus();
  else if (IsOpenWindow(window))
    MoveFocus(window->widget);
  else
    return nullptr;
  return previous;
}

// The dialog manager's part of SendMessageA: WM_NEXTDLGCTL with a window's
// handle (lParam non-zero) moves the focus to it; given the dialog's own
// handle, the dialog hands the focus on, and no push button is the default.
// The program sends nothing else.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  const HWND target = reinterpret_cast<HWND>(wParam);
  if (window != &openDialog.handle || message != WM_NEXTDLGCTL || lParam == 0 || !IsOpenWindow(target))
    return 0;
  if (target == &openDialog.handle) {
    openDialog.defaultIndex = -1;
    HandOverFocus();
  } else {
    MoveFocusAsDialogManager(target->widget);
  }
  return 0;
}

// The dialog is the active window while it holds the X keyboard focus, which
// a window manager gives the window the user works in.
HWND GetActiveWindow()
{
  if (openDialog.window == nullptr || !openDialog.window->shown())
    return nullptr;
  return HasKeyboardFocus(openDialog.window) ? &openDialog.handle : nullptr;
}
