#pragma once

#include <cstdint>

// LobbyStringHash, the library's text hash, is declared here too.
#include "online/core/lobby_string_hash.h"  // IWYU pragma: export

// Base64 with the RFC 4648 alphabet, "=" padding and no line breaks. Both directions take
// the output's capacity and refuse, writing nothing of use, what does not fit.

// Characters that Base64Encode writes for `length` bytes, without the terminator.
constexpr int32_t Base64EncodedLength(int32_t length) { return (length + 2) / 3 * 4; }

// 4 characters per 3 bytes; a final byte gives 2 characters and "==", two bytes 3 and "=".
// The output is terminated, so it needs Base64EncodedLength(length) + 1 bytes. The number
// of characters written, or -1 (output empty when it has room for a terminator) when the
// length is negative, the data is null with a length, or the output is too small.
int32_t Base64Encode(int32_t length, const void* data, char* out, int32_t outSize);

// Decodes `length` characters. Refused (false) when the length is not a multiple of 4, a
// character is outside the alphabet, "=" stands anywhere but as the fourth character of the
// last group or as its third and fourth, or the bytes do not fit in `outSize`. The number
// of bytes written goes to `decoded` when given (0 on failure).
bool Base64Decode(int32_t length, const char* text, void* out, int32_t outSize,
                  int32_t* decoded = nullptr);
