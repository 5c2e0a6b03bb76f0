// WinMain with the recording window: the two start-up warnings, their order
// before the dialog, their exact texts, and the exit code. The C library's
// time() on Linux does not follow TZ, so a C library clock an hour off the
// system clock is made the other way round: a substitute system clock an hour
// off the real one.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "fake_clock.h"
#include "fake_thread.h"
#include "resource.h"
#include "ui/controller.h"
#include "ui/startup_checks.h"
#include "user_record.h"

extern HINSTANCE g_hInstance;

namespace {

const std::string ENVIRONMENT_TEXT =
    "The TZ environment variable is set, this may\r\n interfere with program operation\r\n";
const std::string RUNTIME_TEXT =
    "Windows and C Runtimes do not agree\r\nMake sure that the TZ environment variable is not set\r\n";
const std::string ENVIRONMENT = "Kelvor Environment Check";
const std::string RUNTIME = "Kelvor Runtime Check";

struct StartUp {
  const char* name;
  std::optional<std::string> tz;
  int systemClockShiftSeconds;  // the substitute system clock against time()
  std::vector<std::string> warnings;
};

std::ostream& operator<<(std::ostream& out, const StartUp& s) { return out << s.name; }

class EntryTest : public testing::TestWithParam<StartUp> {
protected:
  void SetUp() override
  {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    recorded::Reset();
    fakeclock::Reset();
    fakethread::Reset();
    // The dialog closes as soon as it is up, before the posted fetch.
    recorded::SetDialogScript([] { recorded::Command(IDCANCEL); });
  }

  void TearDown() override
  {
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
  }

  static void SetTz(const std::optional<std::string>& value)
  {
    if (value)
      setenv("TZ", value->c_str(), 1);
    else
      unsetenv("TZ");
  }

  std::optional<std::string> savedTz_;
};

HINSTANCE SomeInstance() { return reinterpret_cast<HINSTANCE>(uintptr_t{0x400000}); }

TEST_P(EntryTest, WarnsInOrderThenOpensTheDialogAndReturnsZero)
{
  const StartUp s = GetParam();
  SetTz(s.tz);
  fakeclock::FollowReal(int64_t{s.systemClockShiftSeconds} * TICKS_PER_SECOND);

  EXPECT_EQ(WinMain(SomeInstance(), nullptr, const_cast<LPSTR>("ignored"), 1), 0);

  const auto boxes = recorded::MessageBoxes();
  ASSERT_EQ(boxes.size(), s.warnings.size());
  std::vector<std::string> expectedLog;
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].caption, s.warnings[i]);
    EXPECT_EQ(boxes[i].text, s.warnings[i] == ENVIRONMENT ? ENVIRONMENT_TEXT : RUNTIME_TEXT);
    EXPECT_EQ(boxes[i].owner, nullptr);
    EXPECT_EQ(boxes[i].type, MB_OK);
    expectedLog.push_back("MessageBox " + s.warnings[i]);
  }
  // The dialog only after every warning, and nothing else around it. The
  // clock runs here, so the timer's first wait is whatever is left of the
  // second it opened in.
  for (const char* line : {"DialogBox 101", "SetTimer", "KillTimer 1", "EndDialog 1", "DialogBox returns 1"})
    expectedLog.push_back(line);
  auto log = recorded::Log();
  if (log.size() == expectedLog.size()) {
    const std::string setTimer = log[boxes.size() + 1];
    ASSERT_EQ(setTimer.rfind("SetTimer 1 ", 0), 0u) << setTimer;
    const unsigned long ms = std::stoul(setTimer.substr(11));
    EXPECT_GE(ms, 1 + CLOCK_TICK_MARGIN_MS) << setTimer;
    EXPECT_LE(ms, 1000 + CLOCK_TICK_MARGIN_MS) << setTimer;
    log[boxes.size() + 1] = "SetTimer";
  }
  EXPECT_EQ(log, expectedLog);

  const auto dialogs = recorded::DialogsOpened();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].instance, SomeInstance());
  EXPECT_EQ(dialogs[0].templateName, uintptr_t{IDD_MAIN});
  EXPECT_EQ(dialogs[0].owner, nullptr);
  EXPECT_EQ(dialogs[0].dialogProc, &MainDlgProc);
  EXPECT_EQ(dialogs[0].initParam, 0);
  EXPECT_EQ(g_hInstance, SomeInstance());
  EXPECT_EQ(fakethread::Started(), 0);
}

const std::string LONG_255(255, 'x');
const std::string LONG_256(256, 'x');
const std::string LONG_1000(1000, 'x');

INSTANTIATE_TEST_SUITE_P(
    StartUps, EntryTest,
    testing::Values(StartUp{"tz_unset", std::nullopt, 0, {}}, StartUp{"tz_empty", "", 0, {}},
                    StartUp{"tz_utc", "UTC", 0, {ENVIRONMENT}},
                    StartUp{"tz_zone_clock_agrees", "America/New_York", 0, {ENVIRONMENT}},
                    StartUp{"tz_255_characters", LONG_255, 0, {ENVIRONMENT}},
                    StartUp{"tz_256_characters", LONG_256, 0, {ENVIRONMENT}},
                    StartUp{"tz_1000_characters", LONG_1000, 0, {ENVIRONMENT}},
                    StartUp{"tz_set_clock_an_hour_off", "CET-1", 3600, {ENVIRONMENT, RUNTIME}},
                    StartUp{"tz_set_clock_an_hour_behind", "CET-1", -3600, {ENVIRONMENT, RUNTIME}},
                    StartUp{"tz_unset_clock_an_hour_off", std::nullopt, 3600, {RUNTIME}},
                    StartUp{"tz_unset_clock_five_seconds_off", std::nullopt, 5, {RUNTIME}}),
    [](const auto& info) { return std::string(info.param.name); });

// WinMain's result is 0 whatever the dialog did.
TEST_F(EntryTest, ReturnsZeroWhenTheDialogCannotBeCreated)
{
  SetTz("UTC");
  fakeclock::FollowReal(3600 * TICKS_PER_SECOND);
  recorded::FailNextDialog();
  EXPECT_EQ(WinMain(SomeInstance(), nullptr, const_cast<LPSTR>(""), 0), 0);
  EXPECT_EQ(recorded::Log(), (std::vector<std::string>{"MessageBox " + ENVIRONMENT, "MessageBox " + RUNTIME,
                                                        "DialogBox 101", "DialogBox returns -1"}));
}

struct Difference {
  int32_t runtimeMinusSystem;
  bool warns;
};

class ClockDifferenceTest : public testing::TestWithParam<Difference> {};

TEST_P(ClockDifferenceTest, WarnsOutsideOneSecond)
{
  EXPECT_EQ(ClockDifferenceWarns(GetParam().runtimeMinusSystem), GetParam().warns);
}

INSTANTIATE_TEST_SUITE_P(Differences, ClockDifferenceTest,
                         testing::Values(Difference{INT32_MIN, true}, Difference{-3600, true}, Difference{-2, true},
                                         Difference{-1, false}, Difference{0, false}, Difference{1, false},
                                         Difference{2, true}, Difference{3600, true}, Difference{INT32_MAX, true}));

struct TzRead {
  const char* buffer;
  uint32_t readResult;
  bool warns;
};

class TzValueTest : public testing::TestWithParam<TzRead> {};

// As GetEnvironmentVariableA leaves it: the first byte 0 when unset, the
// value when it fits, the size needed (and any contents) when it does not.
TEST_P(TzValueTest, WarnsWhenSetAndNonEmptyOrTooLong)
{
  EXPECT_EQ(TzValueWarns(GetParam().buffer, GetParam().readResult, TZ_BUFFER_SIZE), GetParam().warns);
}

INSTANTIATE_TEST_SUITE_P(Reads, TzValueTest,
                         testing::Values(TzRead{"", 0, false}, TzRead{"UTC", 3, true}, TzRead{"x", 255, true},
                                         TzRead{"", 256, true}, TzRead{"", 257, true}, TzRead{"", 1001, true}));

}  // namespace
