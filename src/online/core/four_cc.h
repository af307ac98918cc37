#pragma once

#include <cstdint>

// A four-character code: four ASCII characters in one 32-bit integer, the first character in
// the most significant byte ('conn' is 0x636F6E6E). Codes are compared as integers.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// The code's four characters in reading order and a terminator, into `text` (5 bytes).
inline void FourCCToText(uint32_t code, char text[5]) {
  text[0] = static_cast<char>(code >> 24);
  text[1] = static_cast<char>(code >> 16);
  text[2] = static_cast<char>(code >> 8);
  text[3] = static_cast<char>(code);
  text[4] = '\0';
}
