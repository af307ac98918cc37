/*
 * Converts text between UTF-8 and UTF-16 one unit at a time, with no state between calls. A null
 * source is treated as empty, and output that does not fit is cut at a whole unit. Surrogates pass
 * through as ordinary units, three bytes each, so a pair written by one function is restored by
 * the other.
 */
#include "engine/utf_convert.h"

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 0;
}

}  // namespace

uint32_t Utf8ToUtf16(const char* source, char16_t* destination, uint32_t limit) {
  if (destination == nullptr || limit == 0) return 0;
  uint32_t written = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(source != nullptr ? source : "");
  while (*p != 0 && written + 1 < limit) {
    const int length = SequenceLength(*p);
    if (length == 0) break;
    uint32_t unit = (length == 1) ? *p : (length == 2) ? (*p & 0x1Fu) : (*p & 0x0Fu);
    bool cutShort = false;
    for (int k = 1; k < length; ++k) {
      // The terminator ends the input even inside a sequence.
      if (p[k] == 0) {
        cutShort = true;
        break;
      }
      // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC. Three bytes
      // carry at most 16 bits, so the result fits one unit.
      unit = (unit << 6) | (p[k] & 0x3Fu);
    }
    if (cutShort) break;
    destination[written++] = static_cast<char16_t>(unit);
    p += length;
  }
  destination[written] = u'\0';
  return written;
}

uint32_t Utf16ToUtf8(const char16_t* source, char* destination, uint32_t limit) {
  if (destination == nullptr || limit == 0) return 0;
  uint32_t written = 0;
  for (const char16_t* p = source != nullptr ? source : u""; *p != u'\0'; ++p) {
    const uint32_t unit = *p;
    const uint32_t length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    // The extra 1 reserves the terminator: a three-byte unit fits a limit of 4 but not 3.
    if (written + length + 1 > limit) break;
    if (length == 1) {
      destination[written++] = static_cast<char>(unit);
    } else if (length == 2) {
      // For example, 0xE9 becomes C3 A9.
      destination[written++] = static_cast<char>(0xC0 | (unit >> 6));
      destination[written++] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      destination[written++] = static_cast<char>(0xE0 | (unit >> 12));
      destination[written++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      destination[written++] = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  destination[written] = '\0';
  return written;
}
