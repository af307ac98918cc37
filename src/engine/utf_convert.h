#pragma once

#include <cstdint>

// Conversions between UTF-8 and UTF-16 for texts shown to players. Each sequence of 1 to 3
// UTF-8 bytes is one UTF-16 unit; surrogate pairs are not combined. Both write a terminator
// (nothing at all for a limit of 0) and answer the count written before it.

// Stops at the NUL, at an invalid lead byte (128 or more and neither 110xxxxx nor 1110xxxx), at
// a sequence cut short by the NUL, or before a unit that would leave no room for the terminator
// within `limit` characters. Continuation bytes are not validated.
uint32_t Utf8ToUtf16(const char* source, char16_t* destination, uint32_t limit);

// Units below 0x80 give one byte, below 0x800 two, others three; stops before a unit that would
// not fit with the terminator within `limit` bytes.
uint32_t Utf16ToUtf8(const char16_t* source, char* destination, uint32_t limit);
