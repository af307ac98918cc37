/*
 * Masks control bytes in place, the length unchanged.
 */
#include "host/console_text.h"

void ReplaceControlCharacters(char* text, std::size_t length) {
  if (length == 0) return;
  std::size_t end = (text[length - 1] == '\n') ? length - 1 : length;
  for (std::size_t i = 0; i < end; ++i) {
    // As signed values, bytes from 0x80 up would pass for control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) text[i] = '?';
  }
}
