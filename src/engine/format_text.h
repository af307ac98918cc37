#pragma once

// printf-style formatting into per-thread scratch buffers of 1024 characters (at most 1023
// are kept). Each call overwrites the previous result of the same form.

const char* FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The wide form keeps the conventions of the game's wide texts: "%s" and "%c" take UTF-16
// arguments (const char16_t*, a char16_t unit), "%hs", "%S" and "%hc" narrow ones; numbers
// format as in printf. "%n" and unknown conversions are copied as text and take no argument.
const char16_t* FormatTextWide(const char16_t* format, ...);
