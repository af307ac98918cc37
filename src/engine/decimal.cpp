/*
 * Reads a decimal integer in one pass over white space, sign and digits, saturating its magnitude
 * so that ClampedInt32 can narrow it later.
 */
#include "engine/decimal.h"

#include <cctype>

int32_t DecimalNumber::ClampedInt32() const {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

DecimalNumber ParseDecimal(const char* text, size_t maxLength) {
  DecimalNumber number;
  if (text == nullptr) return number;
  size_t at = 0;
  while (at < maxLength && text[at] != '\0' && std::isspace(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  bool negative = false;
  if (at < maxLength && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t magnitude = 0;
  for (; at < maxLength && text[at] >= '0' && text[at] <= '9'; ++at) {
    number.digits = true;
    // Growth stops at the limit, so the magnitude stays below ten times kDecimalLimit and fits 64
    // bits. Further digits are still consumed and counted in `length`.
    if (magnitude < kDecimalLimit) magnitude = magnitude * 10 + (text[at] - '0');
  }
  if (!number.digits) return number;
  if (magnitude > kDecimalLimit) magnitude = kDecimalLimit;
  number.value = negative ? -magnitude : magnitude;
  number.length = at;
  return number;
}
