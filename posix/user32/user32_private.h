// What the window stand-in's files share, one section per file, lowest first:
// each file uses only the sections above its own.
#pragma once

#include <windows.h>

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <X11/Xlib.h>

namespace user32 {

// dialog_font.cpp

constexpr int DEFAULT_DPI = 96;
// FLTK's number for the dialog font, whose face ChooseDialogFont sets.
constexpr Fl_Font DIALOG_FONT = FL_FREE_FONT;

// Windows' MulDiv: number * numerator / denominator, rounded half away from 0.
int MulDiv(int number, int numerator, int denominator);

// The dialog font as chosen for the desktop's font resolution: the face FLTK
// draws it in (as DIALOG_FONT), its size, and the dialog base units by which
// the layout's dialog units become pixels.
struct DialogFont {
  const char* face;
  int pixels;  // FLTK's size of the font: its pixel size
  int dpi;
  int baseUnitX;
  int baseUnitY;

  int ToPixelsX(int units) const { return MulDiv(units, baseUnitX, 4); }
  int ToPixelsY(int units) const { return MulDiv(units, baseUnitY, 8); }
};

void LoadWineFonts();
int DesktopFontDpi(Display* display);
DialogFont ChooseDialogFont(int dpi);
// The label type that StyleWidget gives: texts drawn as Windows draws them.
void UsePlainLabels();
// The dialog font and its label type on a widget.
void StyleWidget(Fl_Widget* widget, const DialogFont& font);

// display.cpp

// Opens the display on the first call (or exits, saying that there is none);
// the dialog font chosen for it.
const DialogFont& OpenDisplay();
void SetDialogFrameHints(Fl_Window* window);
// Whether the X keyboard focus is on the window or on its frame.
bool HasKeyboardFocus(Fl_Window* window);

}  // namespace user32
