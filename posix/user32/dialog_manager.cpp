// The dialog manager: Tab, the arrow keys, Return and Esc, a push button's
// click, the dialog's activation.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "user32_private.h"

namespace user32 {

namespace {

// Tab and Shift+Tab: the dialog manager's move.
void TabFocus(int step)
{
  const int next = NextTabStop(ControlIndex(Fl::focus()), step);
  if (next >= 0)
    MoveFocusAsDialogManager(openDialog.controls[next].widget);
}

// Up and Left, Down and Right: the dialog manager's move within the group.
void ArrowFocus(bool previous)
{
  const int next = NextGroupItem(ControlIndex(Fl::focus()), previous);
  if (next >= 0)
    MoveFocusAsDialogManager(openDialog.controls[next].widget);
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

// A click, the button's mnemonic or Space: FLTK has given the button the
// focus, which, as SetFocus's move, does not make it the default push
// button. Its command carries its handle, as a button's notification does.
void OnButtonClicked(Fl_Widget* widget, void* handle)
{
  MoveFocus(widget);
  const HWND button = static_cast<HWND>(handle);
  DeliverCommand(button->controlId, button);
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

// The dialog is the active window while it holds the X keyboard focus, which
// a window manager gives the window the user works in.
HWND GetActiveWindow()
{
  if (openDialog.window == nullptr || !openDialog.window->shown())
    return nullptr;
  return HasKeyboardFocus(openDialog.window) ? &openDialog.handle : nullptr;
}
