// The window calls on Linux, over FLTK 1.3: the main dialog built from
// MAIN_DIALOG_LAYOUT in the dialog font's units, its modal loop with timers
// and posted messages, keys and focus as a Win32 dialog manager handles them,
// and the message box.

#include <windows.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "user32_private.h"

using namespace user32;

namespace {

void OnCloseBox(Fl_Widget*, void*) { DeliverCommand(IDCANCEL); }

class DialogWindow : public Fl_Double_Window {
public:
  DialogWindow(int w, int h, const char* caption) : Fl_Double_Window(0, 0, w, h, caption) {}

  int handle(int event) override
  {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && HandleDialogKey())
      return 1;
    if (event == FL_FOCUS) {
      // Focus given to the window as a whole goes to the first enabled tab
      // stop in template order (FLTK would pick by child order), else stays
      // on the window itself.
      if (ControlIndex(Fl::focus()) < 0)
        FocusFirstTabStop();
      return 1;
    }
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

void DestroyDialog()
{
  CloseQueue();
  openDialog.window->hide();
  delete openDialog.window;
  openDialog = OpenDialog{};
  XSync(fl_display, False);
}

// The message box: text, one OK button; Enter, Space, Esc and the close box
// dismiss it.
class MessageWindow : public Fl_Double_Window {
public:
  MessageWindow(int w, int h, const char* caption) : Fl_Double_Window(w, h, caption) {}
  bool dismissed = false;

  int handle(int event) override
  {
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Escape || key == FL_Enter || key == FL_KP_Enter || key == ' ') {
        dismissed = true;
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }
};

void OnMessageDismissed(Fl_Widget* widget, void*)
{
  Fl_Window* window = widget->as_window() ? widget->as_window() : widget->window();
  static_cast<MessageWindow*>(window)->dismissed = true;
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

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
  const DialogFont& font = OpenDisplay();
  std::string lines;
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p != '\r')
      lines += *p;
  while (!lines.empty() && lines.back() == '\n')
    lines.pop_back();
  const std::string utf8Text = AnsiToUtf8(lines.c_str());
  const std::string utf8Caption = AnsiToUtf8(caption ? caption : "Error");

  // One line per dialog font height, as Windows spaces them; Xft's own
  // line height can be shorter (see MeasureBaseUnits).
  std::vector<std::string> textLines;
  for (size_t start = 0;;) {
    const size_t end = utf8Text.find('\n', start);
    textLines.push_back(utf8Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  fl_font(DIALOG_FONT, font.pixels);
  int textW = 0;
  for (const std::string& line : textLines) {
    int lineW = 0, lineH = 0;
    fl_measure(line.c_str(), lineW, lineH, 0);
    textW = std::max(textW, lineW);
  }
  const int textH = static_cast<int>(textLines.size()) * font.baseUnitY;
  const int margin = font.ToPixelsX(7), gap = font.ToPixelsY(7);
  const int buttonW = font.ToPixelsX(50), buttonH = font.ToPixelsY(14);
  const int w = std::max(textW, buttonW) + 2 * margin;
  const int h = margin + textH + gap + buttonH + margin;

  MessageWindow window(w, h, utf8Caption.c_str());
  window.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
  window.size_range(w, h, w, h);
  window.callback(OnMessageDismissed);
  for (size_t i = 0; i < textLines.size(); ++i) {
    auto* line = new Fl_Box(margin, margin + static_cast<int>(i) * font.baseUnitY, textW, font.baseUnitY);
    StyleWidget(line, font);
    line->copy_label(textLines[i].c_str());
    line->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  }
  auto* ok = new Fl_Button((w - buttonW) / 2, h - margin - buttonH, buttonW, buttonH, "OK");
  StyleWidget(ok, font);
  ok->callback(OnMessageDismissed);
  window.end();
  window.set_modal();
  window.show();
  SetDialogFrameHints(&window);
  FocusWidget(ok);
  while (!window.dismissed && window.shown())
    Fl::wait();
  window.hide();
  XSync(fl_display, False);
  return IDOK;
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
    window->widget->deactivate();  // also drops the focus if it held it
    if (ControlIndex(window->widget) == openDialog.defaultIndex)
      openDialog.defaultIndex = -1;
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) { return IsOpenWindow(window) && window->widget->active() ? TRUE : FALSE; }
