#pragma once

// The one reader of decimal integers: the command line, the level names, the INI reader and
// the XML attribute readers all take their numbers through it. It reads like strtol in base
// 10 (leading white space, one sign, digits) but never past the given length or a zero
// byte, and its value cannot overflow: digits beyond kDecimalLimit hold it there.

#include <cstddef>
#include <cstdint>

// Far beyond every 32-bit value, so that each caller can tell its own range's overflow.
constexpr int64_t kDecimalLimit = INT64_C(1) << 40;

struct DecimalNumber {
  int64_t value = 0;    // within [-kDecimalLimit, kDecimalLimit]
  bool digits = false;  // at least one digit was read
  size_t length = 0;    // characters read (white space, sign and digits); 0 without digits

  bool FitsInt32() const { return value >= INT32_MIN && value <= INT32_MAX; }
  // The value held at the nearest end of the 32-bit range.
  int32_t ClampedInt32() const;
};

DecimalNumber ParseDecimal(const char* text, size_t maxLength = SIZE_MAX);
