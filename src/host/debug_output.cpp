#include "host/debug_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/console_text.h"

void HostDebugOutput(const char* text) {
  std::string line = text ? text : "";
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  ReplaceControlCharacters(line.data(), line.size());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
