/*
 * Writes kills, deaths and score of the players as an XML file through a buffered writer that puts
 * the finished file in place with a rename. Printf collects lines in a buffer, Flush writes them
 * at a tracked position of a temporary file, and Commit syncs, closes and renames it over the
 * target. The first error sticks: later output is dropped and Commit reports the failure, so a
 * caller checks Open and Commit and not the lines between. One shared writer lives in the system
 * pool; creating it also installs the lost-connection hooks, which queue a score report, release
 * the player's counters and rewrite the file.
 */
#include "server/data/stats_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/session_manager.h"
#include "server/app/server_log.h"
#include "server/data/score_counters.h"
#include "server/data/score_report_tags.h"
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

// Length of the well-formed UTF-8 sequence at `text` (shortest form, no surrogates, at most
// U+10FFFF), 0 when there is none; its code point in `codePoint`.
int Utf8Sequence(const unsigned char* text, uint32_t* codePoint) {
  // Example: C3 A9 has lead C3, so value starts as 3; the second byte gives (3 << 6) | 0x29 =
  // 0xE9, with length 2. Leads C0 and C1 are left out because they could only start overlong
  // forms.
  const unsigned char lead = text[0];
  int length;
  uint32_t value;
  uint32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    value = (value << 6) | (text[i] & 0x3F);
  }
  // The lead byte alone does not exclude these: E0 9F BF decodes to 0x7FF, below the 0x800 a
  // three-byte form must reach; ED A0 80 is the surrogate 0xD800; F4 90 80 80 is 0x110000.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

// Tab and line breaks count as controls too, so a name stays on one line of the file. U+FFFE and
// U+FFFF are not XML characters, even as references.
bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0xFFFE ||
         codePoint == 0xFFFF;
}

}  // namespace

// Writes the whole block even when pwrite takes it in pieces, moving data and position on by what
// was written. On failure errno holds the reason, which Flush passes to Fail.
bool StatsFileWriter::WriteAtPosition(int fd, uint64_t position, const char* data,
                                      size_t size) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(position));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // Zero bytes written sets no errno and would repeat the loop forever, so it is turned into
      // an I/O error.
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    position += static_cast<uint64_t>(written);
  }
  return true;
}

// Keeps the first error, since later ones are often just its consequences. An error of 0 becomes
// EIO, so a failed writer has a reason to show.
void StatsFileWriter::Fail(int error) {
  if (!failed_) error_ = error != 0 ? error : EIO;
  failed_ = true;
}

bool StatsFileWriter::Open(const char* path) {
  Abandon();
  target_ = path;
  // The temporary file goes in the target's directory, because rename cannot cross file systems:
  // "out/stats.xml" gives "out/statsXXXXXX", and a path without a slash gives a name in the
  // working directory.
  const size_t slash = target_.rfind('/');
  temporary_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
               "statsXXXXXX";
  fd_ = mkstemp(temporary_.data());
  position_ = 0;
  buffered_ = 0;
  failed_ = false;
  error_ = 0;
  if (fd_ < 0) {
    error_ = errno;
    temporary_.clear();
    return false;
  }
  // The file is for whoever publishes it, as a plainly created one would be.
  fchmod(fd_, 0644);
  return true;
}

void StatsFileWriter::Printf(const char* format, ...) {
  char line[kLineSize];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  // vsnprintf returns the length the full text would have had, so a longer line is cut to
  // kLineSize - 1 bytes, without its terminator.
  const uint32_t length =
      static_cast<uint32_t>(formatted < kLineSize ? formatted : kLineSize - 1);
  // Flushing first makes room for the whole line; this relies on kBufferSize being no smaller than
  // the longest line.
  if (buffered_ + length > kBufferSize) Flush();
  std::memcpy(buffer_ + buffered_, line, length);
  buffered_ += length;
}

bool StatsFileWriter::Flush() {
  if (buffered_ > 0 && !failed_) {
    if (fd_ < 0) {
      Fail(EBADF);
    } else if (!writeAt_(fd_, position_, buffer_, buffered_)) {
      Fail(errno);
    } else {
      position_ += buffered_;
    }
  }
  // The buffer is emptied after a failure as well, so Printf can go on without overrunning it;
  // those bytes are lost and failed_ records that.
  buffered_ = 0;
  return !failed_;
}

bool StatsFileWriter::Commit() {
  if (fd_ < 0) {
    Fail(EBADF);
    return false;
  }
  // The data reach the disk before the rename makes them the file.
  Flush();
  if (!failed_ && fsync(fd_) != 0) Fail(errno);
  const int fd = fd_;
  // The descriptor is given up before close, so a later Abandon cannot close a number that may
  // already belong to another file.
  fd_ = -1;
  if (close(fd) != 0) Fail(errno);
  if (!failed_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
  // After a failure the temporary file is removed and the previous target stays as it was.
  if (failed_) unlink(temporary_.c_str());
  temporary_.clear();
  return !failed_;
}

// Drops an unfinished file without touching the target. It does nothing harmful when no file is
// open, which lets Open call it first.
void StatsFileWriter::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
  }
  temporary_.clear();
  buffered_ = 0;
}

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
    // Byte E9 followed by "a" is no UTF-8 sequence, so it gives length 0 and falls through to the
    // reference "&#xE9;"; one byte is consumed and "a" is read afresh.
    const int length = Utf8Sequence(text, &codePoint);
    if (length > 0) {
      if (IsControl(codePoint)) {
        out += '?';
      } else {
        out.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      }
      text += length;
      continue;
    }
    // A byte of another encoding: most likely Latin-1, whose byte is its code point.
    if (IsControl(c)) {
      out += '?';
    } else {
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
    if (player == nullptr) continue;
    const int kills = player->Event(ScoreCounters::kKill);
    const int deaths = player->Event(ScoreCounters::kDeath);
    writer.Printf("\t<player>\n");
    writer.Printf("\t\t<name>%s</name>\n", EscapeStatsName(player->Name()).c_str());
    writer.Printf("\t\t<kills>%d</kills>\n", kills);
    writer.Printf("\t\t<deaths>%d</deaths>\n", deaths);
    // Can be negative: 3 kills and 5 deaths give -2.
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
  // Find may give null for an index; the writing loop skips such entries.
  for (int i = 0; i < ScoreCounterTable::kPlayers; ++i) players[i] = table.Find(i);
  return WriteStatsXml(*gStatsFileWriter, kStatsFileName, players, ScoreCounterTable::kPlayers);
}

namespace {

void QueueLostPlayersReport(int32_t playerIndex) { QueueScoreReportOfPlayer(playerIndex); }
void ReleaseLostPlayersCounters(int32_t playerIndex) {
  GetScoreCounterTable().Release(playerIndex);
}
// The hook has no result to return; failures to open or write have been logged by then.
void RewriteStatsFile() { WriteStatsXml(); }

}  // namespace

void CreateStatsFileWriter() {
  if (gStatsFileWriter == nullptr) {
    gStatsFileWriter = CreateInPool<StatsFileWriter>(kPoolSystem, "StatsFileWriter");
  }
  SessionManager::LostConnectionHooks hooks;
  hooks.queueScoreReport = QueueLostPlayersReport;
  hooks.playerRemoved = ReleaseLostPlayersCounters;
  hooks.writeStats = RewriteStatsFile;
  SessionManager::SetLostConnectionHooks(hooks);
}

void DeleteStatsFileWriter() {
  // The hooks are cleared first, so a lost connection cannot reach the writer while it is
  // destroyed.
  SessionManager::SetLostConnectionHooks({});
  DestroyInPool(kPoolSystem, gStatsFileWriter);
}

StatsFileWriter* GetStatsFileWriter() { return gStatsFileWriter; }
