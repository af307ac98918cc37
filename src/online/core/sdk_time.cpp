/*
 * Converts between seconds since 1970 and calendar records, and reads HTTP date texts into
 * seconds. SdkSecsToCalendar does the arithmetic; SdkCalendarToSecs has no formula of its own but
 * searches for the second whose calendar equals the given one, so the two directions agree.
 * SdkParseHttpDate gathers the fields from the text and hands them to that search, which also
 * turns an impossible date into 0.
 */
#include "online/core/sdk_time.h"

#include <cstring>
#include <ctime>

#include "host/time_source.h"
#include "online/core/sdk_string.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr int32_t kUnknown = -1;

constexpr int32_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr const char* kWeekDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t YearLength(uint32_t year) { return IsLeapYear(year) ? 366 : 365; }

// Leap days in the years [1, year).
uint32_t LeapDaysBefore(uint32_t year) {
  // Multiples of 4, less the centuries, plus each fourth century: for 1973, y is 1972 and 493 - 19
  // + 4 gives 478, one more than for 1970 because of 1972.
  const uint32_t y = year - 1;
  return y / 4 - y / 100 + y / 400;
}

// Index of the name of `count` entries that the next three characters spell, else -1.
int MatchName(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    // The case must match. strncmp stops at a terminator, so a text shorter than three characters
    // is not read past its end.
    if (std::strncmp(text, names[i], 3) == 0) return i;
  }
  return -1;
}

// Decimal digits as long as they come (at most `maxDigits`); kUnknown when there is none.
int32_t ReadNumber(const char** cursor, int maxDigits = 9) {
  // At most nine digits are taken by default, so the value stays within 999999999 and cannot
  // overflow an int32_t.
  const char* p = *cursor;
  int32_t value = 0;
  int digits = 0;
  while (digits < maxDigits && SdkIsDigit(*p)) {
    value = value * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  *cursor = p;
  return digits == 0 ? kUnknown : value;
}

void SkipToDigit(const char** cursor) {
  while (**cursor != '\0' && !SdkIsDigit(**cursor)) ++*cursor;
}

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`, field by field from the year.
int CompareCalendars(const SdkCalendar& a, const SdkCalendar& b) {
  // The week day, year day and daylight fields stay out of the comparison: the date parser leaves
  // them 0, and comparing the year day would make nearly every date fail to match.
  const int32_t left[] = {a.year, a.month, a.monthDay, a.hour, a.minute, a.second};
  const int32_t right[] = {b.year, b.month, b.monthDay, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

uint32_t SdkTime() { return static_cast<uint32_t>(CurrentTimeSource().UtcSeconds()); }

int32_t SdkTimeZone() {
  static const int32_t zone = [] {
    const time_t now = static_cast<time_t>(CurrentTimeSource().UtcSeconds());
    tm local{};
    tm utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // Both records describe the same instant; reading each back as UTC leaves the offset as their
    // difference, 7200 for a zone two hours ahead. Daylight saving counts if it is in force at the
    // first call.
    return static_cast<int32_t>(timegm(&local) - timegm(&utc));
  }();
  return zone;
}

SdkCalendar* SdkSecsToCalendar(SdkCalendar* calendar, uint32_t seconds) {
  uint32_t days = seconds / kSecondsPerDay;
  const uint32_t rest = seconds % kSecondsPerDay;
  calendar->second = static_cast<int32_t>(rest % 60);
  calendar->minute = static_cast<int32_t>(rest / 60 % 60);
  calendar->hour = static_cast<int32_t>(rest / 3600);

  uint32_t year = 1970;
  while (days >= YearLength(year)) {
    // The guess ignores leap days, so it can be too high but not too low. Day 1095 guesses 1973,
    // which starts at day 1096, so the year drops to 1972 with 365 days left, its last day. Fewer
    // than 365 leap days fit in the whole range, so one year back is enough.
    uint32_t target = year + days / 365;
    if (target == year) ++target;
    const uint32_t passed = (target - year) * 365 + LeapDaysBefore(target) - LeapDaysBefore(year);
    if (passed > days) {  // the estimate overshot by the leap days: one year less
      --target;
    }
    days -= (target - year) * 365 + LeapDaysBefore(target) - LeapDaysBefore(year);
    year = target;
  }
  calendar->year = static_cast<int32_t>(year - 1900);
  calendar->yearDay = static_cast<int32_t>(days);

  const int32_t* lengths = kMonthDays[IsLeapYear(year) ? 1 : 0];
  int32_t month = 0;
  auto day = static_cast<int32_t>(days);
  // The days are below the year's length here, so the walk ends by December. Day 59 becomes 1
  // March in a common year and 29 February in a leap year.
  while (day >= lengths[month]) {
    day -= lengths[month];
    ++month;
  }
  calendar->month = month;
  calendar->monthDay = day + 1;
  calendar->daylight = 0;
  return calendar;
}

uint32_t SdkCalendarToSecs(const SdkCalendar* target) {
  // Signed 64-bit bounds, so that mid - 1 below 0 and mid + 1 above the range end the search.
  int64_t low = 0;
  int64_t high = 0xFFFFFFFFll;
  while (low <= high) {
    // Each bound is halved first, and the 1 lost when both are odd is added back: 3 and 5 give 1 +
    // 2 + 1 = 4.
    const int64_t mid = low / 2 + high / 2 + ((low & 1) && (high & 1) ? 1 : 0);
    SdkCalendar probe{};
    SdkSecsToCalendar(&probe, static_cast<uint32_t>(mid));
    // Calendars grow with the seconds, which is what makes halving valid; about 32 probes cover
    // the range. A record such as 30 February equals no probe and ends in 0.
    const int order = CompareCalendars(probe, *target);
    if (order == 0) return static_cast<uint32_t>(mid);
    if (low == high) break;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return 0;
}

uint32_t SdkParseHttpDate(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  int32_t monthDay = kUnknown;
  int32_t month = kUnknown;
  int32_t year = kUnknown;
  int32_t hour = kUnknown;
  int32_t minute = kUnknown;
  int32_t second = kUnknown;

  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;

  if (MatchName(p, kWeekDayNames, 7) >= 0) {
    while (*p != '\0' && *p != ' ' && *p != ',') ++p;
    if (*p == ',') ++p;
    while (*p == ',' || *p == ' ') ++p;
  }

  if (!SdkIsDigit(*p)) {
    // The asctime form, as in "Nov  6 08:49:37 1994", names the month before the day.
    const int found = MatchName(p, kMonthNames, 12);
    if (found >= 0) {
      month = found;
      SkipToDigit(&p);
      const int32_t day = ReadNumber(&p);
      if (day > 0) monthDay = day;
    }
  }

  auto letterWithin3 = [](const char* q) {
    for (int i = 1; i <= 3 && q[i] != '\0'; ++i) {
      // ASCII letters lie above '@', digits and the usual separators below it, so "06 Nov" is told
      // from "11/06".
      if (q[i] > '@') return true;
    }
    return false;
  };
  if (month == kUnknown && SdkIsDigit(*p) && letterWithin3(p)) {
    monthDay = ReadNumber(&p);
    while (*p != '\0' && *p < '@') ++p;
    const int found = MatchName(p, kMonthNames, 12);
    if (found >= 0) {
      month = found;
      while (*p != '\0' && *p != ' ') ++p;
    }
  } else if (month == kUnknown && SdkIsDigit(*p)) {
    // Numeric form: month, one separator, day, one separator. Months are counted from 1.
    month = ReadNumber(&p) - 1;  // month 0 becomes unknown
    if (*p != '\0') ++p;
    monthDay = ReadNumber(&p);
    if (*p != '\0') ++p;
  }

  // A number whose next two characters hold no colon is the year; then the time follows.
  SkipToDigit(&p);
  // In "1994 08:49:37" the first number is the year; in "08:49:37 1994" the colon in third place
  // marks an hour, and the year is left for later.
  if (*p != '\0' && p[1] != ':' && (p[1] == '\0' || p[2] != ':')) {
    year = ReadNumber(&p);
    // Short years get a century: 49 becomes 2049 and 94 becomes 1994.
    if (year <= 999) year += year < 50 ? 2000 : 1900;
    SkipToDigit(&p);
  }
  // The limit of two digits also splits a time without colons: 084937 after the year gives 8, 49
  // and 37.
  hour = ReadNumber(&p, 2);
  if (*p == ':') ++p;
  minute = ReadNumber(&p, 2);
  if (*p == ':') ++p;
  second = ReadNumber(&p, 2);

  // Here the asctime year after the time is picked up; a number up to 999 is not taken for one.
  if (year == kUnknown) {
    SkipToDigit(&p);
    const int32_t number = ReadNumber(&p);
    if (number > 999) year = number;
  }

  // The record counts years from 1900, so 1994 is stored as 94.
  if (year > 1900) year -= 1900;
  if (monthDay == kUnknown || month == kUnknown || year == kUnknown || hour == kUnknown ||
      minute == kUnknown || second == kUnknown) {
    return 0;
  }
  SdkCalendar calendar{};
  calendar.second = second;
  calendar.minute = minute;
  calendar.hour = hour;
  calendar.monthDay = monthDay;
  calendar.month = month;
  calendar.year = year;
  return SdkCalendarToSecs(&calendar);
}
