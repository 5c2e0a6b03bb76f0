// The window stand-in's dialog manager where the program's own flows do not
// stay: no window has the focus, and input that comes in one batch with
// messages posted before it. The layout's dialog is opened under an X server
// with a procedure of the test's own; each case runs inside its modal loop
// and hands FLTK's events straight to the stand-in's dispatch, one after the
// other, as FLTK hands on a batch read from the X server. No window manager
// and no X focus take part.

#include <windows.h>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <string>
#include <vector>

#include "resource.h"
#include "user32_private.h"

namespace {

using user32::openDialog;

constexpr UINT WM_RUN_CASE = 0x8010;  // in WM_APP's range, past the program's own
// What the case posts itself: the focus moved to Get Net Time the dialog
// manager's way (as the program does once its activation has been handled),
// or Get Net Time disabled (as a fetch begins).
constexpr UINT WM_FOCUS_GET_NET_TIME = 0x8011;
constexpr UINT WM_DISABLE_GET_NET_TIME = 0x8012;

std::function<void()> g_case;
// What the procedure was told, in order: "WM_COMMAND <id>" (with " from
// <id>" for a control's handle in lParam) and the posted messages handled.
std::vector<std::string> g_seen;
// While set, the return of the activation posts WM_FOCUS_GET_NET_TIME.
bool g_focusAfterActivation = false;

HWND Control(int id) { return GetDlgItem(&openDialog.handle, id); }

INT_PTR CALLBACK CaseDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
  case WM_INITDIALOG:
    PostMessageA(dialog, WM_RUN_CASE, 0, 0);
    return 1;
  case WM_RUN_CASE:
    g_case();
    EndDialog(dialog, 1);
    return 1;
  case WM_COMMAND: {
    std::string seen = "WM_COMMAND " + std::to_string(LOWORD(wParam));
    if (lParam != 0)
      seen += " from " + std::to_string(reinterpret_cast<HWND>(lParam)->controlId);
    g_seen.push_back(seen);
    return 1;
  }
  case WM_ACTIVATE:
    if (g_focusAfterActivation && LOWORD(wParam) != WA_INACTIVE)
      PostMessageA(dialog, WM_FOCUS_GET_NET_TIME, 0, 0);
    return 0;
  case WM_FOCUS_GET_NET_TIME:
    g_seen.push_back("focus to Get Net Time");
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_GET_NET_TIME)), TRUE);
    return 1;
  case WM_DISABLE_GET_NET_TIME:
    g_seen.push_back("Get Net Time disabled");
    EnableWindow(Control(IDC_GET_NET_TIME), FALSE);
    return 1;
  default:
    return 0;
  }
}

// Runs the case in the modal loop of a newly opened dialog.
void RunInDialog(std::function<void()> body)
{
  g_case = std::move(body);
  g_seen.clear();
  g_focusAfterActivation = false;
  ASSERT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, CaseDlgProc, 0), 1);
}

void Dispatch(int event) { user32::DispatchEvent(event, openDialog.window); }

char g_noText[] = "";

void Key(int key, int state = 0)
{
  Fl::e_keysym = key;
  Fl::e_state = state;
  Fl::e_text = g_noText;
  Fl::e_length = 0;
  Dispatch(FL_KEYBOARD);
}

// A left click in the middle of a control: the press, then the release.
void Click(int id)
{
  const Fl_Widget* widget = Control(id)->widget;
  Fl::e_x = widget->x() + widget->w() / 2;
  Fl::e_y = widget->y() + widget->h() / 2;
  Fl::e_x_root = openDialog.window->x() + Fl::e_x;
  Fl::e_y_root = openDialog.window->y() + Fl::e_y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_clicks = 0;
  Fl::e_is_click = 1;
  Fl::e_state = FL_BUTTON1;
  Dispatch(FL_PUSH);
  Fl::e_state = 0;
  Dispatch(FL_RELEASE);
}

// The window focused and the dialog active, as when the user works in it.
void Activate() { Dispatch(FL_FOCUS); }

std::string FocusName()
{
  const HWND focus = GetFocus();
  if (focus == nullptr)
    return "no window";
  return focus == &openDialog.handle ? "the dialog" : "control " + std::to_string(focus->controlId);
}

struct KeyCase {
  const char* name;
  int key;
  int state;
};

// A focused push button that is disabled leaves the focus with no window, as
// on Windows. Until the focus next moves, Esc, Return, Tab and the arrow
// keys reach no dialog: no command, and the focus stays nowhere.
TEST(DialogManager, KeysDoNothingWhileNoWindowHasTheFocus)
{
  const KeyCase cases[] = {
      {"Esc", FL_Escape, 0},  {"Return", FL_Enter, 0},  {"keypad Enter", FL_KP_Enter, 0},
      {"Tab", FL_Tab, 0},     {"Shift+Tab", FL_Tab, FL_SHIFT},
      {"Up", FL_Up, 0},       {"Down", FL_Down, 0},     {"Left", FL_Left, 0},
      {"Right", FL_Right, 0},
  };
  RunInDialog([&] {
    Activate();
    const HWND getNetTime = Control(IDC_GET_NET_TIME);
    const HWND adjust = Control(IDC_ADJUST_PC_TIME);
    EnableWindow(adjust, TRUE);  // somewhere for Tab to go
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(c.name);
      EnableWindow(getNetTime, TRUE);
      SendMessageA(&openDialog.handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(getNetTime), TRUE);
      ASSERT_EQ(GetFocus(), getNetTime);
      EnableWindow(getNetTime, FALSE);
      EXPECT_EQ(FocusName(), "no window") << "disabling the focused button left the focus on a window";
      g_seen.clear();
      Key(c.key, c.state);
      EXPECT_EQ(g_seen, std::vector<std::string>{}) << c.name << " acted while no window had the focus";
      EXPECT_EQ(FocusName(), "no window") << c.name << " moved the focus";
    }
    // The same keys act once a window has the focus again.
    SetFocus(adjust);
    g_seen.clear();
    Key(FL_Escape);
    Key(FL_Enter);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"WM_COMMAND 2", "WM_COMMAND 1"}));
  });
}

// Input comes after the messages posted before it, as in a Win32 queue, also
// when FLTK hands both on in one batch. After a return to the dialog, whose
// activation posts the move of the focus to Get Net Time as the default,
// Return presses Get Net Time; and a click on a button that a message posted
// before it disables gives no command.
TEST(DialogManager, InputInOneBatchWithPostedMessagesComesAfterThem)
{
  RunInDialog([] {
    Activate();
    const HWND getNetTime = Control(IDC_GET_NET_TIME);
    SetFocus(getNetTime);  // focused, but not the default
    Dispatch(FL_UNFOCUS);  // the user leaves for another window
    g_focusAfterActivation = true;
    g_seen.clear();
    Dispatch(FL_FOCUS);  // and comes back with Return, in one batch
    Key(FL_Enter);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"focus to Get Net Time", "WM_COMMAND 1000 from 1000"}))
        << "Return was taken before the message posted ahead of it";
  });
  RunInDialog([] {
    Activate();
    g_seen.clear();
    PostMessageA(&openDialog.handle, WM_DISABLE_GET_NET_TIME, 0, 0);
    Click(IDC_GET_NET_TIME);
    EXPECT_EQ(g_seen, std::vector<std::string>{"Get Net Time disabled"})
        << "the click was taken before the message posted ahead of it";
  });
}

// WM_NEXTDLGCTL to a disabled push button, as on Windows: the focus stays
// where it was, and the button takes the default from the focused one, so
// Return gives IDOK; to a disabled static control, the focus stays too.
TEST(DialogManager, NextControlToADisabledControlLeavesTheFocus)
{
  RunInDialog([] {
    Activate();
    const HWND getNetTime = Control(IDC_GET_NET_TIME);
    const HWND adjust = Control(IDC_ADJUST_PC_TIME);
    const HWND server = Control(IDC_SERVER);
    EnableWindow(adjust, TRUE);
    SendMessageA(&openDialog.handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(adjust), TRUE);
    ASSERT_EQ(GetFocus(), adjust);
    EnableWindow(getNetTime, FALSE);
    SendMessageA(&openDialog.handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(getNetTime), TRUE);
    EXPECT_EQ(FocusName(), "control 1004") << "the focus moved to a disabled button";
    g_seen.clear();
    Key(FL_Enter);
    EXPECT_EQ(g_seen, std::vector<std::string>{"WM_COMMAND 1"});

    EnableWindow(server, FALSE);
    SendMessageA(&openDialog.handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(server), TRUE);
    EXPECT_EQ(FocusName(), "control 1004") << "the focus moved to a disabled static control";
  });
}

}  // namespace
