// The dialog manager: Tab, Return and the default push button, the focus, the dialog's activation.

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

// The dialog manager's move (Tab, WM_NEXTDLGCTL): a push button it reaches
// becomes the default; anything else leaves none.
void MoveFocusAsDialogManager(Fl_Widget* widget)
{
  FocusWidget(widget);
  MakeDefault(widget);
}

// Tab and Shift+Tab: the dialog manager's move.
void TabFocus(int step)
{
  const int next = NextTabStop(ControlIndex(Fl::focus()), step);
  if (next >= 0)
    MoveFocusAsDialogManager(openDialog.controls[next].widget);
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

// A click or the button's mnemonic: FLTK has given it the focus, which makes
// it the default push button as the dialog manager's focus moves do. Space
// on a button that has the focus changes nothing.
void OnButtonClicked(Fl_Widget* widget, void* handle)
{
  if (Fl::event() != FL_KEYBOARD)
    MakeDefault(widget);
  DeliverCommand(static_cast<HWND>(handle)->controlId);
}

// SetFocus's move, and the dialog's own when it gets the focus: a push
// button it reaches does not become the default, and a move away from the
// default leaves none.
void MoveFocus(Fl_Widget* widget)
{
  FocusWidget(widget);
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

// The focus the dialog gives itself: its first enabled tab stop, if any.
void FocusFirstTabStop()
{
  const int first = NextTabStop(-1, 1);
  if (first >= 0)
    MoveFocus(openDialog.controls[first].widget);
}

// The dialog gaining and losing the X keyboard focus, handled as the dialog
// manager handles its activation: the control that had the focus is kept
// when the dialog loses it and gets it back on the dialog's return; without
// one (the focus waited on the dialog itself), the first enabled tab stop.
int DispatchEvent(int event, Fl_Window* window)
{
  const bool toDialog = window != nullptr && window == openDialog.handle.widget;
  if (toDialog && event == FL_UNFOCUS)
    openDialog.savedFocusIndex = ControlIndex(Fl::focus());
  const int handled = Fl::handle_(event, window);
  if (toDialog && event == FL_FOCUS) {
    const int saved = openDialog.savedFocusIndex;
    openDialog.savedFocusIndex = -1;
    if (saved >= 0 && openDialog.controls[saved].widget->active())
      MoveFocus(openDialog.controls[saved].widget);
    else if (ControlIndex(Fl::focus()) < 0)
      FocusFirstTabStop();
  }
  return handled;
}

// Esc, Tab and Return as the dialog manager takes them; false for any other key.
bool HandleDialogKey()
{
  const int key = Fl::event_key();
  const bool modified = Fl::event_state(FL_CTRL | FL_ALT | FL_META) != 0;
  if (key == FL_Escape && !modified) {
    DeliverCommand(IDCANCEL);
    return true;
  }
  if (key == FL_Tab && !modified) {
    TabFocus(Fl::event_shift() ? -1 : 1);
    return true;
  }
  if ((key == FL_Enter || key == FL_KP_Enter) && !modified) {
    // The default push button takes Enter as a click; without one it is IDOK.
    if (openDialog.defaultIndex >= 0 && openDialog.controls[openDialog.defaultIndex].widget->active())
      DeliverCommand(openDialog.controls[openDialog.defaultIndex].controlId);
    else
      DeliverCommand(IDOK);
    return true;
  }
  return false;
}

}  // namespace user32

using namespace user32;

HWND GetFocus()
{
  Fl_Widget* focus = Fl::focus();
  if (openDialog.window == nullptr || focus == nullptr)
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
  else if (IsOpenWindow(window))
    MoveFocus(window->widget);  // the dialog itself still gets Esc and Tab
  else
    return nullptr;
  return previous;
}

// The dialog manager's part of SendMessageA: WM_NEXTDLGCTL with a window's
// handle (lParam non-zero) moves the focus to it, the dialog's own handle
// included. The program sends nothing else.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  const HWND target = reinterpret_cast<HWND>(wParam);
  if (window == &openDialog.handle && message == WM_NEXTDLGCTL && lParam != 0 && IsOpenWindow(target))
    MoveFocusAsDialogManager(target->widget);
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
