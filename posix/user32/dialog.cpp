// The dialog: built from the layout, its modal loop and end, its controls' texts and enabled states.

#include <windows.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>
#include <poll.h>

#include <chrono>

#include "layout.h"
#include "modal_wait.h"
#include "user32_private.h"

using namespace user32;

namespace {

void OnCloseBox(Fl_Widget*, void*) { DeliverCommand(IDCANCEL, nullptr); }

class DialogWindow : public Fl_Double_Window {
public:
  DialogWindow(int w, int h, const char* caption) : Fl_Double_Window(0, 0, w, h, caption) {}

  int handle(int event) override
  {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && HandleDialogKey())
      return 1;
    // Focus given to the window as a whole stays there: the dialog manager
    // decides where it goes (FLTK would pick a child by child order).
    if (event == FL_FOCUS)
      return 1;
    return Fl_Double_Window::handle(event);
  }
};

void BuildDialog(const DialogFont& font)
{
  const DialogLayout& layout = MAIN_DIALOG_LAYOUT;
  auto* window = new DialogWindow(font.ToPixelsX(layout.width), font.ToPixelsY(layout.height), layout.caption);
  window->position(font.ToPixelsX(layout.x), font.ToPixelsY(layout.y));
  window->size_range(window->w(), window->h(), window->w(), window->h());
  window->xclass("Kelvor");
  window->callback(OnCloseBox);
  openDialog.window = window;
  openDialog.handle.widget = window;
  // FLTK draws its children first to last: add them last to first so that
  // the first control of the template lies on top.
  for (int i = CONTROL_COUNT - 1; i >= 0; --i) {
    const DialogControl& control = layout.controls[i];
    openDialog.controls[i] = {MakeControl(control, font), control.id};
    if (IsPushButton(i))
      openDialog.controls[i].widget->callback(OnButtonClicked, &openDialog.controls[i]);
  }
  window->end();
}

void OnWaitedFdReady(int, void* ready) { *static_cast<bool*>(ready) = true; }

// ModalWaitForFd while the dialog is open: its loop runs until the
// descriptor is ready, the time is up or the dialog has ended.
bool WaitInDialogLoop(int fd, short events, int timeoutMs)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int when = ((events & POLLIN) != 0 ? FL_READ : 0) | ((events & POLLOUT) != 0 ? FL_WRITE : 0);
  bool ready = false;
  Fl::add_fd(fd, when, OnWaitedFdReady, &ready);
  openDialog.waiting = true;
  while (!ready && !openDialog.ended) {
    DeliverPosted();
    if (ready || openDialog.ended)
      break;
    if (timeoutMs < 0) {
      Fl::wait();
      continue;
    }
    const std::chrono::duration<double> left = due - Clock::now();
    if (left.count() <= 0)
      break;
    Fl::wait(left.count());
  }
  openDialog.waiting = false;
  Fl::remove_fd(fd, when);
  return !openDialog.ended;
}

void DestroyDialog()
{
  SetModalWaiter(nullptr);
  CloseQueue();
  openDialog.window->hide();
  delete openDialog.window;
  openDialog = OpenDialog{};
  XSync(fl_display, False);
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC procedure, LPARAM initParam)
{
  if (reinterpret_cast<uintptr_t>(templateName) != IDD_MAIN || openDialog.window != nullptr ||
      procedure == nullptr)
    return -1;
  const DialogFont& font = OpenDisplay();
  // The dialog manager's activation sees every event first; those of other
  // windows pass on unchanged.
  Fl::event_dispatch(DispatchEvent);
  BuildDialog(font);
  openDialog.procedure = procedure;
  OpenQueue(&openDialog.handle);
  SetModalWaiter(WaitInDialogLoop);

  const int first = NextTabStop(-1, 1);
  const HWND firstTabStop = first >= 0 ? &openDialog.controls[first] : nullptr;
  const INT_PTR setFocus =
      CallDialogProc(WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);

  if (!openDialog.ended) {
    openDialog.window->show();
    SetDialogFrameHints(openDialog.window);
    // FLTK nudges a bordered window to (1, 20) to keep a guessed frame on
    // screen; the dialog's place is the very top-left, frame included.
    XMoveWindow(fl_display, fl_xid(openDialog.window), font.ToPixelsX(MAIN_DIALOG_LAYOUT.x),
                font.ToPixelsY(MAIN_DIALOG_LAYOUT.y));
    if (setFocus != 0 && firstTabStop != nullptr && firstTabStop->widget->active())
      MoveFocus(firstTabStop->widget);
  }
  while (!openDialog.ended) {
    DeliverPosted();
    if (openDialog.ended)
      break;
    Fl::wait();
  }
  const INT_PTR result = openDialog.result;
  DestroyDialog();
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
  if (dialog != &openDialog.handle || openDialog.window == nullptr)
    return FALSE;
  openDialog.ended = true;
  openDialog.result = result;
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int controlId) { return ControlHandle(dialog, controlId); }

BOOL SetDlgItemTextA(HWND dialog, int controlId, LPCSTR text)
{
  const HWND control = ControlHandle(dialog, controlId);
  if (control == nullptr)
    return FALSE;
  control->widget->copy_label(AnsiToUtf8(text).c_str());
  control->widget->redraw();
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
  if (!IsOpenWindow(window))
    return FALSE;
  const BOOL wasDisabled = window->widget->active() ? FALSE : TRUE;
  if (enable) {
    // FLTK hands the focus to a widget enabled while its window holds it;
    // Windows leaves the focus where it was.
    Fl_Widget* focus = Fl::focus();
    window->widget->activate();
    if (Fl::focus() != focus)
      FocusWidget(focus);
  } else {
    // FLTK gives the focus of a widget it disables to the window; Windows
    // leaves it with no window.
    const bool hadFocus = Fl::focus() == window->widget;
    window->widget->deactivate();
    if (hadFocus)
      openDialog.noFocus = true;
    if (ControlIndex(window->widget) == openDialog.defaultIndex)
      openDialog.defaultIndex = -1;
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) { return IsOpenWindow(window) && window->widget->active() ? TRUE : FALSE; }
