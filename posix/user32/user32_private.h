// What the window stand-in's files share, one section per file, lowest first:
// each file uses only the sections above its own.
#pragma once

#include <windows.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <X11/Xlib.h>

#include <string>

#include "layout.h"

struct HWND__ {
  Fl_Widget* widget;  // null while the dialog is not open
  int controlId;      // 0 for the dialog itself
};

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

// The open dialog's record, for the files below

constexpr int CONTROL_COUNT = static_cast<int>(MAIN_DIALOG_LAYOUT.controls.size());

// The open dialog, one at a time: its window and handles, its procedure,
// the end of its loop, and the dialog manager's state. DialogBoxParamA fills
// it (dialog.cpp); the close resets it as a whole.
struct OpenDialog {
  Fl_Double_Window* window = nullptr;  // null while no dialog is open
  HWND__ handle{nullptr, 0};
  HWND__ controls[CONTROL_COUNT]{};    // template order
  DLGPROC procedure = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  // The default push button, which Return presses; -1 for none. A push
  // button becomes it when the focus reaches it the dialog manager's way
  // (Tab, an arrow key, WM_NEXTDLGCTL); a click or its mnemonic gives it the
  // focus only, and the focus moving to anything else, or to none, leaves
  // none. Losing the X focus keeps it, as the dialog keeps its focused
  // control.
  int defaultIndex = -1;
  // The control that had the focus when the dialog lost the X keyboard
  // focus, which it gets back on the dialog's return; -1 for none.
  int savedFocusIndex = -1;
  // No window has the focus: its control was disabled (FLTK would hand it
  // to the window), until the focus next moves. The dialog then takes no key
  // but the mnemonics.
  bool noFocus = false;
  // Whether the dialog holds the X keyboard focus, as its procedure was last
  // told by WM_ACTIVATE.
  bool active = false;
  // A stand-in call made by the procedure waits in the dialog's loop
  // (ModalWaitForFd): the procedure is still inside the command that made
  // it, and only the dialog's end (IDOK, IDCANCEL) reaches it as a command.
  bool waiting = false;
};
inline OpenDialog openDialog;

// message.cpp

// The dialog procedure's answer to a message; 0 once the dialog has ended.
INT_PTR CallDialogProc(UINT message, WPARAM wParam, LPARAM lParam);
// Delivers the posted messages in order, until the dialog ends.
void DeliverPosted();
// WM_COMMAND with this identifier, from this control (null for none: the
// keys and the close box that stand for IDOK and IDCANCEL), after the
// messages posted before it.
void DeliverCommand(int id, HWND control);
void OpenQueue(HWND window);
void CloseQueue();

// controls.cpp

// The program's texts are 8-bit Windows-1252; FLTK draws UTF-8.
std::string AnsiToUtf8(const char* text);
// A control's widget as the layout describes it, in the dialog font.
Fl_Widget* MakeControl(const DialogControl& control, const DialogFont& font);
// The open dialog's index of a control's widget; -1 for none.
int ControlIndex(const Fl_Widget* widget);
bool IsTabStop(int index);
// WS_GROUP: the control starts a group, which runs up to the next one that does.
bool StartsGroup(int index);
bool IsPushButton(int index);
// The open dialog's control of this identifier, else null.
HWND ControlHandle(HWND dialog, int controlId);
// The open dialog or one of its controls.
bool IsOpenWindow(HWND window);

// focus.cpp

// FLTK's focus moved, both widgets redrawn; no more.
void FocusWidget(Fl_Widget* widget);
// SetFocus's move: a push button it reaches does not become the default.
void MoveFocus(Fl_Widget* widget);
// The dialog manager's move (Tab, an arrow key, WM_NEXTDLGCTL): a push
// button it reaches becomes the default; anything else leaves none.
void MoveFocusAsDialogManager(Fl_Widget* widget);
int NextTabStop(int index, int step);
// GetNextDlgGroupItem's order, by index; -1 when nothing fits.
int NextGroupItem(int index, bool previous);
// The dialog, given the focus itself, hands it on.
void HandOverFocus();

// dialog_manager.cpp

// A push button's callback: its command, from a click, its mnemonic or Space.
void OnButtonClicked(Fl_Widget* widget, void* handle);
// FLTK's event dispatch, with the dialog's activation.
int DispatchEvent(int event, Fl_Window* window);
bool HandleDialogKey();

}  // namespace user32
