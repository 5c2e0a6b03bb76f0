// The controller against the real dialog under Wine: the template built into
// this test, MainDlgProc as its procedure, fetches answered by a scripted
// SNTP server on loopback. Texts and enabled states are read back from the
// controls, so each row checks what the window really shows.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "fake_sntp.h"
#include "key_press.h"
#include "net/fetch.h"
#include "net/sntp.h"
#include "resource.h"
#include "ui/controller.h"

namespace {

// Three spellings of 127.0.0.1: Wine binds a socket on 127.0.0.2 and up as
// 0.0.0.0, so one server on 127.0.0.1 stands for all three entries and
// answers them in the order asked, by script. The names stay distinct, so
// the Server field still tells which entry answered.
const char* const SERVER_NAMES[TIME_SERVER_COUNT] = {"127.0.0.1", "127.1", "127.0.1"};

// One UDP socket on 127.0.0.1; each request takes the next scripted reply,
// and the default one when the script is used up.
class ScriptedSntpServer {
public:
  ScriptedSntpServer()
  {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      return;
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSntpServer()
  {
    stopping_ = true;
    if (thread_.joinable())
      thread_.join();
    if (socket_ != INVALID_SOCKET)
      closesocket(socket_);
    WSACleanup();
  }

  uint16_t port() const { return port_; }
  int requestsSeen() const { return requests_.load(); }
  // Replies for the next requests in turn, then `otherwise` for the rest.
  void Script(std::deque<FakeReply> next, const FakeReply& otherwise)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(next);
    otherwise_ = otherwise;
  }

private:
  void Serve()
  {
    while (!stopping_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_, &readable);
      timeval wait{0, 20000};
      if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
        continue;
      uint8_t request[512];
      sockaddr_in client{};
      int clientLength = sizeof client;
      const int received = recvfrom(socket_, reinterpret_cast<char*>(request), sizeof request, 0,
                                    reinterpret_cast<sockaddr*>(&client), &clientLength);
      if (received <= 0)
        continue;
      FakeReply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = otherwise_;
        if (!script_.empty()) {
          reply = script_.front();
          script_.pop_front();
        }
      }
      ++requests_;
      if (reply.silent)
        continue;
      const std::vector<uint8_t> bytes = FakeSntpServer::BuildReply(reply, request, received);
      sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<sockaddr*>(&client), clientLength);
    }
  }

  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::deque<FakeReply> script_;
  FakeReply otherwise_;
  std::thread thread_;
};

FakeReply Answer(double serverMinusPcSeconds)
{
  FakeReply reply;
  reply.serverMinusPcSeconds = serverMinusPcSeconds;
  return reply;
}

FakeReply Silent()
{
  FakeReply reply;
  reply.silent = true;
  return reply;
}

// What the window shows.
struct Shown {
  std::string pcTime, netTime, offset, server;
  bool getNetTimeEnabled = false, adjustEnabled = false;
};

std::string Text(HWND dialog, int id)
{
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

Shown Read(HWND dialog)
{
  return {Text(dialog, IDC_PC_TIME),
          Text(dialog, IDC_NET_TIME),
          Text(dialog, IDC_OFFSET),
          Text(dialog, IDC_SERVER),
          IsWindowEnabled(GetDlgItem(dialog, IDC_GET_NET_TIME)) != FALSE,
          IsWindowEnabled(GetDlgItem(dialog, IDC_ADJUST_PC_TIME)) != FALSE};
}

std::string Describe(const Shown& s)
{
  return "pc \"" + s.pcTime + "\", net \"" + s.netTime + "\", offset \"" + s.offset + "\", server \"" + s.server +
         "\", get " + (s.getNetTimeEnabled ? "on" : "off") + ", adjust " + (s.adjustEnabled ? "on" : "off");
}

// "YYYY/MM/DD - HH:MM:SS" back to Unix seconds.
std::optional<int64_t> ParseUtc(const std::string& text)
{
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d/%2d/%2d - %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return std::nullopt;
  // Days from civil date (proleptic Gregorian).
  y -= mo <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

bool RunningUnderWine()
{
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr int WAIT_MS = 10000;  // far beyond any fetch here (three silent servers: 1.5 s)

class DialogUnderWine : public testing::Test {
protected:
  static void SetUpTestSuite()
  {
    server_ = new ScriptedSntpServer;
    g_ntpServerPort = server_->port();
    for (int i = 0; i < TIME_SERVER_COUNT; ++i)
      TimeServerList[i] = SERVER_NAMES[i];
  }
  static void TearDownTestSuite()
  {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { ASSERT_NE(server_->port(), 0) << "no loopback UDP socket"; }
  void TearDown() override { Close(); }

  // Creates the dialog; WM_INITDIALOG has run, its posted command has not.
  void Open()
  {
    Close();
    g_offsetState.haveNetTime.store(false);
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDlgProc, 0);
    ASSERT_NE(dialog_, nullptr) << "no dialog (error " << GetLastError()
                                << "): run ctest inside xvfb-run so that Wine has a display";
    ShowWindow(dialog_, SW_SHOW);
  }

  // Waits for a running fetch to end, so that no fetch thread outlives the
  // dialog and posts to the next one.
  void Close()
  {
    if (dialog_ == nullptr)
      return;
    PumpUntil([&] { return IsWindowEnabled(GetDlgItem(dialog_, IDC_GET_NET_TIME)) != FALSE; });
    DestroyWindow(dialog_);
    dialog_ = nullptr;
  }

  // Handles only the posted message `message`; false if none is queued.
  bool DispatchQueued(UINT message)
  {
    MSG msg;
    if (!PeekMessageA(&msg, dialog_, message, message, PM_REMOVE))
      return false;
    DispatchMessageA(&msg);
    return true;
  }

  // Takes the posted `message` off the queue unhandled, waiting for it
  // without running the message loop.
  bool TakeQueued(UINT message)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    MSG msg;
    while (!PeekMessageA(&msg, dialog_, message, message, PM_REMOVE)) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      Sleep(5);
    }
    return true;
  }

  // Runs the message loop until `done` holds (or the wait runs out).
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = WAIT_MS)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (dialog_ == nullptr || !IsDialogMessageA(dialog_, &msg)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
      }
      if (done())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  void PumpFor(int ms)
  {
    PumpUntil([] { return false; }, ms);
  }

  // Handles the posted Get Net Time command and lets the fetch run to its end.
  bool FetchToEnd()
  {
    return PumpUntil([&] {
      return !Read(dialog_).netTime.starts_with("...") && Read(dialog_).getNetTimeEnabled;
    });
  }

  // Opens the window and lets its first fetch run with these replies.
  void OpenAndFetch(std::deque<FakeReply> script, const FakeReply& otherwise)
  {
    server_->Script(std::move(script), otherwise);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(FetchToEnd()) << Describe(Read(dialog_));
  }

  LRESULT Command(int id) { return MainDlgProc(dialog_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  void Tick() { SendMessageA(dialog_, WM_TIMER, IDT_CLOCK, 0); }

  // The network-time field runs exactly `offset` ahead of the PC-time field.
  void ExpectNetTimeAhead(int64_t offset)
  {
    for (int refresh = 0; refresh < 3; ++refresh) {
      Tick();
      const Shown shown = Read(dialog_);
      const auto pc = ParseUtc(shown.pcTime), net = ParseUtc(shown.netTime);
      ASSERT_TRUE(pc && net) << Describe(shown);
      EXPECT_EQ(*net - *pc, offset) << Describe(shown);
    }
  }

  static ScriptedSntpServer* server_;
  HWND dialog_ = nullptr;
};

ScriptedSntpServer* DialogUnderWine::server_ = nullptr;

TEST_F(DialogUnderWine, OpensWithPcTimeAndPrimaryServerThenStartsFetch)
{
  server_->Script({}, Answer(0));
  const int32_t before = GetPcUnixTime();
  ASSERT_NO_FATAL_FAILURE(Open());
  const int32_t after = GetPcUnixTime();

  // Opening: the template's "Static" already replaced, nothing fetched yet.
  Shown shown = Read(dialog_);
  const auto pc = ParseUtc(shown.pcTime);
  ASSERT_TRUE(pc) << Describe(shown);
  EXPECT_GE(*pc, before);
  EXPECT_LE(*pc, after);
  EXPECT_EQ(shown.netTime, "");
  EXPECT_EQ(shown.offset, "");
  EXPECT_EQ(shown.server, SERVER_NAMES[0]) << "the primary, before any success";
  EXPECT_TRUE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled);

  // The posted command: Fetching. The button has the focus, as after the
  // modal dialog's start or a click.
  const HWND button = GetDlgItem(dialog_, IDC_GET_NET_TIME);
  SetFocus(button);
  ASSERT_EQ(GetFocus(), button);
  ASSERT_TRUE(DispatchQueued(WM_COMMAND)) << "no Get Net Time command posted at initialisation";
  shown = Read(dialog_);
  EXPECT_EQ(shown.netTime, "...downloading...");
  EXPECT_EQ(shown.offset, "");
  EXPECT_EQ(shown.server, SERVER_NAMES[0]);
  EXPECT_FALSE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled);
  // The dialog may pass the focus on to a label; Esc closes it either way.
  const HWND focus = GetFocus();
  EXPECT_TRUE(focus == dialog_ || (focus != nullptr && GetParent(focus) == dialog_))
      << "focus on no window of the dialog: Esc would not close it";
  EXPECT_FALSE(focus != nullptr && !IsWindowEnabled(focus)) << "focus left on a disabled control";

  ASSERT_TRUE(FetchToEnd());
  EXPECT_EQ(GetFocus(), button) << "focus not given back";
}

// A successful fetch: the sentence, the server that answered, Adjust enabled,
// and the network time running exactly offsetSeconds ahead at every refresh.
struct SuccessCase {
  const char* name;
  std::deque<FakeReply> script;  // for the primary, secondary, tertiary in turn
  FakeReply otherwise;
  const char* sentence;
  int32_t offsetSeconds;
  int answeringEntry;
};

TEST_F(DialogUnderWine, SuccessfulFetchShowsSentenceServerAndLiveNetTime)
{
  const SuccessCase cases[] = {
      {"agreeing clocks", {}, Answer(0), "clocks match!", 0, 0},
      {"server 0.3 s ahead", {}, Answer(0.3), "clocks match!", 0, 0},
      {"server 0.3 s behind", {}, Answer(-0.3), "clocks match!", 0, 0},
      {"server 0.7 s ahead", {}, Answer(0.7), "1 seconds behind", 1, 0},
      {"server 0.7 s behind", {}, Answer(-0.7), "1 seconds ahead", -1, 0},
      {"server 5.3 s ahead", {}, Answer(5.3), "5 seconds behind", 5, 0},
      {"server 2.7 s behind", {}, Answer(-2.7), "3 seconds ahead", -3, 0},
      {"primary silent, secondary answers", {Silent()}, Answer(5), "5 seconds behind", 5, 1},
      {"primary answers 68 bytes, secondary answers", {[] { FakeReply r = Answer(0); r.size = 68; return r; }()},
       Answer(-40), "40 seconds ahead", -40, 1},
      {"only the tertiary answers", {Silent(), Silent()}, Answer(1000), "1000 seconds behind", 1000, 2},
  };
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenAndFetch(c.script, c.otherwise));
    const Shown shown = Read(dialog_);
    EXPECT_EQ(shown.offset, c.sentence) << Describe(shown);
    EXPECT_EQ(shown.server, SERVER_NAMES[c.answeringEntry]);
    EXPECT_TRUE(shown.getNetTimeEnabled);
    EXPECT_TRUE(shown.adjustEnabled);
    EXPECT_TRUE(g_offsetState.haveNetTime.load());
    EXPECT_EQ(g_offsetState.offsetSeconds, c.offsetSeconds);
    ExpectNetTimeAhead(c.offsetSeconds);
  }
}

// Two agreeing clocks must match whatever the PC clock's fraction of a
// second when the reply comes in: the offset is rounded, not the two times.
TEST_F(DialogUnderWine, AgreeingClocksMatchAtEveryFractionOfASecond)
{
  server_->Script({}, Answer(0));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(FetchToEnd());
  for (const int phaseMs : {20, 300, 490, 510, 700, 850, 980}) {
    SCOPED_TRACE(testing::Message() << "fetch started at ." << phaseMs << " s");
    // Wait for the phase within the next second, then press Get Net Time.
    const int64_t second = GetPcFileTime() / TICKS_PER_SECOND + 1;
    while (GetPcFileTime() < second * TICKS_PER_SECOND + phaseMs * 10000LL)
      Sleep(1);
    ASSERT_EQ(Command(IDC_GET_NET_TIME), 1);
    ASSERT_TRUE(FetchToEnd());
    EXPECT_EQ(Read(dialog_).offset, "clocks match!");
    EXPECT_EQ(g_offsetState.offsetSeconds, 0);
  }
}

TEST_F(DialogUnderWine, FailedFetchShowsNetErrorOverTicks)
{
  const int asked = server_->requestsSeen();
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Silent()));
  for (int refresh = 0; refresh < 3; ++refresh) {
    Tick();
    const Shown shown = Read(dialog_);
    EXPECT_EQ(shown.netTime, "net error");
    EXPECT_EQ(shown.offset, "");
    EXPECT_EQ(shown.server, SERVER_NAMES[0]) << "unchanged by a failure";
    EXPECT_TRUE(shown.getNetTimeEnabled);
    EXPECT_FALSE(shown.adjustEnabled);
    EXPECT_TRUE(ParseUtc(shown.pcTime)) << "the PC time goes on";
  }
  EXPECT_FALSE(g_offsetState.haveNetTime.load());
  EXPECT_EQ(server_->requestsSeen() - asked, 3) << "all three servers asked once";
}

TEST_F(DialogUnderWine, FailureAfterSuccessLeavesNoTraceOfTheOldOffset)
{
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({Silent()}, Answer(5)));
  ASSERT_EQ(Read(dialog_).server, SERVER_NAMES[1]);

  server_->Script({}, Silent());
  ASSERT_EQ(Command(IDC_GET_NET_TIME), 1);
  Tick();
  Shown shown = Read(dialog_);
  EXPECT_EQ(shown.netTime, "...downloading...") << "the field stopped following the clock";
  EXPECT_EQ(shown.offset, "");
  EXPECT_FALSE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled);

  ASSERT_TRUE(FetchToEnd());
  Tick();
  shown = Read(dialog_);
  EXPECT_EQ(shown.netTime, "net error");
  EXPECT_EQ(shown.offset, "");
  EXPECT_EQ(shown.server, SERVER_NAMES[1]) << "unchanged by a failure";
  EXPECT_TRUE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled) << "an older offset is still stored, but not held";
  EXPECT_EQ(g_offsetState.offsetSeconds, 5);
}

TEST_F(DialogUnderWine, TickBeforeFetchDoneAlreadyShowsNewNetTime)
{
  server_->Script({}, Answer(5));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(DispatchQueued(WM_COMMAND));
  // No message loop: the fetch thread publishes and posts, nothing handles it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (!g_offsetState.haveNetTime.load() && std::chrono::steady_clock::now() < deadline)
    Sleep(5);
  ASSERT_TRUE(g_offsetState.haveNetTime.load()) << "the fetch thread published nothing";

  ExpectNetTimeAhead(5);
  Shown shown = Read(dialog_);
  EXPECT_EQ(shown.offset, "") << "the sentence waits for WM_FETCH_DONE";
  EXPECT_FALSE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled);

  ASSERT_TRUE(FetchToEnd());
  shown = Read(dialog_);
  EXPECT_EQ(shown.offset, "5 seconds behind");
  EXPECT_TRUE(shown.adjustEnabled);
}

// A top-level window of the test's own, standing for the window a user moves
// to while a fetch runs.
class OwnWindow {
public:
  OwnWindow()
  {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KelvorTestOwnWindow";
    RegisterClassA(&windowClass);  // fails harmlessly once registered
    window_ = CreateWindowExA(0, windowClass.lpszClassName, "Own window", WS_OVERLAPPEDWINDOW, 400, 300, 200, 100,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
  }
  ~OwnWindow()
  {
    if (window_ != nullptr)
      DestroyWindow(window_);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND handle() const { return window_; }

private:
  HWND window_ = nullptr;
};

std::string WindowName(HWND window, HWND dialog, HWND own)
{
  if (window == nullptr)
    return "none";
  if (window == own)
    return "own window";
  if (window == dialog)
    return "dialog";
  if (GetParent(window) == dialog)
    return "control " + std::to_string(GetDlgCtrlID(window));
  return "another window";
}

// The push button that Return would press: the one whose style the dialog
// manager made the default, and the dialog's answer to DM_GETDEFID.
std::string DefaultButton(HWND dialog)
{
  std::string name = "none";
  for (const int id : {IDC_GET_NET_TIME, IDC_ADJUST_PC_TIME})
    if ((GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
      name = id == IDC_GET_NET_TIME ? "get" : "adjust";
  const LRESULT defId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(defId) == DC_HASDEFID)
    name += " (DM_GETDEFID " + std::to_string(LOWORD(defId)) + ")";
  return name;
}

// The end of a fetch gives the focus back to Get Net Time only while the
// dialog is the active window: a window of the test's own, made active
// during the fetch, is still active after it. Back in the dialog, the focus
// comes to Get Net Time as the default, so Return asks again; Tab walks the
// two buttons, Alt+G fetches and Esc closes, as after any fetch.
TEST_F(DialogUnderWine, AFetchEndsWithoutTakingTheActivationFromAnotherWindow)
{
  server_->Script({}, Answer(5));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(SetForegroundWindow(dialog_));
  const HWND getNetTime = GetDlgItem(dialog_, IDC_GET_NET_TIME);
  const HWND adjust = GetDlgItem(dialog_, IDC_ADJUST_PC_TIME);
  SetFocus(getNetTime);  // as after the modal dialog's start
  OwnWindow own;
  ASSERT_NE(own.handle(), nullptr);
  auto name = [&](HWND window) { return WindowName(window, dialog_, own.handle()); };

  // The fetch starts; its WM_FETCH_DONE waits in the queue, unhandled until
  // the message loop runs, while the user moves to the other window.
  ASSERT_TRUE(DispatchQueued(WM_COMMAND));
  ShowWindow(own.handle(), SW_SHOW);
  ASSERT_TRUE(SetForegroundWindow(own.handle()));
  ASSERT_EQ(GetActiveWindow(), own.handle());
  ASSERT_TRUE(FetchToEnd());
  EXPECT_EQ(Read(dialog_).offset, "5 seconds behind");
  EXPECT_EQ(name(GetActiveWindow()), "own window") << "the end of the fetch activated the dialog";
  EXPECT_EQ(name(GetForegroundWindow()), "own window");
  EXPECT_EQ(name(GetFocus()), "own window");

  // The user comes back. The dialog manager gives the focus to the control
  // that had it when the user left (the Server field, as the buttons were
  // disabled); the dialog moves it on to Get Net Time, as the default.
  ASSERT_TRUE(SetForegroundWindow(dialog_));
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == dialog_; }));
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() == getNetTime && DefaultButton(dialog_).starts_with("get"); }, 2000))
      << "focus on " << name(GetFocus()) << ", default " << DefaultButton(dialog_);
  int asked = server_->requestsSeen();
  PressKey(VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return server_->requestsSeen() > asked; })) << "Return after the return asked nothing";
  ASSERT_TRUE(FetchToEnd());
  EXPECT_TRUE(IsWindowVisible(dialog_)) << "Return after the return closed the window";
  EXPECT_EQ(name(GetFocus()), name(getNetTime));

  auto onButton = [&] { return GetFocus() == getNetTime || GetFocus() == adjust; };
  bool reached[2] = {false, false};
  for (int press = 0; press < 3; ++press) {
    const HWND from = GetFocus();
    PressKey(VK_TAB);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() != from && onButton(); }))
        << "Tab " << press + 1 << " from " << name(from) << " left the focus on " << name(GetFocus());
    reached[GetFocus() == adjust ? 1 : 0] = true;
  }
  EXPECT_TRUE(reached[0] && reached[1]) << "Tab did not walk both buttons";

  asked = server_->requestsSeen();
  PressKey('G', VK_MENU);
  ASSERT_TRUE(PumpUntil([&] { return server_->requestsSeen() > asked; })) << "Alt+G started no fetch";
  ASSERT_TRUE(FetchToEnd());
  EXPECT_EQ(name(GetFocus()), name(getNetTime)) << "focus not given back in the active dialog";
  EXPECT_EQ(name(GetActiveWindow()), "dialog");

  PressKey(VK_ESCAPE);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog_); })) << "Esc did not close the dialog";
}

// Return presses the default push button, or gives IDOK without one. After
// a fetch the focus comes back to Get Net Time as the default, so Return
// asks again; after Tab to Adjust PC Time, Return adjusts (the offset is too
// large for Wine to take as set, so nothing changes); during a fetch no
// push button is the default, and Return closes the window.
TEST_F(DialogUnderWine, ReturnPressesTheDefaultButtonAndClosesDuringAFetch)
{
  server_->Script({}, Answer(5));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(SetForegroundWindow(dialog_));
  const HWND getNetTime = GetDlgItem(dialog_, IDC_GET_NET_TIME);
  const HWND adjust = GetDlgItem(dialog_, IDC_ADJUST_PC_TIME);
  SetFocus(getNetTime);  // as after the modal dialog's start
  auto name = [&](HWND window) { return WindowName(window, dialog_, nullptr); };
  ASSERT_TRUE(DispatchQueued(WM_COMMAND));
  EXPECT_EQ(DefaultButton(dialog_), "none (DM_GETDEFID 1)") << "during the first fetch";
  ASSERT_TRUE(FetchToEnd());
  EXPECT_EQ(name(GetFocus()), name(getNetTime));
  EXPECT_EQ(DefaultButton(dialog_), "get (DM_GETDEFID 1)");

  int asked = server_->requestsSeen();
  PressKey(VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return server_->requestsSeen() > asked; })) << "Return after a fetch asked nothing";
  ASSERT_TRUE(FetchToEnd());
  EXPECT_TRUE(IsWindowVisible(dialog_));
  EXPECT_EQ(name(GetFocus()), name(getNetTime));

  PressKey(VK_TAB);
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == adjust; })) << name(GetFocus());
  EXPECT_EQ(DefaultButton(dialog_), "adjust (DM_GETDEFID 1)");
  Tick();
  const Shown before = Read(dialog_);
  asked = server_->requestsSeen();
  PressKey(VK_RETURN);
  PumpFor(700);
  EXPECT_TRUE(IsWindowVisible(dialog_)) << "Return on Adjust PC Time closed the window";
  EXPECT_EQ(server_->requestsSeen(), asked) << "Return on Adjust PC Time started a fetch";
  Tick();
  const Shown after = Read(dialog_);
  EXPECT_EQ(after.offset, before.offset);
  EXPECT_TRUE(after.getNetTimeEnabled && after.adjustEnabled) << Describe(after);
  EXPECT_EQ(name(GetFocus()), name(adjust));

  // Alt+G from Adjust PC Time: during the fetch, Return closes.
  server_->Script({}, Silent());
  PressKey('G', VK_MENU);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowEnabled(getNetTime); })) << "Alt+G started no fetch";
  EXPECT_EQ(DefaultButton(dialog_), "none (DM_GETDEFID 1)") << "a disabled button was made the default";
  PressKey(VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog_); })) << "Return during a fetch did not close";
  EXPECT_FALSE(IsWindowEnabled(getNetTime)) << "closed only after the fetch";
}

// The commands that reach the dialog, seen by a window procedure put in
// front of the dialog's own: what Return pressed.
std::vector<WORD> g_commandsSeen;
WNDPROC g_dialogWindowProc = nullptr;

LRESULT CALLBACK SeeCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_COMMAND)
    g_commandsSeen.push_back(LOWORD(wParam));
  return CallWindowProcA(g_dialogWindowProc, window, message, wParam, lParam);
}

enum class Input { Down, Up, Right, Left, Tab, AltA, ClickAdjust, AwayAndBack };

struct FocusCase {
  const char* name;
  std::vector<Input> inputs;  // real input, after a fetch, before Return
  const char* focus;          // then, as WindowName has it
  const char* defaultButton;  // as DefaultButton has it
  WORD pressed;               // the command that Return gives
};

// Return presses the push button that shows the focus, however it got
// there: the arrow keys (the dialog manager's moves within the group of the
// two buttons and the Server field, round), a click or Alt+A (which give the
// focus only; the dialog makes the button the default), the return from
// another window. With the focus on the Server field Return gives IDOK. The
// offset is too large for Wine to take as set, so Adjust changes nothing.
TEST_F(DialogUnderWine, ReturnPressesTheButtonThatShowsTheFocus)
{
  const FocusCase cases[] = {
      {"down", {Input::Down}, "control 1004", "adjust (DM_GETDEFID 1)", IDC_ADJUST_PC_TIME},
      {"down down", {Input::Down, Input::Down}, "control 1013", "none (DM_GETDEFID 1)", IDOK},
      {"down down down", {Input::Down, Input::Down, Input::Down}, "control 1000", "get (DM_GETDEFID 1)",
       IDC_GET_NET_TIME},
      {"up", {Input::Up}, "control 1013", "none (DM_GETDEFID 1)", IDOK},
      {"up up", {Input::Up, Input::Up}, "control 1004", "adjust (DM_GETDEFID 1)", IDC_ADJUST_PC_TIME},
      {"right", {Input::Right}, "control 1004", "adjust (DM_GETDEFID 1)", IDC_ADJUST_PC_TIME},
      {"left", {Input::Left}, "control 1013", "none (DM_GETDEFID 1)", IDOK},
      {"tab, then up", {Input::Tab, Input::Up}, "control 1000", "get (DM_GETDEFID 1)", IDC_GET_NET_TIME},
      {"alt+a", {Input::AltA}, "control 1004", "adjust (DM_GETDEFID 1)", IDC_ADJUST_PC_TIME},
      {"a click on adjust", {Input::ClickAdjust}, "control 1004", "adjust (DM_GETDEFID 1)", IDC_ADJUST_PC_TIME},
      {"away and back", {Input::AwayAndBack}, "control 1000", "get (DM_GETDEFID 1)", IDC_GET_NET_TIME},
      {"tab, away and back", {Input::Tab, Input::AwayAndBack}, "control 1004", "adjust (DM_GETDEFID 1)",
       IDC_ADJUST_PC_TIME},
      {"down down, away and back", {Input::Down, Input::Down, Input::AwayAndBack}, "control 1000",
       "get (DM_GETDEFID 1)", IDC_GET_NET_TIME},
  };
  OwnWindow own;
  ASSERT_NE(own.handle(), nullptr);
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(5)));
    auto name = [&](HWND window) { return WindowName(window, dialog_, own.handle()); };
    ASSERT_TRUE(SetForegroundWindow(dialog_));
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == GetDlgItem(dialog_, IDC_GET_NET_TIME); }, 2000))
        << name(GetFocus());
    for (const Input input : c.inputs) {
      switch (input) {
      case Input::Down: PressKey(VK_DOWN); break;
      case Input::Up: PressKey(VK_UP); break;
      case Input::Right: PressKey(VK_RIGHT); break;
      case Input::Left: PressKey(VK_LEFT); break;
      case Input::Tab: PressKey(VK_TAB); break;
      case Input::AltA: PressKey('A', VK_MENU); break;
      case Input::ClickAdjust: ASSERT_TRUE(ClickOn(GetDlgItem(dialog_, IDC_ADJUST_PC_TIME))); break;
      case Input::AwayAndBack:
        ShowWindow(own.handle(), SW_SHOW);
        ASSERT_TRUE(SetForegroundWindow(own.handle()));
        ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == own.handle(); }));
        ASSERT_TRUE(SetForegroundWindow(dialog_));
        ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == dialog_; }));
        break;
      }
      PumpFor(150);
    }
    EXPECT_TRUE(PumpUntil([&] { return name(GetFocus()) == c.focus && DefaultButton(dialog_) == c.defaultButton; },
                          2000))
        << "focus on " << name(GetFocus()) << ", default " << DefaultButton(dialog_);

    g_commandsSeen.clear();
    g_dialogWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SeeCommands)));
    PressKey(VK_RETURN);
    PumpUntil([] { return !g_commandsSeen.empty(); }, 2000);
    SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_dialogWindowProc));
    EXPECT_EQ(g_commandsSeen, std::vector<WORD>{c.pressed});
    EXPECT_EQ(IsWindowVisible(dialog_) != FALSE, c.pressed != IDOK) << "the window stayed, or closed";
  }
}

// One fetch at a time. Another thread posts Get Net Time and Adjust PC Time
// commands while a fetch runs, and again once the thread has published its
// success while its WM_FETCH_DONE waits unhandled. The tertiary agrees with
// the PC clock, which Wine would take as set: an Adjust that acted would
// fetch again. The server sees one fetch, whose result the window shows.
TEST_F(DialogUnderWine, CommandsPostedDuringAFetchStartNothing)
{
  server_->Script({Silent(), Silent()}, Answer(0));
  ASSERT_NO_FATAL_FAILURE(Open());
  const int asked = server_->requestsSeen();
  ASSERT_TRUE(DispatchQueued(WM_COMMAND));
  auto postAndHandleCommands = [&](const char* when) {
    SCOPED_TRACE(when);
    const HWND dialog = dialog_;
    std::thread([dialog] {
      for (int round = 0; round < 3; ++round) {
        PostMessageA(dialog, WM_COMMAND, IDC_GET_NET_TIME, 0);
        PostMessageA(dialog, WM_COMMAND, IDC_ADJUST_PC_TIME, 0);
      }
    }).join();
    int handled = 0;
    while (DispatchQueued(WM_COMMAND))  // WM_FETCH_DONE stays queued
      ++handled;
    EXPECT_EQ(handled, 6);
    EXPECT_EQ(Command(IDC_GET_NET_TIME), 1);
    EXPECT_EQ(Command(IDC_ADJUST_PC_TIME), 0) << "no network time is held during a fetch";
    const Shown shown = Read(dialog_);
    EXPECT_EQ(shown.netTime, "...downloading...") << Describe(shown);
    EXPECT_FALSE(shown.getNetTimeEnabled || shown.adjustEnabled) << Describe(shown);
  };
  postAndHandleCommands("while the fetch runs");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (!g_offsetState.haveNetTime.load() && std::chrono::steady_clock::now() < deadline)
    Sleep(5);
  ASSERT_TRUE(g_offsetState.haveNetTime.load()) << "the fetch thread published nothing";
  postAndHandleCommands("after the publication, before WM_FETCH_DONE");

  ASSERT_TRUE(FetchToEnd());
  PumpFor(700);  // time for a second fetch to show
  const Shown shown = Read(dialog_);
  EXPECT_EQ(server_->requestsSeen() - asked, 3) << "one fetch asks each server once";
  EXPECT_EQ(shown.offset, "clocks match!") << Describe(shown);
  EXPECT_EQ(shown.server, SERVER_NAMES[2]);
  EXPECT_TRUE(shown.getNetTimeEnabled && shown.adjustEnabled) << Describe(shown);
}

// Wine's SetSystemTime changes no clock: it reports success for a change
// under half a second and fails (error 1314) for any other. On Windows these
// would really set the clock, so they run only under Wine.
TEST_F(DialogUnderWine, AdjustWithOffsetZeroSetsClockAndFetchesAgain)
{
  if (!RunningUnderWine())
    GTEST_SKIP() << "sets the system clock: only under Wine";
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(0)));
  ASSERT_EQ(Read(dialog_).offset, "clocks match!");
  const int asked = server_->requestsSeen();

  EXPECT_EQ(Command(IDC_ADJUST_PC_TIME), 1);
  Shown shown = Read(dialog_);
  EXPECT_EQ(shown.netTime, "...downloading...") << "no new fetch after the clock was set";
  EXPECT_EQ(shown.offset, "");
  EXPECT_FALSE(shown.getNetTimeEnabled);
  EXPECT_FALSE(shown.adjustEnabled);

  ASSERT_TRUE(FetchToEnd());
  shown = Read(dialog_);
  EXPECT_EQ(shown.offset, "clocks match!");
  EXPECT_TRUE(shown.adjustEnabled);
  EXPECT_EQ(server_->requestsSeen(), asked + 1);
}

TEST_F(DialogUnderWine, AdjustThatCannotSetClockChangesNothing)
{
  if (!RunningUnderWine())
    GTEST_SKIP() << "sets the system clock: only under Wine";
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(100)));
  Tick();
  const Shown before = Read(dialog_);
  ASSERT_EQ(before.offset, "100 seconds behind");
  const int asked = server_->requestsSeen();

  for (int press = 0; press < 2; ++press) {
    EXPECT_EQ(Command(IDC_ADJUST_PC_TIME), 1);
    const Shown after = Read(dialog_);
    EXPECT_EQ(after.netTime, before.netTime) << "window changed: " << Describe(after);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(after.server, before.server);
    EXPECT_TRUE(after.getNetTimeEnabled);
    EXPECT_TRUE(after.adjustEnabled) << "pressing again must repeat the attempt";
  }
  PumpFor(700);
  EXPECT_EQ(server_->requestsSeen(), asked) << "a fetch started";
  EXPECT_TRUE(g_offsetState.haveNetTime.load());
  ExpectNetTimeAhead(100);
}

// Messages that must not change the window, with the procedure's result.
struct IgnoredMessage {
  const char* name;
  UINT message;
  WPARAM wParam;
  INT_PTR result;
};

TEST_F(DialogUnderWine, UnknownCommandsAndMessagesChangeNothing)
{
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(5)));
  const IgnoredMessage cases[] = {
      {"unknown command 3", WM_COMMAND, 3, 1},
      {"unknown command 1001 (a value field)", WM_COMMAND, IDC_PC_TIME, 1},
      {"unknown command 65535", WM_COMMAND, 0xFFFF, 1},
      {"unknown command with a notification code", WM_COMMAND, MAKEWPARAM(999, BN_CLICKED), 1},
      {"WM_NULL", WM_NULL, 0, 0},
      {"WM_CLOSE (the platform turns it into IDCANCEL)", WM_CLOSE, 0, 0},
      {"WM_KEYDOWN", WM_KEYDOWN, VK_F5, 0},
      {"WM_USER", WM_USER, 0, 0},
      {"WM_APP", WM_APP, 1, 0},
      {"the message after the program's own", WM_AFTER_ACTIVATION + 1, 1, 0},
  };
  for (const IgnoredMessage& c : cases) {
    SCOPED_TRACE(c.name);
    Tick();
    const Shown before = Read(dialog_);
    const int asked = server_->requestsSeen();
    EXPECT_EQ(MainDlgProc(dialog_, c.message, c.wParam, 0), c.result);
    const Shown after = Read(dialog_);
    EXPECT_EQ(Describe(after), Describe(before));
    EXPECT_TRUE(IsWindow(dialog_));
    EXPECT_TRUE(g_offsetState.haveNetTime.load());
    PumpFor(50);
    EXPECT_EQ(server_->requestsSeen(), asked) << "a fetch started";
  }
}

TEST_F(DialogUnderWine, AdjustCommandWithoutNetTimeReturnsZero)
{
  server_->Script({}, Answer(5));
  ASSERT_NO_FATAL_FAILURE(Open());
  // Opening: no network time held yet.
  const Shown before = Read(dialog_);
  EXPECT_EQ(Command(IDC_ADJUST_PC_TIME), 0);
  EXPECT_EQ(Describe(Read(dialog_)), Describe(before));

  // Fetch failed: an older offset is stored but not held.
  ASSERT_TRUE(FetchToEnd());
  server_->Script({}, Silent());
  ASSERT_EQ(Command(IDC_GET_NET_TIME), 1);
  ASSERT_TRUE(FetchToEnd());
  const Shown failed = Read(dialog_);
  ASSERT_EQ(failed.netTime, "net error");
  EXPECT_EQ(Command(IDC_ADJUST_PC_TIME), 0);
  EXPECT_EQ(Describe(Read(dialog_)), Describe(failed));
}

TEST_F(DialogUnderWine, AnyTimerIdentifierRefreshes)
{
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(7)));
  SetDlgItemTextA(dialog_, IDC_PC_TIME, "stale");
  SetDlgItemTextA(dialog_, IDC_NET_TIME, "stale");
  EXPECT_EQ(MainDlgProc(dialog_, WM_TIMER, 77, 0), 1);
  const Shown shown = Read(dialog_);
  const auto pc = ParseUtc(shown.pcTime), net = ParseUtc(shown.netTime);
  ASSERT_TRUE(pc && net) << Describe(shown);
  EXPECT_EQ(*net - *pc, 7);
}

// The branch is chosen by wParam alone: any non-zero value is success.
TEST_F(DialogUnderWine, AnyNonZeroFetchDoneCountsAsSuccess)
{
  ASSERT_NO_FATAL_FAILURE(OpenAndFetch({}, Answer(5)));
  for (const WPARAM succeeded : {WPARAM{1}, WPARAM{2}, WPARAM{0xFFFF}, WPARAM{0x80000000u}, ~WPARAM{0}}) {
    SCOPED_TRACE(testing::Message() << "wParam " << succeeded);
    // A real fetch up to its WM_FETCH_DONE, which is taken off the queue and
    // replaced by one with this parameter.
    ASSERT_EQ(Command(IDC_GET_NET_TIME), 1);
    ASSERT_TRUE(TakeQueued(WM_FETCH_DONE)) << "the fetch posted nothing";
    ASSERT_EQ(Read(dialog_).offset, "");
    EXPECT_EQ(MainDlgProc(dialog_, WM_FETCH_DONE, succeeded, 0), 1);
    const Shown shown = Read(dialog_);
    EXPECT_EQ(shown.offset, "5 seconds behind");
    EXPECT_EQ(shown.server, SERVER_NAMES[0]);
    EXPECT_TRUE(shown.getNetTimeEnabled);
    EXPECT_TRUE(shown.adjustEnabled);
  }
}

// Closing through the modal loop, as WinMain opens the window: IDOK and
// IDCANCEL end it with result 1 in every state, also during a fetch.
struct CloseCase {
  const char* name;
  int command;
  bool duringFetch;
};

class ClosingTheDialog : public DialogUnderWine, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheDialog, EndsModalLoopWithResultOne)
{
  const CloseCase& c = GetParam();
  // A silent server keeps the fetch running for 1.5 s.
  server_->Script({}, c.duringFetch ? Silent() : Answer(3));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      // This process's own window: other tests may have theirs open at once.
      const HWND window = g_hDlg != nullptr && IsWindow(g_hDlg) ? g_hDlg : nullptr;
      const bool fetching = window != nullptr && !IsWindowEnabled(GetDlgItem(window, IDC_GET_NET_TIME));
      const bool shown = window != nullptr && IsWindowEnabled(GetDlgItem(window, IDC_ADJUST_PC_TIME));
      if (c.duringFetch ? fetching : shown) {
        PostMessageA(window, WM_COMMAND, static_cast<WPARAM>(c.command), 0);
        closed = true;
        return;
      }
      Sleep(10);
    }
  });
  const int askedBefore = server_->requestsSeen();
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDlgProc, 0);
  const int askedWhileOpen = server_->requestsSeen() - askedBefore;
  closer.join();
  ASSERT_TRUE(closed.load()) << "the window never reached the state to close in";
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(IsWindow(g_hDlg));
  if (c.duringFetch) {
    // The tertiary is asked a second after the primary: not reached yet
    // means the window did not wait for the fetch.
    EXPECT_LT(askedWhileOpen, 3) << "closing waited for the fetch";
    // Let the orphaned fetch end before the server goes away.
    Sleep(1700);
  }
}

void PrintTo(const CloseCase& c, std::ostream* out)
{
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClosingTheDialog,
    testing::Values(CloseCase{"IdokDuringFetch", IDOK, true}, CloseCase{"IdcancelDuringFetch", IDCANCEL, true},
                    CloseCase{"IdokWithNetTime", IDOK, false}, CloseCase{"IdcancelWithNetTime", IDCANCEL, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
