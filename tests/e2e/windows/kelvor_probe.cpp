// kelvor_probe: reads and pokes a running Kelvor window from another process
// under Wine, for the end-to-end driver. Waits for conditions on the window's
// texts, buttons, focus and warning boxes, prints what it saw, sends commands.
//
//   kelvor_probe state                      print the window's state
//   kelvor_probe wait TIMEOUT_MS COND...    wait until every COND holds
//   kelvor_probe seconds DURATION_MS BOUND_MS
//                                           sample the PC and Internet time
//                                           texts every 2 ms and print how
//                                           long after each true second start
//                                           they turned; fails past BOUND_MS
//   kelvor_probe do ACTION...               close | cancel | get | adjust |
//                                           dismiss=CAPTION | fetch |
//                                           adjust-command | mark |
//                                           raise | front | sync |
//                                           key=tab|escape|return|alt+g
//   (fetch and adjust-command post the Get Net Time and Adjust PC Time
//   commands to the dialog, with no click that would activate it; mark writes "marked" into the Offset field, which the
//   next fetch empties; raise opens a window of the probe's own and brings it
//   to the front, for as long as the probe runs; front brings the dialog to
//   the front, as a user coming back to it does; sync returns once the
//   program has handled what it was given; key presses keys through Wine's
//   input queue, to the window in front.)
// Steps can be chained with "+" (wait ... + do cancel), so that an action
// follows a condition without the start-up time of another Wine process.
//
// COND: window | gone | box=CAPTION | nobox=CAPTION | net=TEXT | pc=TEXT |
//       offset=TEXT | server=TEXT | pc!=TEXT | net:time | pc:time | lead=SECONDS
//       (network time minus PC time as shown) | get=0|1 | adjust=0|1 |
//       focus=get|adjust|dialog|none|other:CLASS:ID (another control) |
//       focus!=NAME | focus:inside (the dialog or a child of it has the
//       focus) | focus:button (get or adjust) |
//       default=get|adjust|none (the push button that Return presses: the
//       focused one that the dialog manager made the default) |
//       active=0|1 (the dialog is its thread's active window) |
//       foreground=own|dialog|other|none (own: the window of raise) |
//       client=WxH | at=X,Y
// The state printed also gives the buttons' centres on the screen (getat,
// adjustat), for clicks through the X server.
// Exit status: 0 when done or the conditions held, 1 on timeout, 2 on misuse.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "clock/texts.h"
#include "key_press.h"
#include "resource.h"
#include "second_lags.h"

namespace {

const char* const kCaption = "Kelvor";

// The window of "do raise", alive while the probe runs.
HWND g_ownWindow = nullptr;

// Handles the probe's own window's messages while it waits.
void PumpFor(DWORD ms)
{
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
      return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

struct WindowState {
  HWND dialog = nullptr;
  std::string net, pc, offset, server;
  bool getEnabled = false, adjustEnabled = false;
  std::string focus = "none";
  std::string defaultButton = "none";
  bool active = false;
  std::string foreground = "none";
  RECT window{}, client{};
  POINT getAt{}, adjustAt{};  // the buttons' centres on the screen, for clicks
};

std::string ItemText(HWND dialog, int id)
{
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// The dialog's class is "#32770"; matching it keeps us off Wine's own
// helper windows should one ever carry the same caption.
HWND FindDialog(const char* caption)
{
  return FindWindowA("#32770", caption);
}

// Focus of another thread: GetFocus only answers for our own queue.
std::string FocusName(HWND dialog)
{
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr)
    return "none";
  if (info.hwndFocus != dialog && !IsChild(dialog, info.hwndFocus))
    return "outside";
  if (info.hwndFocus == dialog)
    return "dialog";
  if (info.hwndFocus == GetDlgItem(dialog, IDC_GET_NET_TIME))
    return "get";
  if (info.hwndFocus == GetDlgItem(dialog, IDC_ADJUST_PC_TIME))
    return "adjust";
  char className[64] = {};
  GetClassNameA(info.hwndFocus, className, sizeof className);
  return std::string("other:") + className + ":" + std::to_string(GetDlgCtrlID(info.hwndFocus));
}

// Return presses the focused push button that has the default style, else
// the dialog's DM_GETDEFID button (none here, so IDOK).
std::string DefaultName(HWND dialog, const std::string& focus)
{
  for (const int id : {IDC_GET_NET_TIME, IDC_ADJUST_PC_TIME}) {
    const std::string name = id == IDC_GET_NET_TIME ? "get" : "adjust";
    const LONG style = GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE);
    if ((style & 0x0F) == BS_DEFPUSHBUTTON && focus == name)
      return name;
  }
  return "none";
}

POINT Centre(HWND window)
{
  RECT rect{};
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

bool DialogIsActive(HWND dialog)
{
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndActive == dialog;
}

std::string ForegroundName(HWND dialog)
{
  const HWND foreground = GetForegroundWindow();
  if (foreground == nullptr)
    return "none";
  if (foreground == g_ownWindow)
    return "own";
  return foreground == dialog && dialog != nullptr ? "dialog" : "other";
}

WindowState ReadState()
{
  WindowState state;
  state.dialog = FindDialog(kCaption);
  state.foreground = ForegroundName(state.dialog);
  if (state.dialog == nullptr)
    return state;
  state.active = DialogIsActive(state.dialog);
  state.net = ItemText(state.dialog, IDC_NET_TIME);
  state.pc = ItemText(state.dialog, IDC_PC_TIME);
  state.offset = ItemText(state.dialog, IDC_OFFSET);
  state.server = ItemText(state.dialog, IDC_SERVER);
  state.getEnabled = IsWindowEnabled(GetDlgItem(state.dialog, IDC_GET_NET_TIME)) != FALSE;
  state.adjustEnabled = IsWindowEnabled(GetDlgItem(state.dialog, IDC_ADJUST_PC_TIME)) != FALSE;
  state.focus = FocusName(state.dialog);
  state.defaultButton = DefaultName(state.dialog, state.focus);
  GetWindowRect(state.dialog, &state.window);
  GetClientRect(state.dialog, &state.client);
  state.getAt = Centre(GetDlgItem(state.dialog, IDC_GET_NET_TIME));
  state.adjustAt = Centre(GetDlgItem(state.dialog, IDC_ADJUST_PC_TIME));
  return state;
}

BOOL CALLBACK ListDialog(HWND window, LPARAM)
{
  char className[16] = {}, caption[128] = {};
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, "#32770") == 0 && IsWindowVisible(window)) {
    GetWindowTextA(window, caption, sizeof caption);
    std::printf("dialog=%s\n", caption);
  }
  return TRUE;
}

void PrintState(const WindowState& s)
{
  if (s.dialog == nullptr) {
    // Say what is up instead: a warning box, say.
    std::printf("window=none\n");
    EnumWindows(ListDialog, 0);
    return;
  }
  std::printf("window=found\nnet=%s\npc=%s\noffset=%s\nserver=%s\nget=%d\nadjust=%d\nfocus=%s\n",
              s.net.c_str(), s.pc.c_str(), s.offset.c_str(), s.server.c_str(), s.getEnabled ? 1 : 0,
              s.adjustEnabled ? 1 : 0, s.focus.c_str());
  std::printf("default=%s\nactive=%d\nforeground=%s\n", s.defaultButton.c_str(), s.active ? 1 : 0,
              s.foreground.c_str());
  std::printf("rect=%ld,%ld,%ld,%ld\nclient=%ldx%ld\n", s.window.left, s.window.top, s.window.right,
              s.window.bottom, s.client.right - s.client.left, s.client.bottom - s.client.top);
  std::printf("getat=%ld,%ld\nadjustat=%ld,%ld\n", s.getAt.x, s.getAt.y, s.adjustAt.x, s.adjustAt.y);
}

// "YYYY/MM/DD - HH:MM:SS", the shape of the window's time texts.
bool LooksLikeTime(const std::string& text)
{
  static const char pattern[] = "dddd/dd/dd - dd:dd:dd";
  if (text.size() != sizeof pattern - 1)
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
      return false;
  }
  return true;
}

// Seconds since 1970 of a time text, by days from the civil date.
long long ParseTime(const std::string& text)
{
  const int y0 = std::atoi(text.c_str()), m = std::atoi(text.c_str() + 5), d = std::atoi(text.c_str() + 8);
  const int y = m <= 2 ? y0 - 1 : y0;
  const int era = y / 400, yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return days * 86400 + std::atoi(text.c_str() + 13) * 3600 + std::atoi(text.c_str() + 16) * 60 +
         std::atoi(text.c_str() + 19);
}

enum class Check { Holds, Fails, Bad };

Check Evaluate(const std::string& cond, const WindowState& s)
{
  auto valueAfter = [&](const char* prefix) -> const char* {
    const size_t n = std::strlen(prefix);
    return cond.compare(0, n, prefix) == 0 ? cond.c_str() + n : nullptr;
  };
  auto verdict = [](bool b) { return b ? Check::Holds : Check::Fails; };

  if (cond == "window")
    return verdict(s.dialog != nullptr && IsWindowVisible(s.dialog));
  if (cond == "gone")
    return verdict(s.dialog == nullptr);
  if (const char* v = valueAfter("foreground="))
    return verdict(s.foreground == v);
  if (const char* v = valueAfter("box="))
    return verdict(FindDialog(v) != nullptr);
  if (const char* v = valueAfter("nobox="))
    return verdict(FindDialog(v) == nullptr);
  // Everything below is about the main window, which must be there.
  if (s.dialog == nullptr)
    return Check::Fails;
  if (cond == "net:time")
    return verdict(LooksLikeTime(s.net));
  if (cond == "pc:time")
    return verdict(LooksLikeTime(s.pc));
  if (const char* v = valueAfter("lead="))
    return verdict(LooksLikeTime(s.net) && LooksLikeTime(s.pc) &&
                   ParseTime(s.net) - ParseTime(s.pc) == std::atoll(v));
  if (const char* v = valueAfter("net="))
    return verdict(s.net == v);
  if (const char* v = valueAfter("pc!="))
    return verdict(s.pc != v);
  if (const char* v = valueAfter("pc="))
    return verdict(s.pc == v);
  if (const char* v = valueAfter("offset="))
    return verdict(s.offset == v);
  if (const char* v = valueAfter("server="))
    return verdict(s.server == v);
  if (const char* v = valueAfter("get="))
    return verdict(s.getEnabled == (std::atoi(v) != 0));
  if (const char* v = valueAfter("adjust="))
    return verdict(s.adjustEnabled == (std::atoi(v) != 0));
  if (cond == "focus:inside")
    return verdict(s.focus != "none" && s.focus != "outside");
  if (cond == "focus:button")
    return verdict(s.focus == "get" || s.focus == "adjust");
  if (const char* v = valueAfter("focus!="))
    return verdict(s.focus != v);
  if (const char* v = valueAfter("focus="))
    return verdict(s.focus == v);
  if (const char* v = valueAfter("default="))
    return verdict(s.defaultButton == v);
  if (const char* v = valueAfter("active="))
    return verdict(s.active == (std::atoi(v) != 0));
  if (const char* v = valueAfter("client=")) {
    char size[32];
    std::snprintf(size, sizeof size, "%ldx%ld", s.client.right - s.client.left, s.client.bottom - s.client.top);
    return verdict(std::strcmp(size, v) == 0);
  }
  if (const char* v = valueAfter("at=")) {
    char at[32];
    std::snprintf(at, sizeof at, "%ld,%ld", s.window.left, s.window.top);
    return verdict(std::strcmp(at, v) == 0);
  }
  return Check::Bad;
}

int Wait(DWORD timeoutMs, const std::vector<std::string>& conds)
{
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  // On a timeout the state that came closest says more than the last one.
  WindowState closest;
  std::string closestFailing;
  size_t closestHeld = 0;
  for (;;) {
    const WindowState state = ReadState();
    std::string failing;
    size_t held = 0;
    for (const std::string& cond : conds) {
      const Check c = Evaluate(cond, state);
      if (c == Check::Bad) {
        std::fprintf(stderr, "unknown condition %s\n", cond.c_str());
        return 2;
      }
      if (c == Check::Holds)
        ++held;
      else if (failing.empty())
        failing = cond;
    }
    if (failing.empty()) {
      PrintState(state);
      return 0;
    }
    if (held >= closestHeld) {
      closest = state;
      closestFailing = failing;
      closestHeld = held;
    }
    if (GetTickCount64() >= deadline) {
      std::printf("timeout; closest state failed %s:\n", closestFailing.c_str());
      PrintState(closest);
      return 1;
    }
    PumpFor(20);
  }
}

// Key presses through Wine's input queue: NAME is tab, escape, return or alt+g.
bool PressNamedKey(const std::string& name)
{
  WORD modifier = 0, key = 0;
  if (name == "tab")
    key = VK_TAB;
  else if (name == "escape")
    key = VK_ESCAPE;
  else if (name == "return")
    key = VK_RETURN;
  else if (name == "alt+g")
    modifier = VK_MENU, key = 'G';
  else
    return false;
  return PressKey(key, modifier);
}

// A plain top-level window of the probe's own, brought to the front.
bool Raise()
{
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "KelvorProbeWindow";
  RegisterClassA(&windowClass);
  g_ownWindow = CreateWindowExA(0, windowClass.lpszClassName, "Probe window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                400, 300, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (g_ownWindow == nullptr)
    return false;
  SetForegroundWindow(g_ownWindow);
  PumpFor(50);
  return GetForegroundWindow() == g_ownWindow;
}

int Do(const std::string& action)
{
  if (action.compare(0, 4, "key=") == 0) {
    if (!PressNamedKey(action.substr(4))) {
      std::fprintf(stderr, "cannot press %s\n", action.c_str());
      return 2;
    }
    return 0;
  }
  if (action == "raise") {
    if (!Raise()) {
      std::printf("the probe's window did not come to the front\n");
      return 1;
    }
    return 0;
  }
  if (action.compare(0, 8, "dismiss=") == 0) {
    const HWND box = FindDialog(action.c_str() + 8);
    if (box == nullptr) {
      std::printf("no box %s\n", action.c_str() + 8);
      return 1;
    }
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  const HWND dialog = FindDialog(kCaption);
  if (dialog == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  if (action == "close")
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  else if (action == "cancel")
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  else if (action == "get")
    PostMessageA(GetDlgItem(dialog, IDC_GET_NET_TIME), BM_CLICK, 0, 0);
  else if (action == "adjust")
    PostMessageA(GetDlgItem(dialog, IDC_ADJUST_PC_TIME), BM_CLICK, 0, 0);
  else if (action == "front")
    SetForegroundWindow(dialog);
  else if (action == "fetch")
    PostMessageA(dialog, WM_COMMAND, IDC_GET_NET_TIME, 0);
  else if (action == "adjust-command")
    PostMessageA(dialog, WM_COMMAND, IDC_ADJUST_PC_TIME, 0);
  else if (action == "mark")
    SetDlgItemTextA(dialog, IDC_OFFSET, "marked");
  else if (action == "sync") {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) {
      std::printf("the program did not answer\n");
      return 1;
    }
  }
  else {
    std::fprintf(stderr, "unknown action %s\n", action.c_str());
    return 2;
  }
  return 0;
}

// The PC clock in microseconds since 1970; Wine reads it to the microsecond.
int64_t PcClockUs()
{
  return (GetPcFileTime() - FILETIME_UNIX_EPOCH_DELTA) / 10;
}

// The second that a time text shows, among the few before `nearUs`; -1
// when it shows none of them.
int64_t SecondShown(const std::string& text, int64_t nearUs)
{
  const int64_t latest = secondlags::SecondStart(nearUs) / 1000000;
  for (int64_t second = latest; second > latest - 3; --second) {
    char shown[TIME_TEXT_SIZE];
    FormatUtcTime(static_cast<int32_t>(second), shown);
    if (text == shown)
      return second * 1000000;
  }
  return -1;
}

// Both time fields every 2 ms. The Internet time counts from its first time
// text on, once the fetch has shown one.
int Seconds(int64_t durationMs, int64_t boundMs)
{
  const HWND dialog = FindDialog(kCaption);
  if (dialog == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  std::vector<secondlags::Sample> pc, net;
  timeBeginPeriod(1);
  const int64_t startUs = PcClockUs();
  int behind = 0;
  int64_t netFromUs = -1;
  while (PcClockUs() - startUs < durationMs * 1000) {
    int64_t before = PcClockUs();
    std::string text = ItemText(dialog, IDC_PC_TIME);
    int64_t after = PcClockUs();
    // Behind: the text shows an earlier second than the clock's at the look.
    const int64_t shown = SecondShown(text, after);
    if (shown >= 0 && shown < secondlags::SecondStart(before))
      ++behind;
    pc.push_back({before, after, text});
    before = PcClockUs();
    text = ItemText(dialog, IDC_NET_TIME);
    after = PcClockUs();
    if (netFromUs < 0 && SecondShown(text, after) >= 0)
      netFromUs = after;
    net.push_back({before, after, text});
    Sleep(2);
  }
  timeEndPeriod(1);
  std::printf("PC time: %d of %d samples showed an earlier second than the clock's\n", behind,
              static_cast<int>(pc.size()));
  const auto startOf = [](const std::vector<secondlags::Sample>& samples) {
    return [&samples](size_t i) { return SecondShown(samples[i].shown, samples[i].afterUs); };
  };
  bool ok = secondlags::Judge("PC time", pc, startUs + 300000, boundMs * 1000, startOf(pc)).ok;
  if (netFromUs < 0) {
    std::printf("Internet time: FAIL: no time shown\n");
    ok = false;
  } else {
    ok = secondlags::Judge("Internet time", net, netFromUs, boundMs * 1000, startOf(net)).ok && ok;
  }
  std::printf("%s\n", ok ? "passed" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace

int RunStep(const std::vector<std::string>& step)
{
  if (step.size() == 1 && step[0] == "state") {
    PrintState(ReadState());
    return 0;
  }
  if (step.size() >= 3 && step[0] == "wait")
    return Wait(static_cast<DWORD>(std::strtoul(step[1].c_str(), nullptr, 10)),
                std::vector<std::string>(step.begin() + 2, step.end()));
  if (step.size() == 3 && step[0] == "seconds")
    return Seconds(std::atoll(step[1].c_str()), std::atoll(step[2].c_str()));
  if (step.size() >= 2 && step[0] == "do") {
    for (size_t i = 1; i < step.size(); ++i)
      if (const int rc = Do(step[i]); rc != 0)
        return rc;
    return 0;
  }
  std::fprintf(stderr, "usage: kelvor_probe state | wait TIMEOUT_MS COND... | seconds DURATION_MS BOUND_MS | do ACTION... [+ STEP...]\n");
  return 2;
}

int main(int argc, char** argv)
{
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> step;
  for (int i = 1; i <= argc; ++i) {
    if (i < argc && std::strcmp(argv[i], "+") != 0) {
      step.emplace_back(argv[i]);
      continue;
    }
    if (const int rc = RunStep(step); rc != 0)
      return rc;
    step.clear();
  }
  return 0;
}
