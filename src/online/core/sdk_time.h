#pragma once

#include <cstdint>

// UTC calendar and seconds of the online library. Seconds count from 1970-01-01 00:00:00 UTC
// as unsigned 32-bit values, so the last representable second is 2106-02-07 06:28:15.

struct SdkCalendar {
  int32_t second;     // 0-59
  int32_t minute;     // 0-59
  int32_t hour;       // 0-23
  int32_t monthDay;   // 1-31
  int32_t month;      // 0-11
  int32_t year;       // years since 1900
  int32_t weekDay;    // never computed here
  int32_t yearDay;    // 0-365
  int32_t daylight;   // always written 0
};

uint32_t SdkTime();
// Local time minus UTC in seconds (positive east of Greenwich), worked out once.
int32_t SdkTimeZone();
SdkCalendar* SdkSecsToCalendar(SdkCalendar* calendar, uint32_t seconds);
// 0 when no second maps to the record.
uint32_t SdkCalendarToSecs(const SdkCalendar* calendar);
// Reads the RFC 1123 and asctime forms of an HTTP date; 0 when the text is no valid date.
uint32_t SdkParseHttpDate(const char* text);
