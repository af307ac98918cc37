#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "online/services/tag_field.h"

// Sets the process-wide divider for one test and restores the newline afterwards.
class DividerScope {
 public:
  explicit DividerScope(char divider) { TagFieldDivider(divider); }
  ~DividerScope() { TagFieldDivider('\n'); }
  DividerScope(const DividerScope&) = delete;
  DividerScope& operator=(const DividerScope&) = delete;
};

// Four-character code from its text, first character most significant.
constexpr uint32_t Code(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

// A value's text as the string reader gives it; "<absent>" for a null value.
inline std::string ReadString(const char* value) {
  if (value == nullptr) return "<absent>";
  const int length = TagFieldGetString(value, nullptr, 0, nullptr);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  TagFieldGetString(value, text.data(), length + 1, nullptr);
  text.resize(static_cast<size_t>(length));
  return text;
}
