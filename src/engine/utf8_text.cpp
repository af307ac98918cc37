/*
 * Recognises multi-byte UTF-8 sequences strictly and uses that to shorten a text without splitting
 * a character.
 */
#include "engine/utf8_text.h"

#include <cstring>

namespace {

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int Utf8SequenceLength(const unsigned char* text, uint32_t* codePoint) {
  const unsigned char lead = text[0];
  int length;
  uint32_t value;
  uint32_t lowest;
  // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (!IsUtf8Continuation(text[i])) return 0;  // also stops at the terminator
    value = (value << 6) | (text[i] & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives the surrogate
  // D800.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (codePoint != nullptr) *codePoint = value;
  return length;
}

// Example: 61 C3 A9 with maxBytes 2 would cut before A9; the lead is at 1 and its sequence ends at
// 3, so 1 byte is kept.
size_t Utf8CutLength(const char* text, size_t maxBytes) {
  if (text == nullptr) return 0;
  const size_t length = strnlen(text, maxBytes + 1);
  if (length <= maxBytes) return length;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // The first byte that would go: only a continuation byte can be the middle of a character.
  if (!IsUtf8Continuation(bytes[maxBytes])) return maxBytes;
  size_t start = maxBytes;
  while (start > 0 && maxBytes - start < 3 && IsUtf8Continuation(bytes[start - 1])) --start;
  if (start == 0) return maxBytes;
  const size_t lead = start - 1;
  const int sequence = Utf8SequenceLength(bytes + lead, nullptr);
  // The end test matters for a stray continuation byte after a whole character: C3 A9 A9 with
  // maxBytes 2 keeps both bytes.
  return sequence > 0 && lead + static_cast<size_t>(sequence) > maxBytes ? lead : maxBytes;
}
