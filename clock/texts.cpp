// Time and offset texts. The calendar breakdown is done here rather than by
// gmtime: it is thread-safe, ignores TZ and the locale, and is the same on
// both platforms.

#include "clock/texts.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Days of exactly 86400 seconds onto the Gregorian calendar (the
// civil-from-days algorithm), for non-negative Unix seconds.
std::tm BreakDownUtc(int32_t unixSeconds)
{
  const int64_t days = unixSeconds / 86400;
  const int32_t secondOfDay = unixSeconds % 86400;

  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March = 0
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = secondOfDay / 3600;
  fields.tm_min = secondOfDay / 60 % 60;
  fields.tm_sec = secondOfDay % 60;
  return fields;
}

}  // namespace

void FormatUtcTime(int32_t unixSeconds, char (&text)[TIME_TEXT_SIZE])
{
  if (unixSeconds < 0) {
    std::memcpy(text, NEGATIVE_TIME_TEXT, sizeof NEGATIVE_TIME_TEXT);
    return;
  }
  const std::tm fields = BreakDownUtc(unixSeconds);
  // Numeric conversions only, so the text does not depend on the locale.
  std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &fields);
}

void FormatOffsetText(int32_t offsetSeconds, char (&text)[OFFSET_TEXT_SIZE])
{
  if (offsetSeconds > 0) {
    std::snprintf(text, sizeof text, "%d seconds behind", offsetSeconds);
  } else if (offsetSeconds < 0) {
    // The magnitude of INT32_MIN only fits an unsigned value.
    const uint32_t magnitude = 0u - static_cast<uint32_t>(offsetSeconds);
    std::snprintf(text, sizeof text, "%lu seconds ahead", static_cast<unsigned long>(magnitude));
  } else {
    std::memcpy(text, "clocks match!", sizeof "clocks match!");
  }
}
