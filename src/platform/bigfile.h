#pragma once

#include <cstdint>
#include <string>

// Bigfile archives: one file holding many, with a table of contents of names, offsets and sizes
// (big-endian) at its start. Every look-up takes the archive's bytes and their length, and
// reads nothing outside them.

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

// Whether the archive's table of contents holds up as a whole, so that a mount can refuse a
// damaged one at once: a known kind, a table end inside the archive and not before the first
// entry, every name terminated inside the table (a cut name would end every scan there and
// hide the entries after it), and every entry's data inside the archive. False, with the
// fault in `why` (optional), otherwise.
bool BIGFILE_checktable(const uint8_t* archive, uint32_t length, std::string* why);

// The number of entries the header gives (not checked against the table).
uint32_t BIGFILE_filecount(const uint8_t* archive, uint32_t length);
// The trailer's number (0 to 999), 0 without a trailer.
int32_t BIGFILE_trailerversion(const uint8_t* archive, uint32_t length);
// The data offset of the named entry, 0 when none has that name.
uint32_t BIGFILE_offsetof(const uint8_t* archive, uint32_t length, const char* name);
// The entry's data inside the archive, or null when there is no such entry or its offset and
// size do not lie inside the archive's bytes. `outSize` (optional) receives the size.
const uint8_t* BIGFILE_databyname(const uint8_t* archive, uint32_t length, const char* name,
                                  uint32_t* outSize = nullptr);
const uint8_t* BIGFILE_databyindex(const uint8_t* archive, uint32_t length, int32_t index,
                                   uint32_t* outSize = nullptr);
// `names` is one text of names separated by commas; out[i] (for i below outCount) receives the
// data of name i, or null. Returns the number of names in the text. The text is not written.
uint32_t BIGFILE_datalist(const uint8_t* archive, uint32_t length, const char* names,
                          const uint8_t** out, uint32_t outCount);
// Copies entry number `index`'s name into the buffer of `bufferSize` bytes and returns it; null
// and an empty buffer when there is no such entry or the name does not fit.
char* BIGFILE_namebyindex(const uint8_t* archive, uint32_t length, int32_t index, char* buffer,
                          uint32_t bufferSize);
// The big-endian number of `width` bytes (1 to 8), 0 for other widths.
uint64_t BIGFILE_readbe64(const uint8_t* bytes, int32_t width);
