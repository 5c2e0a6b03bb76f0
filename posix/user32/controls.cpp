// The controls: buttons, static texts and group boxes made from the layout, and their handles.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>

#include <string>

#include "layout.h"
#include "user32_private.h"

namespace user32 {

namespace {

// The static controls' style bits that the layout stores.
constexpr uint32_t SS_TYPE_MASK = 0x0000001F;
constexpr uint32_t SS_CENTER_TYPE = 0x00000001;
constexpr uint32_t SS_RIGHT_TYPE = 0x00000002;
constexpr uint32_t SS_SUNKEN_BIT = 0x00001000;

// A static control: "&" marks an underlined letter, as in Windows statics.
class StaticText : public Fl_Box {
public:
  StaticText(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { set_flag(SHORTCUT_LABEL); }
};

// A group box: an etched frame whose top edge runs through the caption.
class GroupFrame : public Fl_Box {
public:
  GroupFrame(int x, int y, int w, int h, int dpi)
      : Fl_Box(x, y, w, h), captionInset_(MulDiv(8, dpi, DEFAULT_DPI))
  {
    set_flag(SHORTCUT_LABEL);
  }

protected:
  // The order matters: the frame first, then a patch in the background colour that wipes its top
  // edge where the caption goes, then the caption on the cleared patch.
  void draw() override
  {
    fl_font(labelfont(), labelsize());
    const int textHeight = fl_height();
    // The top edge runs at mid-caption: with a text height of 16 it lies 7 pixels below y(), and
    // the frame is made 7 shorter so that its bottom stays at y() + h().
    const int frameTop = y() + textHeight / 2 - 1;
    fl_draw_box(FL_ENGRAVED_FRAME, x(), frameTop, w(), h() - (frameTop - y()), color());
    int textWidth = 0, unusedHeight = 0;
    measure_label(textWidth, unusedHeight);
    const int textX = x() + captionInset_;
    fl_color(color());
    fl_rectf(textX - 1, y(), textWidth + 2, textHeight);
    draw_label(textX, y(), textWidth, textHeight, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  }

private:
  int captionInset_;  // from the frame's left edge to the caption's
};

}  // namespace

// The program's texts are 8-bit Windows-1252; FLTK draws UTF-8.
std::string AnsiToUtf8(const char* text)
{
  // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F, so the table covers those 32 bytes and
  // any other byte is its own code point: 0xE9 stays U+00E9.
  static const char16_t HIGH_CONTROLS[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string utf8;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    const unsigned code = (*p >= 0x80 && *p < 0xA0) ? HIGH_CONTROLS[*p - 0x80] : *p;
    char encoded[4];
    const int length = fl_utf8encode(code, encoded);
    utf8.append(encoded, length);
  }
  return utf8;
}

// The widget joins FLTK's current group as it is constructed, so this must run between the
// creation of the dialog window and its end(); the window then owns the widget and deletes it.
Fl_Widget* MakeControl(const DialogControl& control, const DialogFont& font)
{
  const int x = font.ToPixelsX(control.x), y = font.ToPixelsY(control.y);
  const int w = font.ToPixelsX(control.width), h = font.ToPixelsY(control.height);
  Fl_Widget* widget = nullptr;
  if (control.controlClass == ControlClass::Button) {
    if ((control.style & BS_TYPE_MASK) == BS_GROUPBOX_TYPE) {
      widget = new GroupFrame(x, y, w, h, font.dpi);
    } else {
      widget = new Fl_Button(x, y, w, h);
    }
  } else {
    auto* text = new StaticText(x, y, w, h);
    const uint32_t type = control.style & SS_TYPE_MASK;
    // The type is a number within the mask, not a set of flags, so it is compared whole; other
    // types fall back to left.
    const Fl_Align horizontal =
        type == SS_RIGHT_TYPE ? FL_ALIGN_RIGHT : (type == SS_CENTER_TYPE ? FL_ALIGN_CENTER : FL_ALIGN_LEFT);
    text->align(horizontal | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    text->box((control.style & SS_SUNKEN_BIT) ? FL_THIN_DOWN_BOX : FL_NO_BOX);
    widget = text;
  }
  StyleWidget(widget, font);
  // Copied because the converted string is a temporary that dies with this statement.
  widget->copy_label(AnsiToUtf8(control.text).c_str());
  if (control.style & WS_DISABLED_BIT)
    widget->deactivate();
  return widget;
}

// Gives -1 for the dialog window itself and for null, which Fl::focus() returns when nothing has
// the focus.
int ControlIndex(const Fl_Widget* widget)
{
  for (int i = 0; i < CONTROL_COUNT; ++i)
    if (widget != nullptr && openDialog.controls[i].widget == widget)
      return i;
  return -1;
}

bool IsTabStop(int index) { return (MAIN_DIALOG_LAYOUT.controls[index].style & WS_TABSTOP_BIT) != 0; }

bool StartsGroup(int index) { return (MAIN_DIALOG_LAYOUT.controls[index].style & WS_GROUP_BIT) != 0; }

// Group boxes share the Button class, so the style must rule them out.
bool IsPushButton(int index)
{
  const DialogControl& control = MAIN_DIALOG_LAYOUT.controls[index];
  return control.controlClass == ControlClass::Button && (control.style & BS_TYPE_MASK) != BS_GROUPBOX_TYPE;
}

// Only the low 16 bits of the id count, so 0x10005 finds control 5; with duplicate ids the first
// in layout order wins. The handle points into openDialog, so callers must not free it.
HWND ControlHandle(HWND dialog, int controlId)
{
  if (dialog != &openDialog.handle || openDialog.window == nullptr)
    return nullptr;
  for (HWND__& control : openDialog.controls)
    if (control.controlId == static_cast<WORD>(controlId))
      return &control;
  return nullptr;
}

bool IsOpenWindow(HWND window)
{
  return window != nullptr && window->widget != nullptr &&
         (window == &openDialog.handle || ControlIndex(window->widget) >= 0);
}

}  // namespace user32
