#include "host/debug_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/console_text.h"

void HostDebugOutput(const char* text) {
  // No allocation: this reports heap failures, and runs before the heap exists and after it
  // is gone. Long texts go out through a small buffer, under the stream's lock so that the
  // line stays whole.
  const char* at = text ? text : "";
  std::size_t length = std::strlen(at);
  if (length > 0 && at[length - 1] == '\n') --length;  // written below, once
  char chunk[256];
  flockfile(stderr);
  while (length > 0) {
    const std::size_t count = std::min(length, sizeof chunk);
    std::memcpy(chunk, at, count);
    ReplaceControlCharacters(chunk, count);
    // Only the text's own last newline ends the line; one at a chunk's end is inside it.
    if (chunk[count - 1] == '\n') chunk[count - 1] = '?';
    std::fwrite(chunk, 1, count, stderr);
    at += count;
    length -= count;
  }
  std::fputc('\n', stderr);
  funlockfile(stderr);
  std::fflush(stderr);
}
