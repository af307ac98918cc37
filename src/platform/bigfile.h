#pragma once

#include <cstdint>

// Bigfile archives: one file holding many, with a table of contents of names, offsets and sizes
// (big-endian) at its start. Every look-up takes the archive's bytes and their length, and
// reads nothing outside them.
//
// TODO(pending): the bigfile archives module adds the other look-ups (file count, trailer
// version, data by name or index, data lists, names by index).

constexpr uint32_t kBigfileTrailerLength = 8;

// 1, 2 or 3 by the first bytes (0xC0 0xFB; "BIGF"; "BIG" and a digit), 0 for none.
int32_t BIGFILE_kind(const uint8_t* archive, uint32_t length);
// The end of header and table of contents, 0 for no archive (or too few bytes to tell).
uint32_t BIGFILE_tocend(const uint8_t* archive, uint32_t length);
// The big-endian number of `width` bytes (1 to 4), 0 for other widths.
uint32_t BIGFILE_readbe(const uint8_t* bytes, int32_t width);
// Case-insensitive equality of two names, up to and including the terminating NUL.
bool BIGFILE_namecompare(const char* a, const char* b);
// With a name, the first entry of that name ignoring case; without one, entry number `index`.
// Returns the entry's name inside the table, or null; the outputs (each optional) receive the
// entry's data offset and size, 0 when nothing was found.
const char* BIGFILE_find(const uint8_t* archive, uint32_t length, const char* name, int32_t index,
                         uint32_t* outOffset, uint32_t* outSize);
