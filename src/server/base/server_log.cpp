/*
 * Formats one event into a fixed stack buffer, replaces its control characters and writes it with
 * its level's prefix. Output depends on gCommandLine, so nothing appears until the command line
 * has turned logging on.
 */
#include "server/base/server_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/console_text.h"
#include "server/base/command_line.h"

namespace {

struct LevelOutput {
  const char* prefix;
  bool toStandardError;
};

// Errors alone go to standard error. An unknown level is still written, without a prefix.
LevelOutput OutputFor(int level) {
  switch (level) {
    case kLogSystem: return {"SYSTEM:\t", false};
    case kLogPlayer: return {"PLAYER:\t", false};
    case kLogAdmin: return {"ADMIN:\t", false};
    case kLogVote: return {"VOTE:\t", false};
    case kLogWarning: return {"WARNING:\t", false};
    case kLogError: return {"ERROR:\t", true};
    default: return {"", false};
  }
}

}  // namespace

void ServerLog::Log(int level, const char* format, ...) {
  // Both switches are read on every call; a suppressed call formats nothing.
  if (gCommandLine.tamberServer || !gCommandLine.logging) return;

  char line[kLineBufferSize];
  va_list args;
  va_start(args, format);
  int wanted = 0;
  if (format != nullptr) {
    wanted = std::vsnprintf(line, sizeof line, format, args);
  } else {
    line[0] = '\0';
  }
  va_end(args);
  if (wanted < 0) return;

  std::size_t length = static_cast<std::size_t>(wanted);
  // vsnprintf returns the length it wanted, so 128 or more means a cut. The buffer then holds 127
  // characters, and the last one, at index 126, gives way to the newline.
  if (length >= sizeof line) {
    length = sizeof line - 1;
    bool endsWithNewline = format && std::strlen(format) > 0 && format[std::strlen(format) - 1] == '\n';
    if (endsWithNewline) line[length - 1] = '\n';
  }
  // Done after formatting, so that characters brought in by the arguments are covered too.
  ReplaceControlCharacters(line, length);

  LevelOutput out = OutputFor(level);
  std::FILE* stream = out.toStandardError ? stderr : stdout;
  std::fprintf(stream, "%s%s", out.prefix, line);
  std::fflush(stream);
}

ServerLog& GetServerLog() {
  static ServerLog log;
  return log;
}
