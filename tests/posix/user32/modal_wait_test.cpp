// The wait of a stand-in call inside the dialog's loop (ModalWaitForFd), as
// SetSystemTime waits for timedated: the dialog's timers tick meanwhile, a
// command by click, key or post reaches nothing, the close box and Esc still
// end the dialog. The layout's dialog is opened under an X server with a
// procedure of the test's own, which waits on a pipe from inside a command;
// everything happens on the UI thread, driven by the timer's ticks.

#include <windows.h>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "modal_wait.h"
#include "resource.h"
#include "user32_private.h"

namespace {

using user32::openDialog;

constexpr UINT_PTR TICK = 7;
constexpr WORD START_WAIT = 3000;  // not one of the template's controls

// What the dialog meets at its Nth tick during the wait.
enum class AtTick { PostCommand, ClickGetNetTime, PressAltG, CloseBox, Escape, WriteToPipe };

struct WaitCase {
  const char* name;
  int timeoutMs;
  std::vector<AtTick> ticks;
  bool expectedResult;          // ModalWaitForFd's
  const char* expectedCommands;  // what reached the procedure during the wait
};

const WaitCase WAIT_CASES[] = {
    {"the descriptor becomes ready", -1, {AtTick::WriteToPipe}, true, ""},
    {"the time runs out", 50, {}, true, ""},
    {"a posted command, a click and a mnemonic reach nothing",
     -1,
     {AtTick::PostCommand, AtTick::ClickGetNetTime, AtTick::PressAltG, AtTick::WriteToPipe},
     true,
     ""},
    {"the close box ends the dialog", -1, {AtTick::PostCommand, AtTick::CloseBox}, false, "2 "},
    {"Esc ends the dialog", -1, {AtTick::Escape}, false, "2 "},
};

const WaitCase* g_case = nullptr;
int g_pipe[2];
int g_ticks = 0;
bool g_waiting = false;
bool g_waitResult = false;
std::string g_commandsDuringWait;
std::string g_commandsAfterWait;

HWND Control(int id) { return GetDlgItem(&openDialog.handle, id); }

char g_altG[] = "g";

void Meet(AtTick what)
{
  switch (what) {
  case AtTick::PostCommand:
    PostMessageA(&openDialog.handle, WM_COMMAND, IDC_GET_NET_TIME, 0);
    break;
  case AtTick::ClickGetNetTime:
    Control(IDC_GET_NET_TIME)->widget->do_callback();
    break;
  case AtTick::PressAltG:
    // The mnemonic: a key that no widget takes goes round as a shortcut.
    Fl::e_keysym = 'g';
    Fl::e_state = FL_ALT;
    Fl::e_text = g_altG;
    Fl::e_length = 1;
    user32::DispatchEvent(FL_KEYBOARD, openDialog.window);
    break;
  case AtTick::CloseBox:
    openDialog.window->do_callback();
    break;
  case AtTick::Escape:
    Fl::e_keysym = FL_Escape;
    Fl::e_state = 0;
    Fl::e_length = 0;
    user32::DispatchEvent(FL_KEYBOARD, openDialog.window);
    break;
  case AtTick::WriteToPipe:
    ASSERT_EQ(write(g_pipe[1], "x", 1), 1);
    break;
  }
}

INT_PTR CALLBACK WaitingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
  switch (message) {
  case WM_INITDIALOG:
    SetTimer(dialog, TICK, 10, nullptr);
    PostMessageA(dialog, WM_COMMAND, START_WAIT, 0);
    return 1;
  case WM_TIMER:
    if (g_waiting && g_ticks < static_cast<int>(g_case->ticks.size()))
      Meet(g_case->ticks[g_ticks++]);
    return 1;
  case WM_COMMAND:
    if (LOWORD(wParam) == START_WAIT && !g_waiting) {
      g_waiting = true;
      g_waitResult = ModalWaitForFd(g_pipe[0], POLLIN, g_case->timeoutMs);
      g_waiting = false;
      // Commands reach the procedure again once the wait is over.
      if (g_waitResult)
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      return 1;
    }
    (g_waiting ? g_commandsDuringWait : g_commandsAfterWait) += std::to_string(LOWORD(wParam)) + " ";
    if (LOWORD(wParam) == IDCANCEL)
      EndDialog(dialog, 1);
    return 1;
  default:
    return 0;
  }
}

TEST(ModalWaitForFd, RunsTheDialogsLoopAndHoldsBackItsCommands)
{
  for (const WaitCase& c : WAIT_CASES) {
    g_case = &c;
    g_ticks = 0;
    g_commandsDuringWait.clear();
    g_commandsAfterWait.clear();
    ASSERT_EQ(pipe(g_pipe), 0);
    ASSERT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, WaitingDlgProc, 0), 1) << c.name;
    close(g_pipe[0]);
    close(g_pipe[1]);
    // Every event of the case came from a tick of the timer during the wait.
    EXPECT_EQ(g_ticks, static_cast<int>(c.ticks.size())) << c.name;
    EXPECT_EQ(g_waitResult, c.expectedResult) << c.name;
    EXPECT_EQ(g_commandsDuringWait, c.expectedCommands) << c.name;
    EXPECT_EQ(g_commandsAfterWait, c.expectedResult ? "2 " : "") << c.name;
  }
}

TEST(ModalWaitForFd, WithoutADialogIsAPoll)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ModalWaitForFd(fds[0], POLLIN, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(ModalWaitForFd(fds[0], POLLIN, -1));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
