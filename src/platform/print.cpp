#include "platform/print.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

// TODO(pending): the alert channel and the exit callbacks. Until then a fatal error prints
// its message and ends the process with the failure code.
void PRINT_raise(const char* format, ...) {
  char message[512] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  std::fprintf(stderr, "ERROR: %s", message);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}
