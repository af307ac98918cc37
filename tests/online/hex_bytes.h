/*
 * Pairs up hex digits, the first one high, and writes bytes back as lowercase digits, so that
 * tests can keep binary vectors as strings.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hexadecimal text to bytes and back, for known-answer vectors. Blanks are ignored.
inline std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      // Any other character is skipped, even between the two digits of one byte.
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      // The digits 4 and f give 4 << 4 | 15 = 79; a last digit without a partner adds no byte.
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string HexText(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t n = 0; n < count; ++n) {
    out += kDigits[bytes[n] >> 4];
    out += kDigits[bytes[n] & 15];
  }
  return out;
}

inline std::string HexText(const std::vector<uint8_t>& bytes) {
  return HexText(bytes.data(), bytes.size());
}
