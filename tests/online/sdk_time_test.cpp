/*
 * Checks the conversions between seconds since 1970, calendar fields and HTTP dates, and the
 * reading of the current time. Results are compared with independent sources: gmtime for the
 * calendar and Python's date writers for the parser. Seconds are unsigned 32-bit, so the range
 * ends on 7 February 2106, and 0 doubles as the answer for a date that is refused.
 */
#include "online/core/sdk_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "support/online_test_support.h"

namespace {

// Takes the year and month as people write them and stores them as struct tm does, from 1900 and
// from 0. Nothing is checked, so impossible dates pass through to the code under test: month 13
// becomes 12, one past December.
SdkCalendar Calendar(int year, int month, int day, int hour, int minute, int second) {
  SdkCalendar calendar{};
  calendar.year = year - 1900;
  calendar.month = month - 1;
  calendar.monthDay = day;
  calendar.hour = hour;
  calendar.minute = minute;
  calendar.second = second;
  return calendar;
}

// The C library's gmtime is the independent oracle for the calendar.
TEST(SdkSecsToCalendar, AgreesWithGmtimeOverTheWholeRange) {
  // Both sides of the points where a calendar goes wrong: the first day's end, 29 February 2000
  // (951782400) and the day after, 29 February 2004, the turn of 2100, and the last second of 28
  // February 2100 (4107542399), a year without a leap day.
  std::vector<uint32_t> samples = {0,          1,          86399,      86400,      951782399,
                                   951782400,  951868800,  1078012800, 4102444799u, 4102444800u,
                                   4107542399u, 4294967295u};
  // The fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; ++i) samples.push_back(static_cast<uint32_t>(random()));
  for (uint32_t seconds : samples) {
    SdkCalendar calendar{};
    calendar.weekDay = 77;  // never computed: left as it was
    SdkSecsToCalendar(&calendar, seconds);
    const time_t t = static_cast<time_t>(seconds);
    tm expected{};
    gmtime_r(&t, &expected);
    ASSERT_EQ(calendar.year, expected.tm_year) << seconds;
    ASSERT_EQ(calendar.month, expected.tm_mon) << seconds;
    ASSERT_EQ(calendar.monthDay, expected.tm_mday) << seconds;
    ASSERT_EQ(calendar.hour, expected.tm_hour) << seconds;
    ASSERT_EQ(calendar.minute, expected.tm_min) << seconds;
    ASSERT_EQ(calendar.second, expected.tm_sec) << seconds;
    ASSERT_EQ(calendar.yearDay, expected.tm_yday) << seconds;
    ASSERT_EQ(calendar.weekDay, 77);
    ASSERT_EQ(calendar.daylight, 0);
    // The way back accepts a weekDay of 77, so that field has no say in the result. Second 0
    // passes too, as the value for the epoch and for a refusal is the same.
    ASSERT_EQ(SdkCalendarToSecs(&calendar), seconds);
  }
}

TEST(SdkCalendarToSecs, MapsTheEndsOfTheRangeAndRefusesImpossibleDates) {
  struct Case {
    SdkCalendar calendar;
    uint32_t seconds;
  };
  // The second case is 2^32 - 1 and the third one second later, where a result that wrapped would
  // also be 0. Hour 24 and day 0 are refused rather than carried into the neighbouring day.
  const Case cases[] = {
      {Calendar(1970, 1, 1, 0, 0, 0), 0},  // indistinguishable from failure
      {Calendar(2106, 2, 7, 6, 28, 15), 4294967295u},
      {Calendar(2106, 2, 7, 6, 28, 16), 0},  // past the range
      {Calendar(1969, 12, 31, 23, 59, 59), 0},
      {Calendar(2023, 2, 29, 12, 0, 0), 0},  // a common year
      {Calendar(2024, 2, 29, 12, 0, 0), 1709208000},
      {Calendar(2000, 2, 29, 0, 0, 0), 951782400},
      {Calendar(2100, 2, 29, 0, 0, 0), 0},  // divisible by 100, not by 400
      {Calendar(2024, 1, 1, 24, 0, 0), 0},
      {Calendar(2024, 13, 1, 0, 0, 0), 0},
      {Calendar(2024, 1, 0, 0, 0, 0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SdkCalendarToSecs(&c.calendar), c.seconds)
        << c.calendar.year + 1900 << "-" << c.calendar.month + 1 << "-" << c.calendar.monthDay;
  }
}

TEST(SdkParseHttpDate, ReadsTheRfc7231Examples) {
  const uint32_t expected = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(SdkParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(SdkParseHttpDate("Sun Nov  6 08:49:37 1994"), expected);
  // The obsolete RFC 850 form hides its two-digit year inside the date word.
  EXPECT_EQ(SdkParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 0u);
}

TEST(SdkParseHttpDate, EdgeCases) {
  struct Case {
    const char* text;
    uint32_t seconds;
  };
  // The weekday is skipped, not compared with the date: 6 November 2049 is a Saturday, yet the
  // text with "Sun" is read. In the form with slashes the month comes first.
  const Case cases[] = {
      {"  \t Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  // leading blanks
      {"06 Nov 1994 08:49:37 GMT", 784111777},            // no weekday
      {"Sun, 06 Nov 49 08:49:37 GMT", 2519801377u},       // 49 is 2049
      {"Sun, 06 Nov 50 08:49:37 GMT", 0},                 // 50 is 1950, before the range
      {"Sun, 06 Nov 08:49:37 GMT", 0},                    // no year
      {"Sun, 06 Nov 1994", 0},                            // no time
      {"Sun, 31 Feb 1994 08:49:37 GMT", 0},               // no such day
      {"Sun, 06 Xyz 1994 08:49:37 GMT", 0},
      {"11/06/1994 08:49:37", 784111777},                 // numeric month and day
      {"", 0},
      {"garbage", 0},
      {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
      {"Sun, 07 Feb 2106 06:28:15 GMT", 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(SdkParseHttpDate(c.text), c.seconds) << c.text;
  EXPECT_EQ(SdkParseHttpDate(nullptr), 0u);
}

// Dates written by Python's email.utils (RFC 1123 form) and time.asctime, read back.
TEST(SdkParseHttpDate, ReadsWhatPythonWrites) {
  // Times start at 1, because 0 could not be told from a refusal. Each of the 300 is printed in
  // two forms, which makes the 600 lines counted below, and the seed keeps them the same on each
  // run.
  const char* script =
      "import email.utils, random, time\n"
      "r = random.Random(7)\n"
      "for _ in range(300):\n"
      "    t = r.randrange(1, 2**32)\n"
      "    print(t, email.utils.formatdate(t, usegmt=True), sep='|')\n"
      "    print(t, time.asctime(time.gmtime(t)), sep='|')\n";
  online_test::PeerProcess python({"/usr/bin/python3", "-c", script});
  int read = 0;
  // An empty line ends the loop, so output that stops early fails no check in here; the count
  // after the loop catches it.
  for (std::string line = python.ReadLine(60); !line.empty(); line = python.ReadLine(60)) {
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const uint32_t seconds = static_cast<uint32_t>(std::stoul(line.substr(0, bar)));
    // The text after the bar runs to the end of the line, so it can be passed on in place.
    EXPECT_EQ(SdkParseHttpDate(line.c_str() + bar + 1), seconds) << line;
    ++read;
  }
  EXPECT_EQ(read, 600);
  EXPECT_EQ(python.Finish(), 0);
}

TEST(SdkTime, ComesFromTheClock) {
  online_test::ManualClock clock(0);
  clock.clock().SetUtcSeconds(1'234'567'890);
  EXPECT_EQ(SdkTime(), 1'234'567'890u);
  // The value depends on the machine's settings, so the test checks only what holds wherever it
  // runs: a second call agrees, and the value is a multiple of 60.
  const int32_t zone = SdkTimeZone();
  EXPECT_EQ(SdkTimeZone(), zone) << "worked out once";
  EXPECT_EQ(zone % 60, 0);
}

}  // namespace
