// The window's time text and offset sentence, exactly as shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "clock/texts.h"

namespace {

struct TimeCase {
  int32_t unixSeconds;
  const char* text;
};

// Chosen at the edges: either side of a midnight, 29 February in a century leap year, and the
// largest int32_t.
const TimeCase TIME_CASES[] = {
    {0, "1970/01/01 - 00:00:00"},
    {86399, "1970/01/01 - 23:59:59"},
    {86400, "1970/01/02 - 00:00:00"},
    {951782400, "2000/02/29 - 00:00:00"},
    {978307199, "2000/12/31 - 23:59:59"},
    {1000000000, "2001/09/09 - 01:46:40"},
    {1704067199, "2023/12/31 - 23:59:59"},
    {1709164800, "2024/02/29 - 00:00:00"},
    {2147483647, "2038/01/19 - 03:14:07"},
};

std::string TimeText(int32_t unixSeconds)
{
  char text[TIME_TEXT_SIZE];
  // The filler makes a missing terminator show: the returned string would run on into x's instead
  // of ending at a chance zero byte.
  std::memset(text, 'x', sizeof text);
  FormatUtcTime(unixSeconds, text);
  return text;
}

std::string OffsetText(int32_t offsetSeconds)
{
  char text[OFFSET_TEXT_SIZE];
  std::memset(text, 'x', sizeof text);
  FormatOffsetText(offsetSeconds, text);
  return text;
}

TEST(FormatUtcTime, Table)
{
  for (const TimeCase& c : TIME_CASES) {
    const std::string text = TimeText(c.unixSeconds);
    EXPECT_EQ(text, c.text) << c.unixSeconds;
    // Ten characters of date, three of separator and eight of time.
    EXPECT_EQ(text.size(), 21u) << c.unixSeconds;
  }
}

TEST(FormatUtcTime, NegativeTimeHasOneReadableText)
{
  // The minimum is spelled as a subtraction because 2147483648 does not fit an int, and the braced
  // list needs a single type.
  for (const int32_t value : {-1, -86400, -2147483647 - 1})
    EXPECT_EQ(TimeText(value), NEGATIVE_TIME_TEXT) << value;
  // It must fit the field about as well as a time does.
  EXPECT_LE(std::strlen(NEGATIVE_TIME_TEXT), 21u);
}

TEST(FormatUtcTime, AgreesWithTheCalendarEveryDay)
{
  // Every day from 1970 to 2038 at a varying time of day, against the C
  // library's own breakdown of the same instant in UTC.
  for (int64_t day = 0; day <= 24855; ++day) {
    // Each day moves the time on by 1 h 0 min 7 s, wrapped at midnight: day 1 is read at 01:00:07,
    // day 24 at 00:02:48.
    const int64_t value = day * 86400 + (day * 3607) % 86400;
    // Computed in 64 bits, so the last day's value, 2147527185, stops the loop here instead of
    // wrapping in the cast below.
    if (value > 2147483647)
      break;
    const time_t asTimeT = static_cast<time_t>(value);
    const std::tm* fields = std::gmtime(&asTimeT);
    ASSERT_NE(fields, nullptr);
    char expected[80];
    std::snprintf(expected, sizeof expected, "%04d/%02d/%02d - %02d:%02d:%02d", fields->tm_year + 1900,
                  fields->tm_mon + 1, fields->tm_mday, fields->tm_hour, fields->tm_min, fields->tm_sec);
    ASSERT_EQ(TimeText(static_cast<int32_t>(value)), expected) << value;
  }
}

TEST(FormatUtcTime, IgnoresTz)
{
  const std::string before = TimeText(1000000000);
  for (const char* zone : {"Pacific/Kiritimati", "NZST-12", "HST10", "EST5EDT"}) {
#ifdef _WIN32
    _putenv_s("TZ", zone);
    _tzset();
#else
    setenv("TZ", zone, 1);
    tzset();
#endif
    // EXPECT, not ASSERT, so that a mismatch still reaches the clean-up of TZ, which the whole
    // process shares.
    EXPECT_EQ(TimeText(1000000000), before) << zone;
  }
#ifdef _WIN32
  _putenv_s("TZ", "");
  _tzset();
#else
  unsetenv("TZ");
  tzset();
#endif
}

struct OffsetCase {
  int32_t offsetSeconds;
  const char* text;
};

const OffsetCase OFFSET_CASES[] = {
    {1, "1 seconds behind"},
    {3600, "3600 seconds behind"},
    {2147483647, "2147483647 seconds behind"},
    {0, "clocks match!"},
    {-1, "1 seconds ahead"},
    {-2147483647, "2147483647 seconds ahead"},
    {-2147483647 - 1, "2147483648 seconds ahead"},
};

TEST(FormatOffsetText, Table)
{
  for (const OffsetCase& c : OFFSET_CASES) {
    const std::string text = OffsetText(c.offsetSeconds);
    EXPECT_EQ(text, c.text) << c.offsetSeconds;
    // The longest sentence is "2147483647 seconds behind", 25 characters.
    EXPECT_LE(text.size(), 25u) << c.offsetSeconds;
  }
}

}  // namespace
