#pragma once

#include <cstddef>
#include <cstdint>

// UTF-8 as the server meets it in names: most are UTF-8, some carry single bytes of another
// encoding (mostly Latin-1), which are kept as they are.

// Length of the well-formed UTF-8 sequence of two to four bytes at `text` (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none there (also for a plain ASCII byte);
// its code point in `codePoint`. Stops at a terminator.
int Utf8SequenceLength(const unsigned char* text, uint32_t* codePoint);

// How many bytes of `text` to keep so that at most `maxBytes` remain and no UTF-8 character is
// split: a cut that would fall inside a well-formed sequence moves back to its start. Bytes of
// another encoding are cut where the limit falls.
size_t Utf8CutLength(const char* text, size_t maxBytes);
