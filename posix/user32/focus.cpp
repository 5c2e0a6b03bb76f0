// The focus: SetFocus's move and the dialog manager's, which makes a push
// button the default; the tab and group orders; where the dialog hands a focus
// given to itself.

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

bool IsUsable(int index)
{
  const Fl_Widget* widget = openDialog.controls[index].widget;
  return widget->visible() && widget->active();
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

// The dialog manager's move (Tab, an arrow key, WM_NEXTDLGCTL): a push
// button it reaches becomes the default; anything else leaves none.
void MoveFocusAsDialogManager(Fl_Widget* widget)
{
  FocusWidget(widget);
  openDialog.noFocus = widget == nullptr;
  MakeDefault(widget);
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
// A disabled control cannot take the focus, which stays where it was, but
// the default moves as to an enabled one, as on Windows. The program sends
// nothing else.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  const HWND target = reinterpret_cast<HWND>(wParam);
  if (window != &openDialog.handle || message != WM_NEXTDLGCTL || lParam == 0 || !IsOpenWindow(target))
    return 0;
  if (target == &openDialog.handle) {
    openDialog.defaultIndex = -1;
    HandOverFocus();
  } else if (!target->widget->active()) {
    MakeDefault(target->widget);
  } else {
    MoveFocusAsDialogManager(target->widget);
  }
  return 0;
}
