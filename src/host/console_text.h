#pragma once

#include <cstddef>

// Console lines must stay one line each, whatever a player or operator typed into a name.
// Replaces every control character of text[0..length) with '?', except a final newline.
void ReplaceControlCharacters(char* text, std::size_t length);
