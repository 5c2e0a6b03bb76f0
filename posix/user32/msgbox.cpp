// The message box: its text in the dialog font, one OK button, a modal loop of its own.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <string>
#include <vector>

#include "user32_private.h"

using namespace user32;

namespace {

// The message box: text, one OK button; Enter, Space, Esc and the close box
// dismiss it.
class MessageWindow : public Fl_Double_Window {
public:
  MessageWindow(int w, int h, const char* caption) : Fl_Double_Window(w, h, caption) {}
  // Ends the modal loop in MessageBoxA; set by a dismissing key here or by OnMessageDismissed.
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
  // The close box passes the window itself, the OK button a child whose window() is the box, so
  // the cast holds for both.
  Fl_Window* window = widget->as_window() ? widget->as_window() : widget->window();
  static_cast<MessageWindow*>(window)->dismissed = true;
}

}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
  const DialogFont& font = OpenDisplay();
  std::string lines;
  // "a\r\nb" becomes "a\nb"; a null text counts as empty.
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p != '\r')
      lines += *p;
  while (!lines.empty() && lines.back() == '\n')
    lines.pop_back();
  const std::string utf8Text = AnsiToUtf8(lines.c_str());
  const std::string utf8Caption = AnsiToUtf8(caption ? caption : "Error");

  // One line per dialog font height, as Windows spaces them; Xft's own
  // line height can be shorter (see MeasureBaseUnits, dialog_font.cpp).
  std::vector<std::string> textLines;
  // An empty text still gives one empty line, and "a\n\nb" gives three, the middle one blank.
  for (size_t start = 0;;) {
    const size_t end = utf8Text.find('\n', start);
    textLines.push_back(utf8Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // fl_measure works with the current font, so this comes first; a starting width of 0 turns
  // wrapping off.
  fl_font(DIALOG_FONT, font.pixels);
  int textW = 0;
  for (const std::string& line : textLines) {
    int lineW = 0, lineH = 0;
    fl_measure(line.c_str(), lineW, lineH, 0);
    textW = std::max(textW, lineW);
  }
  const int textH = static_cast<int>(textLines.size()) * font.baseUnitY;
  // With base units 6 by 13, the margin is 7 * 6 / 4 = 10.5, rounded to 11, the gap 11 and the
  // button 75 by 23; two lines of text then make h = 11 + 26 + 11 + 23 + 11 = 82.
  const int margin = font.ToPixelsX(7), gap = font.ToPixelsY(7);
  const int buttonW = font.ToPixelsX(50), buttonH = font.ToPixelsY(14);
  const int w = std::max(textW, buttonW) + 2 * margin;
  const int h = margin + textH + gap + buttonH + margin;

  // Widgets made from here to end() become its children and are deleted with it. The window keeps
  // the caption's pointer, so utf8Caption must outlive it.
  MessageWindow window(w, h, utf8Caption.c_str());
  window.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
  // Equal minimum and maximum sizes rule out resizing.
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
  // Needs the X window, which exists only after show().
  SetDialogFrameHints(&window);
  FocusWidget(ok);
  while (!window.dismissed && window.shown())
    Fl::wait();
  window.hide();
  // The caller may not run an event loop again soon, so the unmapping is pushed to the server now.
  XSync(fl_display, False);
  return IDOK;
}
