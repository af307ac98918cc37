/*
 * Formats, compares, searches and copies C strings within given buffer sizes. SdkSnprintf hands
 * its arguments to SdkVsnprintf, and the appends measure the text already there and pass the room
 * left to SdkStrSubCopy. The compares fold ASCII letters by hand, while the search folds through
 * the C library and so follows its locale.
 */
#include "online/core/sdk_string.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A-Z fold to a-z; bytes above 127 stay negative, so that they order before ASCII.
int FoldAsciiLowerSigned(char c) {
  const auto value = static_cast<signed char>(c);
  return (value >= 'A' && value <= 'Z') ? value + ('a' - 'A') : value;
}

// tolower accepts EOF and unsigned char values, so a negative char has to be converted first.
int RuntimeLower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

int32_t SdkVsnprintf(char* buffer, int32_t size, const char* format, va_list args) {
  if (buffer == nullptr || size < 1) {
    // The measuring run reads a copy, which leaves the caller's args unread. With no room even for
    // a terminator, only an empty result counts as uncut.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return needed == 0 ? 0 : -1;
  }
  buffer[0] = '\0';
  const int count = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  buffer[size - 1] = '\0';
  // vsnprintf returns the length of the full text: with size 8, a count of 7 fits and a count of 8
  // lost its last character.
  return (count < 0 || count >= size) ? -1 : count;
}

int32_t SdkSnprintf(char* buffer, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = SdkVsnprintf(buffer, size, format, args);
  va_end(args);
  return count;
}

int32_t SdkStrNICmp(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int difference = FoldAsciiLowerSigned(a[i]) - FoldAsciiLowerSigned(b[i]);
    // With no difference, a zero in a means that b ends here too; if just one text ends, the
    // difference stops the loop.
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

int32_t SdkStrICmp(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    const int difference = FoldAsciiLowerSigned(a[i]) - FoldAsciiLowerSigned(b[i]);
    if (difference != 0 || a[i] == '\0') return difference;
  }
}

const char* SdkStrIStr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return nullptr;
  for (; *text != '\0'; ++text) {
    size_t i = 0;
    while (pattern[i] != '\0' && RuntimeLower(text[i]) == RuntimeLower(pattern[i])) ++i;
    if (pattern[i] == '\0') return text;
  }
  return nullptr;
}

char* SdkStrNCopy(char* destination, const char* source, int32_t size) {
  if (size < 1) return destination;
  std::strncpy(destination, source, static_cast<size_t>(size));
  // strncpy writes no terminator when the source fills the whole size.
  destination[size - 1] = '\0';
  return destination;
}

int32_t SdkStrSubCopy(char* destination, int32_t size, const char* source, int32_t n) {
  if (size < 1) return 0;
  int32_t copied = 0;
  while (copied < n && copied < size - 1 && source[copied] != '\0') {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = '\0';
  return copied;
}

int32_t SdkStrSubCat(char* destination, int32_t size, const char* source, int32_t n) {
  if (size < 1) return 0;
  const auto length = static_cast<int32_t>(strnlen(destination, static_cast<size_t>(size)));
  if (length >= size) {  // not terminated inside its buffer: the last byte ends it
    destination[size - 1] = '\0';
    return size - 1;
  }
  // With size 8 and "abcde" in place, 3 bytes are left: at most 2 characters are added, and the
  // result is at most 7.
  return length + SdkStrSubCopy(destination + length, size - length, source, n);
}

int32_t SdkStrCat(char* destination, int32_t size, const char* source) {
  // Passing size as the character limit leaves the room in the buffer as the real bound, since at
  // most size - 1 characters fit.
  return SdkStrSubCat(destination, size, source, size);
}

int32_t SdkHexValue(unsigned char c) {
  if (SdkIsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
