#pragma once

#include <cstdint>

// ASCII case folding, the same in every locale: only a-z and A-Z change; every other byte,
// those above 127 included, stays as it is.
constexpr uint8_t AsciiToUpper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
constexpr uint8_t AsciiToLower(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}
constexpr char AsciiToUpper(char c) {
  return static_cast<char>(AsciiToUpper(static_cast<uint8_t>(c)));
}
constexpr char AsciiToLower(char c) {
  return static_cast<char>(AsciiToLower(static_cast<uint8_t>(c)));
}
