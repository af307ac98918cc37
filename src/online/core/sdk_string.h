#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Bounded text helpers of the online library. Sizes count the terminator.

// Character helpers of the library's parsers and formatters.
constexpr char kSdkHexDigits[] = "0123456789abcdef";
inline bool SdkIsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A blank of the service's texts: a space or a control character (not the terminator).
inline bool SdkIsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }
// The first character of `p` that is not a blank.
inline const char* SdkSkipBlanks(const char* p) {
  while (SdkIsBlank(*p)) ++p;
  return p;
}
// Value of a hexadecimal digit in either case, or -1.
int32_t SdkHexValue(unsigned char c);

// Prints at most `size` bytes and always terminates. Returns the formatter's count, or -1
// when the text was cut.
int32_t SdkSnprintf(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t SdkVsnprintf(char* buffer, int32_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Differences of the first differing characters after folding A-Z to a-z.
int32_t SdkStrICmp(const char* a, const char* b);
int32_t SdkStrNICmp(const char* a, const char* b, int32_t n);
// First occurrence of `pattern` regardless of case; null when either is null or empty.
const char* SdkStrIStr(const char* text, const char* pattern);

char* SdkStrNCopy(char* destination, const char* source, int32_t size);
// Copies at most n characters (never more than size - 1); returns the number copied.
int32_t SdkStrSubCopy(char* destination, int32_t size, const char* source, int32_t n);
// Appends within size - 1 characters; returns the new length.
int32_t SdkStrCat(char* destination, int32_t size, const char* source);
int32_t SdkStrSubCat(char* destination, int32_t size, const char* source, int32_t n);
