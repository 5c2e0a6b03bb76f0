// SYSTEMTIME compared and printed as one calendar time, so that a test
// expects all eight fields at once and a failure shows them all.
#pragma once

#include <windows.h>

#include <cstdio>
#include <ostream>

inline bool operator==(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
         a.wMilliseconds == b.wMilliseconds;
}

inline std::ostream& operator<<(std::ostream& out, const SYSTEMTIME& t)
{
  char text[96];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u (day %u of the week) %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
                t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return out << text;
}
