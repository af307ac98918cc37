#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The accounts that may not join: kept by the server lobby and in "ban.txt" in the working
// directory, which the operator may edit.

constexpr const char* kBanListFileName = "ban.txt";

struct BanListEntry {
  // Empty = free. At most 19 characters; names read from the file have at most 16.
  char name[20];
  // Calendar time (local clock) when the ban ends; 0 = permanent.
  uint32_t expiry;
};

enum BanLineResult : int {
  kBanLineIgnored = 0,
  kBanLineAccepted = 1,
  kBanLineMalformed = 2,
  kBanLineExpired = 3,
};

// Longest name accepted from the file: a longer one would be cut and ban another account.
constexpr int kBanFileNameMax = 16;
// Longest line read from the file; a longer one is dropped whole.
constexpr int kBanFileLineMax = 511;

// True for a name that the service's raw BANLIST text can carry: at least one printable byte,
// none of them a separator of that text (',', '"', '=', '%') or a blank. Both the ban file's
// names and the lists sent to the service follow it.
bool IsBanListName(const char* name);

// True when the file's reading accepts `name`: 1 to 16 printable bytes without the
// separators of the service's BANLIST text. Only such names are recorded, so that what is
// written is read back.
bool IsBanFileName(const char* name);

// Parses one line of the file into `entry`. `now` is the current calendar time, 0 when not
// known (then nothing is expired). A malformed line says why in `why`. The line is read
// whole: a name followed by anything but blanks (another word, a NUL byte) is malformed, never
// cut to a shorter name. A carriage return ends the line's text.
BanLineResult ParseBanLine(std::string_view line, time_t now, BanListEntry* entry,
                           std::string* why = nullptr);
BanLineResult ParseBanLine(const char* line, time_t now, BanListEntry* entry,
                           std::string* why = nullptr);

// Formats one entry as it is written to the file.
std::string FormatBanLine(const BanListEntry& entry);

// One problem met while reading the file: 1-based line number and reason.
struct BanFileWarning {
  int line;
  std::string reason;
};

class BanList {
 public:
  static constexpr int kCapacity = 400;

  BanList();

  // Lines kept for the next write: the unread ones and those behind the 400th ban.
  static constexpr int kKeptLinesMax = 400;

  // Replaces the list with the file's accepted lines (at most 400); returns how many. A file
  // that cannot be opened leaves the list alone and returns 0. A line ends at a line feed
  // (with any carriage returns before it) or at a carriage return that no line feed follows.
  // Each malformed line gives one WARNING with its line number (also appended to `warnings`
  // when given) and is kept as it stands, to be written back where it was, and so is every
  // other line that is no ban (notes), but the header and blank lines, which the write gives
  // anew: the operator's text is never lost, and never becomes a ban of another name. The
  // lines behind the 400th ban are kept the same way. What a crash left of an earlier write
  // is removed first.
  int Read(const char* path, time_t now, std::vector<BanFileWarning>* warnings = nullptr);
  // Writes the whole list, with the kept lines, through the safe file writer, so that a
  // failed write keeps the old file and the file keeps its mode. A failure logs a WARNING.
  bool Write(const char* path);

  // Pointers to the non-empty entries in list order, at most `capacity`.
  int Collect(const BanListEntry** out, int capacity) const;
  // Bans `name` until `expiry` (0 = permanent): an entry of that name is reused, else the
  // first free one is taken. False when the list is full, or (with a WARNING) when the
  // name is one the file's reading would refuse.
  bool Record(const char* name, uint32_t expiry);
  const BanListEntry* Find(const char* name) const;
  // True when a live entry bans `name` at `now`.
  bool IsBanned(const char* name, time_t now) const;
  int Count() const;
  void Clear();

  // Changed since the last successful write, or read from a file that had expired lines.
  bool Changed() const { return changed_; }
  int KeptLines() const { return static_cast<int>(kept_.size()); }

 private:
  struct KeptLine {
    int before;  // the entry it is written before
    std::string text;  // as read, without its line feed
  };

  BanListEntry entries_[kCapacity];
  std::vector<KeptLine> kept_;
  bool changed_ = false;
};

// Bans ordered by an administrator, waiting for the online service: first the account is
// banned from the hosted game, then its user information is asked for, and when that arrives
// the account enters the list.
class PendingBans {
 public:
  static constexpr int kCapacity = 3;
  // An unanswered ban is recorded anyway after this long, so that a lost answer does not
  // stall the queue.
  static constexpr uint32_t kAnswerTimeoutMs = 30000;

  struct Hooks {
    // Asks the service to ban one account from the hosted game.
    std::function<void(const char* name)> submitBan;
    // Asks the service for one account's user information.
    std::function<void(const char* name)> requestUserInfo;
  };

  struct Entry {
    char name[16];  // at most 15 characters
    uint32_t days;  // 0 = permanent
  };

  PendingBans(BanList* list, Hooks hooks) : list_(list), hooks_(std::move(hooks)) {}

  // Appends a ban (name cut to 15 characters); dropped when 3 are pending. The only pending
  // ban is submitted at once. `tickMs` is the millisecond clock. Returns false when dropped.
  bool Queue(const char* name, uint32_t days, uint32_t tickMs);
  // The ban-list change failed or was accepted. `submittingStartList` is true while the
  // game start's list is being submitted; that answer is not ours.
  void OnBanListChanged(bool submittingStartList);
  // User information arrived: the first pending ban is recorded under its own name (a stray
  // record bans nobody else), then removed.
  void OnUserInfo(time_t now, uint32_t tickMs);
  // User information failed or the service was busy: the first pending ban is dropped.
  void OnUserInfoFailed(uint32_t tickMs);
  // Records the first pending ban when its answer is overdue.
  void Update(time_t now, uint32_t tickMs);

  int Count() const { return count_; }
  const Entry* First() const { return count_ > 0 ? &entries_[0] : nullptr; }

 private:
  void RecordFirst(time_t now);
  void PopAndSubmitNext(uint32_t tickMs);
  void SubmitFirst(uint32_t tickMs);

  BanList* list_;
  Hooks hooks_;
  Entry entries_[kCapacity] = {};
  int count_ = 0;
  uint32_t submittedAt_ = 0;
};
