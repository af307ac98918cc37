#include "server/online/ban_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/safe_file_writer.h"
#include "platform/tick_time.h"
#include "server/base/server_log.h"

namespace {

constexpr char kBanFileHeader[] =
    "Enter up to %i accounts to ban from the server along with the date/time when their ban is "
    "to be\nrevoked.  Enter a - rather than the date/time for accounts that are to be "
    "permanently banned.\nTime is 24 hour and is the server's local time.\n\nYYYY/MM/DD "
    "HH:MM:SS account\n\n";

constexpr int kLineFormatSize = 64;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Names go back to the service in BANLIST text and to the log: only printable bytes without
// the separators of those texts.
bool IsNameByteAllowed(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return c != ',' && c != '"' && c != '=' && c != '%';
}

// The unread part of a line: [p, end). The line may hold NUL bytes, so no reader stops at one.
struct BanLineCursor {
  const char* p;
  const char* end;

  bool AtEnd() const { return p == end; }
  void SkipBlanks() {
    while (p != end && IsBlank(*p)) ++p;
  }
};

// Reads the account name as "%16s" would, but refuses what that would cut or what the list
// must not hold, and a name that is not the last thing on its line: a shorter name taken from
// the start of a longer text would ban another account.
bool ReadName(BanLineCursor& at, BanListEntry* entry, std::string* why) {
  at.SkipBlanks();
  const char* start = at.p;
  while (!at.AtEnd() && !IsBlank(*at.p)) ++at.p;
  const size_t length = static_cast<size_t>(at.p - start);
  if (length == 0) {
    if (why) *why = "no account name";
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (start[i] == '\0') {
      if (why) *why = "NUL byte in the account name";
      return false;
    }
  }
  if (length > static_cast<size_t>(kBanFileNameMax)) {
    if (why) *why = "account name longer than 16 characters";
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (!IsNameByteAllowed(static_cast<unsigned char>(start[i]))) {
      if (why) *why = "account name with a character that is not allowed";
      return false;
    }
  }
  at.SkipBlanks();
  if (!at.AtEnd()) {
    if (why) *why = "text after the account name";
    return false;
  }
  std::memcpy(entry->name, start, length);
  entry->name[length] = '\0';
  return true;
}

// One "%d" of scanf: blanks, a sign, digits. Values past 9 digits are refused rather than
// overflowing.
bool ReadInt(BanLineCursor& at, int* value) {
  at.SkipBlanks();
  bool negative = false;
  if (!at.AtEnd() && (*at.p == '+' || *at.p == '-')) negative = *at.p++ == '-';
  int digits = 0;
  long v = 0;
  while (!at.AtEnd() && std::isdigit(static_cast<unsigned char>(*at.p))) {
    if (++digits > 9) return false;
    v = v * 10 + (*at.p++ - '0');
  }
  if (digits == 0) return false;
  *value = static_cast<int>(negative ? -v : v);
  return true;
}

bool Expect(BanLineCursor& at, char c) {
  if (at.AtEnd() || *at.p != c) return false;
  ++at.p;
  return true;
}

BanLineResult Malformed(std::string* why, const char* reason) {
  if (why) *why = reason;
  return kBanLineMalformed;
}

// One line of the file: its text, and the carriage returns of a CR LF end, which a line kept
// as it stands takes back into the file.
struct BanFileLine {
  std::string_view text;
  std::string_view returns;
};

// The next line of `rest`, false at its end. A line ends at a line feed with any carriage
// returns before it (a timed line written in text mode on Windows ends "\r\r\n"), or at a
// carriage return that no line feed follows: a file with CR-only line ends, or a CR inside a
// line, gives lines of their own rather than one cut short.
bool NextBanFileLine(std::string_view& rest, BanFileLine* line) {
  if (rest.empty()) return false;
  size_t at = 0;
  while (at < rest.size() && rest[at] != '\n' && rest[at] != '\r') ++at;
  line->text = rest.substr(0, at);
  line->returns = std::string_view();
  if (at == rest.size()) {
    rest = std::string_view();
    return true;
  }
  size_t after = at;
  while (after < rest.size() && rest[after] == '\r') ++after;
  if (after < rest.size() && rest[after] == '\n') {
    line->returns = rest.substr(at, after - at);
    rest.remove_prefix(after + 1);
  } else {
    rest.remove_prefix(at + 1);  // a lone carriage return
  }
  return true;
}

// What the next write gives anew: the header's lines, and lines of blanks only.
class RewrittenLines {
 public:
  RewrittenLines() {
    char header[sizeof kBanFileHeader + 16];
    std::snprintf(header, sizeof header, kBanFileHeader, BanList::kCapacity);
    std::string_view rest(header);
    BanFileLine line;
    while (NextBanFileLine(rest, &line)) header_.emplace_back(Trimmed(line.text));
  }
  bool Holds(std::string_view text) const {
    text = Trimmed(text);
    if (text.empty()) return true;
    for (const std::string& h : header_) {
      if (h == text) return true;
    }
    return false;
  }

 private:
  static std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
  }
  std::vector<std::string> header_;
};

}  // namespace

BanLineResult ParseBanLine(const char* line, time_t now, BanListEntry* entry, std::string* why) {
  return ParseBanLine(std::string_view(line ? line : ""), now, entry, why);
}

BanLineResult ParseBanLine(std::string_view line, time_t now, BanListEntry* entry,
                           std::string* why) {
  const size_t cut = line.find_first_of("\r\n");
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  size_t last = line.size();
  while (last > first && IsBlank(line[last - 1])) --last;
  line = line.substr(first, last - first);

  BanListEntry parsed{};
  BanLineCursor at{line.data(), line.data() + line.size()};
  if (line.size() >= 2 && line[0] == '-' && IsBlank(line[1])) {
    at.p += 2;
    if (!ReadName(at, &parsed, why)) return kBanLineMalformed;
    parsed.expiry = 0;
    *entry = parsed;
    return kBanLineAccepted;
  }
  if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) return kBanLineIgnored;

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool fields = ReadInt(at, &year) && Expect(at, '/') && ReadInt(at, &month) &&
                      Expect(at, '/') && ReadInt(at, &day) && ReadInt(at, &hour) &&
                      Expect(at, ':') && ReadInt(at, &minute) && Expect(at, ':') &&
                      ReadInt(at, &second);
  if (!fields) return Malformed(why, "expected YYYY/MM/DD HH:MM:SS account");
  // A name run into the seconds ("08:00:00mallory") would ban the rest of that word.
  if (at.AtEnd() || !IsBlank(*at.p)) return Malformed(why, "no blank before the account name");
  if (!ReadName(at, &parsed, why)) return kBanLineMalformed;
  if (year < 1970 || year > 2105 || month < 0 || month > 11 || day < 1 || day > 31 ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return Malformed(why, "date or time out of range (the month counts from 0)");
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Let the C library decide whether daylight-saving time applies on that date, so that a
  // written line reads back as the same instant all year.
  tm.tm_isdst = -1;
  const time_t expiry = std::mktime(&tm);
  if (expiry == static_cast<time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month) {
    return Malformed(why, "date does not exist");
  }
  if (expiry <= 0 || expiry > static_cast<time_t>(UINT32_MAX)) {
    return Malformed(why, "time out of range");
  }
  parsed.expiry = static_cast<uint32_t>(expiry);
  *entry = parsed;
  if (now != 0 && expiry < now) return kBanLineExpired;
  return kBanLineAccepted;
}

std::string FormatBanLine(const BanListEntry& entry) {
  char line[kLineFormatSize];
  if (entry.expiry == 0) {
    std::snprintf(line, sizeof line, "- %s\n", entry.name);
    return line;
  }
  const time_t expiry = static_cast<time_t>(entry.expiry);
  std::tm tm{};
  localtime_r(&expiry, &tm);
  std::snprintf(line, sizeof line, "%i/%02i/%02i %i:%02i:%02i %s\r\n", tm.tm_year + 1900,
                tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, entry.name);
  return line;
}

BanList::BanList() {
  Clear();
  changed_ = false;
}

void BanList::Clear() {
  for (BanListEntry& entry : entries_) entry = BanListEntry{};
  kept_.clear();
  changed_ = true;
}

int BanList::Read(const char* path, time_t now, std::vector<BanFileWarning>* warnings) {
  RemoveStrayTemporaryFiles(path);
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return 0;
  std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // An opened file replaces the whole list, so that nothing stale survives behind it.
  for (BanListEntry& entry : entries_) entry = BanListEntry{};
  kept_.clear();
  auto warn = [&](int number, const std::string& reason) {
    GetServerLog().Log(kLogWarning, "%s line %d ignored, kept in the file: %s\n",
                       kBanListFileName, number, reason.c_str());
    if (warnings) warnings->push_back({number, reason});
  };
  bool keptAllLines = true;
  auto keep = [&](int before, const BanFileLine& line) {
    if (static_cast<int>(kept_.size()) < kKeptLinesMax) {
      kept_.push_back({before, std::string(line.text) + std::string(line.returns)});
    } else {
      keptAllLines = false;
    }
  };
  static const RewrittenLines rewritten;
  int accepted = 0;
  int number = 0;
  bool expired = false;
  bool full = false;
  std::string_view rest(contents);
  BanFileLine line;
  while (NextBanFileLine(rest, &line)) {
    ++number;
    // The next write gives the header and blank lines anew; every other line it could not
    // read stays in the file where it was.
    if (rewritten.Holds(line.text)) continue;
    if (accepted >= kCapacity) {
      if (!full) {
        GetServerLog().Log(kLogWarning,
                           "%s holds more than %d bans: line %d and later are kept in the file "
                           "but not read\n",
                           kBanListFileName, kCapacity, number);
        full = true;
      }
      keep(accepted, line);
      continue;
    }
    if (line.text.size() + line.returns.size() > static_cast<size_t>(kBanFileLineMax)) {
      warn(number, "line longer than 511 characters");
      keep(accepted, line);
      continue;
    }
    std::string why;
    BanListEntry entry{};
    const BanLineResult result = ParseBanLine(line.text, now, &entry, &why);
    if (result == kBanLineAccepted) {
      entries_[accepted++] = entry;
    } else if (result == kBanLineExpired) {
      expired = true;
    } else {
      if (result == kBanLineMalformed) warn(number, why);
      keep(accepted, line);
    }
  }
  if (!keptAllLines) {
    GetServerLog().Log(kLogWarning,
                       "%s: more than %d lines could not be read; the next write drops the rest\n",
                       kBanListFileName, kKeptLinesMax);
  }
  // Expired bans (and lines beyond what is kept) leave the file at the next write.
  changed_ = expired || !keptAllLines;
  return accepted;
}

bool BanList::Write(const char* path) {
  std::string text;
  char header[sizeof kBanFileHeader + 16];
  std::snprintf(header, sizeof header, kBanFileHeader, kCapacity);
  text += header;
  size_t next = 0;
  // The kept lines go back where they were read, between the same entries.
  auto keptBefore = [&](int index) {
    for (; next < kept_.size() && kept_[next].before <= index; ++next) {
      text += kept_[next].text;
      text += '\n';
    }
  };
  for (int i = 0; i < kCapacity; ++i) {
    keptBefore(i);
    if (entries_[i].name[0] != '\0') text += FormatBanLine(entries_[i]);
  }
  keptBefore(kCapacity);
  SafeFileWriter file;
  const bool ok = file.Open(path) && file.Append(text.data(), text.size()) && file.Commit();
  if (!ok) {
    GetServerLog().Log(kLogWarning, "%s not written: %s\n", kBanListFileName,
                       std::strerror(file.Error()));
    return false;
  }
  changed_ = false;
  return true;
}

int BanList::Collect(const BanListEntry** out, int capacity) const {
  int count = 0;
  for (const BanListEntry& entry : entries_) {
    if (count >= capacity) break;
    if (entry.name[0] != '\0') out[count++] = &entry;
  }
  return count;
}

const BanListEntry* BanList::Find(const char* name) const {
  if (!name || name[0] == '\0') return nullptr;
  for (const BanListEntry& entry : entries_) {
    if (entry.name[0] != '\0' && std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

bool BanList::IsBanned(const char* name, time_t now) const {
  const BanListEntry* entry = Find(name);
  return entry && (entry->expiry == 0 || static_cast<time_t>(entry->expiry) >= now);
}

bool IsBanListName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!IsNameByteAllowed(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

bool IsBanFileName(const char* name) {
  return IsBanListName(name) && std::strlen(name) <= static_cast<size_t>(kBanFileNameMax);
}

bool BanList::Record(const char* name, uint32_t expiry) {
  if (!name || name[0] == '\0') return false;
  if (!IsBanFileName(name)) {
    // Written, it would be refused on the next start and the ban silently lost; a name cut
    // to fit would ban another account.
    const bool printable = std::all_of(name, name + std::strlen(name), [](char c) {
      return IsNameByteAllowed(static_cast<unsigned char>(c));
    });
    if (printable) {
      GetServerLog().Log(kLogWarning,
                         "Ban of '%s' not recorded: account name longer than %d characters\n",
                         name, kBanFileNameMax);
    } else {
      GetServerLog().Log(kLogWarning,
                         "Ban not recorded: account name with a character that is not allowed\n");
    }
    return false;
  }
  BanListEntry* slot = const_cast<BanListEntry*>(Find(name));
  if (!slot) {
    for (BanListEntry& entry : entries_) {
      if (entry.name[0] == '\0') {
        slot = &entry;
        break;
      }
    }
  }
  if (!slot) return false;
  std::snprintf(slot->name, sizeof slot->name, "%s", name);
  slot->expiry = expiry;
  changed_ = true;
  return true;
}

int BanList::Count() const {
  int count = 0;
  for (const BanListEntry& entry : entries_) count += entry.name[0] != '\0';
  return count;
}

bool PendingBans::Queue(const char* name, uint32_t days, uint32_t tickMs) {
  if (count_ >= kCapacity || !name || name[0] == '\0') return false;
  Entry& entry = entries_[count_++];
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.days = days;
  if (count_ == 1) SubmitFirst(tickMs);
  return true;
}

void PendingBans::SubmitFirst(uint32_t tickMs) {
  submittedAt_ = tickMs;
  if (hooks_.submitBan) hooks_.submitBan(entries_[0].name);
}

void PendingBans::OnBanListChanged(bool submittingStartList) {
  if (submittingStartList || count_ == 0) return;
  if (hooks_.requestUserInfo) hooks_.requestUserInfo(entries_[0].name);
}

void PendingBans::RecordFirst(time_t now) {
  const Entry& first = entries_[0];
  uint32_t expiry = 0;
  if (first.days != 0) {
    const uint64_t end = static_cast<uint64_t>(now) + uint64_t{first.days} * 86400u;
    expiry = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  }
  if (!list_->Record(first.name, expiry) && IsBanFileName(first.name)) {
    GetServerLog().Log(kLogWarning, "Ban of '%s' not recorded: the ban list is full\n",
                       first.name);
  }
}

void PendingBans::PopAndSubmitNext(uint32_t tickMs) {
  if (count_ == 0) return;
  for (int i = 1; i < count_; ++i) entries_[i - 1] = entries_[i];
  entries_[--count_] = Entry{};
  if (count_ > 0) SubmitFirst(tickMs);
}

void PendingBans::OnUserInfo(time_t now, uint32_t tickMs) {
  if (count_ == 0) return;
  RecordFirst(now);
  PopAndSubmitNext(tickMs);
}

void PendingBans::OnUserInfoFailed(uint32_t tickMs) { PopAndSubmitNext(tickMs); }

void PendingBans::Update(time_t now, uint32_t tickMs) {
  if (count_ == 0) return;
  if (!TickReached(tickMs, submittedAt_ + kAnswerTimeoutMs)) return;
  RecordFirst(now);
  PopAndSubmitNext(tickMs);
}
