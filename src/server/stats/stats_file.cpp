/*
 * Writes the players' names, kills, deaths and scores to the stats XML file through a buffered
 * writer. Open starts a file, Printf collects text and flushes when the buffer is full, and Commit
 * writes the rest and finishes the file. A write error stays in the file object, so WriteStatsXml
 * checks only Open and Commit. The writer must be created first, and the lost-connection hooks
 * link the report queue, the counter table and this file to the session manager.
 */
#include "server/stats/stats_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/utf8_text.h"
#include "net/session/session_manager.h"
#include "server/base/server_log.h"
#include "server/stats/score_counters.h"
#include "server/stats/score_report_tags.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

StatsFileWriter* gStatsFileWriter = nullptr;

void WarnCannotOpen() {
  GetServerLog().Log(kLogWarning, "Cannot open stats xml file for writing.\n");
}

void WarnNotWritten(int error) {
  GetServerLog().Log(kLogWarning, "Cannot write stats xml file: %s\n", std::strerror(error));
}

// Takes in the ASCII controls, DELETE and the range 0x80 to 0x9F, and also 0xFFFE and 0xFFFF,
// which XML does not allow.
bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0xFFFE ||
         codePoint == 0xFFFF;
}

}  // namespace

// An implementation has to leave the reason for a failure in errno, because Flush stores it as the
// file's error.
bool StatsFileWriter::WriteAtPosition(int fd, uint64_t position, const char* data,
                                      size_t size) {
  return WriteFullyAt(fd, position, data, size);
}

bool StatsFileWriter::Open(const char* path) {
  // Both values start again from 0 so that one writer can serve file after file.
  position_ = 0;
  buffered_ = 0;
  return file_.Open(path);
}

void StatsFileWriter::Printf(const char* format, ...) {
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  // The function vsnprintf returns the length the whole text would need, so for a longer line only
  // the kLineSize - 1 characters really present are counted.
  const uint32_t length =
      static_cast<uint32_t>(formatted < kLineSize ? formatted : kLineSize - 1);
  // The copy below is not checked again, so kBufferSize must be at least kLineSize - 1.
  if (buffered_ + length > kBufferSize) Flush();
  std::memcpy(buffer_ + buffered_, line, length);
  buffered_ += length;
}

bool StatsFileWriter::Flush() {
  // After the first error nothing more is written, which keeps that error as the one reported.
  if (buffered_ > 0 && file_.Error() == 0) {
    if (!file_.IsOpen()) {
      file_.Fail(EBADF);
    } else if (!writeAt_(file_.Descriptor(), position_, buffer_, buffered_)) {
      file_.Fail(errno);
    } else {
      position_ += buffered_;
    }
  }
  // The buffer is emptied even after an error, so Printf has room again and callers may go on
  // printing until Commit.
  buffered_ = 0;
  return file_.Error() == 0;
}

bool StatsFileWriter::Commit() {
  if (!file_.IsOpen()) {
    file_.Fail(EBADF);
    return false;
  }
  Flush();
  return file_.Commit();
}

void StatsFileWriter::Abandon() {
  file_.Abandon();
  buffered_ = 0;
}

// Makes a name fit for XML text: markup characters become entities, controls become question
// marks, valid UTF-8 is copied, and other bytes become numeric references. Null gives an empty
// string.
std::string EscapeStatsName(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  while (*text != 0) {
    const unsigned char c = *text;
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += IsControl(c) ? '?' : static_cast<char>(c); break;
      }
      ++text;
      continue;
    }
    uint32_t codePoint = 0;
    const int length = Utf8SequenceLength(text, &codePoint);
    if (length > 0) {
      if (IsControl(codePoint)) {
        out += '?';
      } else {
        out.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      }
      // The whole sequence is skipped at once, as its later bytes would otherwise be taken for
      // stray ones.
      text += length;
      continue;
    }
    // A byte of another encoding: most likely Latin-1, whose byte is its code point.
    if (IsControl(c)) {
      out += '?';
    } else {
      // A lone byte 0xE9 becomes "&#xE9;", which is 6 characters and a terminator and so fits into
      // 8.
      char reference[8];
      std::snprintf(reference, sizeof reference, "&#x%02X;", c);
      out += reference;
    }
    ++text;
  }
  return out;
}

bool WriteStatsXml(StatsFileWriter& writer, const char* path,
                   const ScoreCounters* const* players, int count) {
  if (!writer.Open(path)) {
    WarnCannotOpen();
    return false;
  }
  writer.Printf(
      "<stats xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"stats.xsd\">\n");
  for (int i = 0; i < count; ++i) {
    const ScoreCounters* player = players[i];
    // Gaps are allowed, so a caller can pass the whole table with null for each unused index.
    if (player == nullptr) continue;
    const int kills = player->Event(ScoreCounters::kKill);
    const int deaths = player->Event(ScoreCounters::kDeath);
    writer.Printf("\t<player>\n");
    writer.Printf("\t\t<name>%s</name>\n", EscapeStatsName(player->Name()).c_str());
    writer.Printf("\t\t<kills>%d</kills>\n", kills);
    writer.Printf("\t\t<deaths>%d</deaths>\n", deaths);
    // The subtraction is done in int, so 3 kills and 5 deaths give -2 and do not wrap like the
    // 16-bit counters.
    writer.Printf("\t\t<score>%d</score>\n", kills - deaths);
    writer.Printf("\t</player>\n");
  }
  writer.Printf("</stats>\n");
  if (!writer.Commit()) {
    WarnNotWritten(writer.Error());
    return false;
  }
  return true;
}

bool WriteStatsXml() {
  if (gStatsFileWriter == nullptr) return false;
  const ScoreCounterTable& table = GetScoreCounterTable();
  const ScoreCounters* players[ScoreCounterTable::kPlayers];
  for (int i = 0; i < ScoreCounterTable::kPlayers; ++i) players[i] = table.Find(i);
  return WriteStatsXml(*gStatsFileWriter, kStatsFileName, players, ScoreCounterTable::kPlayers);
}

namespace {

// The hooks return nothing, so these wrappers drop the results; a failed write has already been
// logged by then.
void QueueLostPlayersReport(int32_t playerIndex) { QueueScoreReportOfPlayer(playerIndex); }
void ReleaseLostPlayersCounters(int32_t playerIndex) {
  GetScoreCounterTable().Release(playerIndex);
}
void RewriteStatsFile() { WriteStatsXml(); }

}  // namespace

void CreateStatsFileWriter() {
  if (gStatsFileWriter == nullptr) {
    // Leftovers are cleared before the writer exists, so no temporary file of its own can be among
    // them.
    RemoveStrayTemporaryFiles(kStatsFileName);
    gStatsFileWriter = CreateInPool<StatsFileWriter>(kPoolSystem, "StatsFileWriter");
  }
}

void DeleteStatsFileWriter() { DestroyInPool(kPoolSystem, gStatsFileWriter); }

// For one player, queueScoreReport has to run before playerRemoved: the report is read from the
// counters that the latter releases. A writeStats after the release no longer lists that player.
SessionManager::LostConnectionHooks StatsFileLostConnectionHooks() {
  SessionManager::LostConnectionHooks hooks;
  hooks.queueScoreReport = QueueLostPlayersReport;
  hooks.playerRemoved = ReleaseLostPlayersCounters;
  hooks.writeStats = RewriteStatsFile;
  return hooks;
}

StatsFileWriter* GetStatsFileWriter() { return gStatsFileWriter; }
