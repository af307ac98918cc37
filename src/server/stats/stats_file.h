#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/session/session_manager.h"
#include "platform/safe_file_writer.h"

class ScoreCounters;

constexpr const char* kStatsFileName = "stats.xml";

// The buffered writer of "stats.xml". Lines gather in an 8192-byte buffer that goes out at
// the file position when the next line would not fit, and at the end. The bytes go through
// the platform's safe file writer, so that a failed write or a crash keeps the old file.
class StatsFileWriter {
 public:
  static constexpr uint32_t kBufferSize = 8192;
  static constexpr int kLineSize = 512;  // every line of the file is far shorter

  // Writes `size` bytes at `position` of the open file; false on failure (errno set).
  using WriteAt = bool (*)(int fd, uint64_t position, const char* data, size_t size);

  StatsFileWriter() = default;
  StatsFileWriter(const StatsFileWriter&) = delete;
  StatsFileWriter& operator=(const StatsFileWriter&) = delete;
  ~StatsFileWriter() { Abandon(); }

  // Makes the temporary file for `path`; false (Error() set) when it cannot be made.
  bool Open(const char* path);
  // A line longer than kLineSize - 1 is cut.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the buffered bytes at the file position and advances it; the buffer is empty
  // afterwards. False once any write has failed.
  bool Flush();
  // Flushes, syncs and closes the file and renames it over the target. On any failure the
  // temporary file is removed, the target is left as it was, and the error is kept.
  bool Commit();
  // Closes and removes the temporary file, if one is open.
  void Abandon();

  bool IsOpen() const { return file_.IsOpen(); }
  uint32_t Position() const { return position_; }
  uint32_t Buffered() const { return buffered_; }
  // errno of the first failure.
  int Error() const { return file_.Error(); }
  // Tests replace the write to make it fail.
  void SetWriteAt(WriteAt writeAt) { writeAt_ = writeAt; }

 private:
  static bool WriteAtPosition(int fd, uint64_t position, const char* data, size_t size);

  SafeFileWriter file_;
  uint32_t position_ = 0;
  uint32_t buffered_ = 0;
  WriteAt writeAt_ = WriteAtPosition;
  char buffer_[kBufferSize] = {};
};

// The start-up's writer (SYSTEM pool); null before CreateStatsFileWriter and after
// DeleteStatsFileWriter. Creating it removes what a crash left of earlier writes of
// "stats.xml".
void CreateStatsFileWriter();
void DeleteStatsFileWriter();
StatsFileWriter* GetStatsFileWriter();

// What the game network's lost connections ask of the statistics: the player's report
// queued, his counters released and the file rewritten (through the start-up's writer; none
// without it). The composition root installs them at start-up and takes them back at
// shutdown.
SessionManager::LostConnectionHooks StatsFileLostConnectionHooks();

// A player's name as element text: markup characters as entities, bytes that are not UTF-8
// as character references of their value, control characters (and the two non-characters
// U+FFFE and U+FFFF) as '?', so that any name gives a well-formed document and one line.
std::string EscapeStatsName(const char* name);

// Rewrites the file at `path` with the players given (null entries are skipped), in order:
// name, kills, deaths and score (kills minus deaths). False when it was not written: a
// WARNING is logged and an old file stays as it was.
bool WriteStatsXml(StatsFileWriter& writer, const char* path,
                   const ScoreCounters* const* players, int count);
// "stats.xml" in the working directory, with every player of the score counter table in
// index order, through the start-up's writer.
bool WriteStatsXml();
