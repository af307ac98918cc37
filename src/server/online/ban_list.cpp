#include "server/online/ban_list.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "server/app/server_log.h"

namespace {

constexpr const char* kBanFileHeader =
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

// Reads the account name at `p` as "%16s" would, but refuses what that would cut or what the
// list must not hold.
bool ReadName(const char*& p, BanListEntry* entry, std::string* why) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  const char* start = p;
  while (*p != '\0' && !IsBlank(*p)) ++p;
  const size_t length = static_cast<size_t>(p - start);
  if (length == 0) {
    if (why) *why = "no account name";
    return false;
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
  std::memcpy(entry->name, start, length);
  entry->name[length] = '\0';
  return true;
}

// One "%d" of scanf: blanks, a sign, digits. Values past 9 digits are refused rather than
// overflowing.
bool ReadInt(const char*& p, int* value) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int digits = 0;
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (++digits > 9) return false;
    v = v * 10 + (*p++ - '0');
  }
  if (digits == 0) return false;
  *value = static_cast<int>(negative ? -v : v);
  return true;
}

bool Expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

BanLineResult Malformed(std::string* why, const char* reason) {
  if (why) *why = reason;
  return kBanLineMalformed;
}

}  // namespace

BanLineResult ParseBanLine(const char* line, time_t now, BanListEntry* entry, std::string* why) {
  std::string text(line ? line : "");
  const size_t cut = text.find_first_of("\r\n");
  if (cut != std::string::npos) text.resize(cut);
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  text = text.substr(first, last - first);

  BanListEntry parsed{};
  const char* p = text.c_str();
  if (p[0] == '-' && p[1] != '\0' && IsBlank(p[1])) {
    p += 2;
    if (!ReadName(p, &parsed, why)) return kBanLineMalformed;
    parsed.expiry = 0;
    *entry = parsed;
    return kBanLineAccepted;
  }
  if (!std::isdigit(static_cast<unsigned char>(p[0]))) return kBanLineIgnored;

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool fields = ReadInt(p, &year) && Expect(p, '/') && ReadInt(p, &month) &&
                      Expect(p, '/') && ReadInt(p, &day) && ReadInt(p, &hour) &&
                      Expect(p, ':') && ReadInt(p, &minute) && Expect(p, ':') &&
                      ReadInt(p, &second);
  if (!fields) return Malformed(why, "expected YYYY/MM/DD HH:MM:SS account");
  if (!ReadName(p, &parsed, why)) return kBanLineMalformed;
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
  changed_ = true;
}

int BanList::Read(const char* path, time_t now, std::vector<BanFileWarning>* warnings) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return 0;
  // An opened file replaces the whole list, so that nothing stale survives behind it.
  for (BanListEntry& entry : entries_) entry = BanListEntry{};
  auto warn = [&](int number, const std::string& reason) {
    GetServerLog().Log(kLogWarning, "%s line %d ignored: %s\n", kBanListFileName, number,
                       reason.c_str());
    if (warnings) warnings->push_back({number, reason});
  };
  int accepted = 0;
  int number = 0;
  bool dropped = false;
  std::string line;
  while (accepted < kCapacity && std::getline(file, line)) {
    ++number;
    if (line.size() > static_cast<size_t>(kBanFileLineMax)) {
      warn(number, "line longer than 511 characters");
      dropped = true;
      continue;
    }
    std::string why;
    BanListEntry entry{};
    const BanLineResult result = ParseBanLine(line.c_str(), now, &entry, &why);
    if (result == kBanLineAccepted) {
      entries_[accepted++] = entry;
    } else if (result != kBanLineIgnored) {
      dropped = true;
      if (!why.empty()) warn(number, why);
    }
  }
  // A file with expired or malformed lines differs from the list: the next write cleans it.
  changed_ = dropped;
  return accepted;
}

bool BanList::Write(const char* path) {
  const std::string target(path);
  const size_t slash = target.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "banXXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    GetServerLog().Log(kLogWarning, "%s not written: %s\n", kBanListFileName,
                       std::strerror(errno));
    return false;
  }
  FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(temporary.c_str());
    GetServerLog().Log(kLogWarning, "%s not written: %s\n", kBanListFileName,
                       std::strerror(errno));
    return false;
  }
  bool ok = std::fprintf(file, kBanFileHeader, kCapacity) > 0;
  for (const BanListEntry& entry : entries_) {
    if (!ok) break;
    if (entry.name[0] == '\0') continue;
    const std::string line = FormatBanLine(entry);
    ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  // The data reach the disk before the rename makes them the list.
  ok = std::fflush(file) == 0 && ok;
  ok = fsync(fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    const int error = errno;
    unlink(temporary.c_str());
    GetServerLog().Log(kLogWarning, "%s not written: %s\n", kBanListFileName,
                       std::strerror(error));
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

bool IsBanFileName(const char* name) {
  if (!name) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length > static_cast<size_t>(kBanFileNameMax)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsNameByteAllowed(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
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
  if (static_cast<int32_t>(tickMs - submittedAt_) < static_cast<int32_t>(kAnswerTimeoutMs)) {
    return;
  }
  RecordFirst(now);
  PopAndSubmitNext(tickMs);
}
