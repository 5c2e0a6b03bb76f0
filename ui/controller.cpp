// The main dialog's procedure and its handlers. The window's state is held
// nowhere but in g_offsetState.haveNetTime, the two buttons' enabled state
// and the fields' texts.

#include "ui/controller.h"

#include <cstring>
#include <process.h>

#include "clock/clock.h"
#include "clock/texts.h"
#include "net/fetch.h"
#include "resource.h"

HWND g_hDlg = nullptr;
HWND g_hGetNetTimeButton = nullptr;
HWND g_hAdjustPcTimeButton = nullptr;
char ServerDisplayName[SERVER_NAME_SIZE];

static void SetServerDisplayName(int32_t serverIndex)
{
  std::strncpy(ServerDisplayName, TimeServerList[serverIndex], SERVER_NAME_SIZE - 1);
  ServerDisplayName[SERVER_NAME_SIZE - 1] = '\0';
}

INT_PTR UpdateTimeFields()
{
  // One reading gives both the second shown and the wait for the next one.
  // Set afresh at every refresh, the timer follows the clock's seconds rather
  // than its own period: an early tick shows the old second again and waits
  // for what is left of it, and after a step of the clock the next refresh
  // finds the new clock's seconds.
  const int64_t reading = GetPcFileTime();
  const int32_t now = FileTimeToUnixSeconds(reading);
  SetTimer(g_hDlg, IDT_CLOCK, FileTimeMsToNextSecond(reading) + CLOCK_TICK_MARGIN_MS, nullptr);

  char text[TIME_TEXT_SIZE];
  FormatUtcTime(now, text);
  SetDlgItemTextA(g_hDlg, IDC_PC_TIME, text);

  if (g_offsetState.haveNetTime.load(std::memory_order_acquire)) {
    const int32_t netTime =
        static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(g_offsetState.offsetSeconds));
    FormatUtcTime(netTime, text);
    SetDlgItemTextA(g_hDlg, IDC_NET_TIME, text);
  }
  return 1;
}

INT_PTR OnInitDialog(HWND hDlg)
{
  g_hDlg = hDlg;
  UpdateTimeFields();  // also sets IDT_CLOCK for the next second
  g_hGetNetTimeButton = GetDlgItem(hDlg, IDC_GET_NET_TIME);
  g_hAdjustPcTimeButton = GetDlgItem(hDlg, IDC_ADJUST_PC_TIME);
  // Until a fetch succeeds the field names the server that is asked first.
  SetServerDisplayName(0);
  SetDlgItemTextA(hDlg, IDC_SERVER, ServerDisplayName);
  PostMessageA(hDlg, WM_COMMAND, IDC_GET_NET_TIME, 0);
  return 1;
}

// Get Net Time is disabled from the start of a fetch until its end has been
// handled: commands that reach the dialog meanwhile by other means (posted
// by another program, or queued behind WM_FETCH_DONE) find it so.
static bool FetchRuns() { return IsWindowEnabled(g_hGetNetTimeButton) == FALSE; }

// The focus moved as the dialog manager moves it, so that a push button that
// takes it becomes the default one, which Return presses, and anything else
// leaves none.
static void MoveFocusTo(HWND hDlg, HWND control)
{
  SendMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

// A push button given the focus the dialog manager's way, so that Return
// presses the button that shows the focus. Only while the dialog is the
// active window: for a user who works in another one, moving the focus would
// bring the dialog forward. And only while the button is enabled: one that
// its own command has just disabled (a fetch has begun) stays without it.
static void FocusButton(HWND hDlg, HWND button)
{
  if (GetActiveWindow() == hDlg && IsWindowEnabled(button))
    MoveFocusTo(hDlg, button);
}

// The focus given back to a button, the default, so that Return acts on what
// the focus shows: Adjust PC Time keeps it, and from anywhere else (a static
// control, where the dialog passes a parked focus) it goes to Get Net Time.
// Not while a fetch runs: its end gives it back.
static void GiveFocusBack(HWND hDlg)
{
  FocusButton(hDlg, GetFocus() == g_hAdjustPcTimeButton ? g_hAdjustPcTimeButton : g_hGetNetTimeButton);
}

INT_PTR OnGetNetTime(HWND hDlg)
{
  // One fetch at a time: a second would share the result with the first.
  if (FetchRuns())
    return 1;
  // Cleared before the thread exists, so it cannot overwrite the thread's
  // publication of a success.
  g_offsetState.haveNetTime.store(false, std::memory_order_relaxed);

  // A disabled button that keeps the focus leaves the keyboard with no
  // window: park it on the dialog so that Esc still closes it. Moved the
  // dialog manager's way, it leaves no default push button either (the
  // dialog passes it on to a static control), so Return gives IDOK and
  // closes the window too. Parked only once both are disabled, or the dialog
  // hands the focus straight on to the first enabled button, whose disabling
  // then leaves the focus nowhere.
  const HWND focus = GetFocus();
  EnableWindow(g_hGetNetTimeButton, FALSE);
  EnableWindow(g_hAdjustPcTimeButton, FALSE);
  if (focus == g_hGetNetTimeButton || focus == g_hAdjustPcTimeButton)
    MoveFocusTo(hDlg, hDlg);
  SetDlgItemTextA(hDlg, IDC_NET_TIME, "...downloading...");
  SetDlgItemTextA(hDlg, IDC_OFFSET, "");

  // Without a thread no WM_FETCH_DONE would come: report the fetch failed.
  if (_beginthread(FetchThreadProc, 0, nullptr) == static_cast<uintptr_t>(-1))
    OnFetchResult(hDlg, 0);
  return 1;
}

INT_PTR OnAdjustPcTime(HWND hDlg)
{
  // While a fetch runs no network time is held, even once the thread has
  // published one whose WM_FETCH_DONE is still queued.
  if (FetchRuns() || !g_offsetState.haveNetTime.load(std::memory_order_acquire))
    return 0;
  if (SetPcClockByOffset(g_offsetState.offsetTicks)) {
    OnGetNetTime(hDlg);
    // The timer still waits for a second of the clock as it was: show the
    // clock as set at once, and wait for its next second instead.
    UpdateTimeFields();
  }
  return 1;
}

INT_PTR OnFetchResult(HWND hDlg, WPARAM succeeded)
{
  if (succeeded != 0) {
    char sentence[OFFSET_TEXT_SIZE];
    FormatOffsetText(g_offsetState.offsetSeconds, sentence);
    SetDlgItemTextA(hDlg, IDC_OFFSET, sentence);
    SetServerDisplayName(g_offsetState.serverIndex);
    SetDlgItemTextA(hDlg, IDC_SERVER, ServerDisplayName);
    EnableWindow(g_hAdjustPcTimeButton, TRUE);
  } else {
    SetDlgItemTextA(hDlg, IDC_NET_TIME, "net error");
  }
  UpdateTimeFields();
  EnableWindow(g_hGetNetTimeButton, TRUE);
  // The focus waited on a static control. A user in another window
  // meanwhile gets it back on the return to the dialog.
  GiveFocusBack(hDlg);
  return 1;
}

static INT_PTR OnCommand(HWND hDlg, WORD id)
{
  switch (id) {
  case IDC_GET_NET_TIME:
    return OnGetNetTime(hDlg);
  case IDC_ADJUST_PC_TIME:
    return OnAdjustPcTime(hDlg);
  case IDOK:
  case IDCANCEL:
    KillTimer(g_hDlg, IDT_CLOCK);
    EndDialog(hDlg, 1);
    return 1;
  default:
    return 1;
  }
}

INT_PTR CALLBACK MainDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
  case WM_INITDIALOG:
    return OnInitDialog(hDlg);
  case WM_COMMAND: {
    const INT_PTR result = OnCommand(hDlg, LOWORD(wParam));
    // A click, the mnemonic or Space gives a push button the focus but does
    // not make it the default, which Return would press: move it the dialog
    // manager's way. Only for a command from the button itself (its handle
    // in lParam), not for one posted to the dialog.
    const HWND from = reinterpret_cast<HWND>(lParam);
    if (from != nullptr && (from == g_hGetNetTimeButton || from == g_hAdjustPcTimeButton))
      FocusButton(hDlg, from);
    return result;
  }
  case WM_ACTIVATE:
    // The dialog manager gives the focus back once this returns 0.
    if (LOWORD(wParam) != WA_INACTIVE)
      PostMessageA(hDlg, WM_AFTER_ACTIVATION, 0, 0);
    return 0;
  case WM_AFTER_ACTIVATION:
    // The dialog manager has given the focus back to the control that had it
    // when the dialog was left, else to the first enabled tab stop; a button
    // that takes it so is not the default, and a fetch that ended meanwhile
    // had left it on a static control.
    GiveFocusBack(hDlg);
    return 1;
  case WM_TIMER:
    return UpdateTimeFields();
  case WM_FETCH_DONE:
    return OnFetchResult(hDlg, wParam);
  default:
    return 0;
  }
}
