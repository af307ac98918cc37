#pragma once

// The operator's console: one line per event, with a level prefix. Only written when the
// server was started with "-logging" and not with "-tamberserver".

enum ServerLogLevel : int {
  kLogSystem = 1,
  kLogPlayer = 2,
  kLogAdmin = 3,
  kLogVote = 4,
  kLogWarning = 5,
  kLogError = 6,
};

class ServerLog {
 public:
  // Size of the formatted line, terminating zero included. A longer line is cut and still
  // ends with its newline.
  static constexpr int kLineBufferSize = 128;

  // Formats like printf. Texts from outside (names, map ids) must be arguments of "%s",
  // never the format. Control characters are replaced so that one call stays one line.
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

ServerLog& GetServerLog();
