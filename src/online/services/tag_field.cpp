#include "online/services/tag_field.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "online/core/sdk_time.h"
#include "online/services/tag_field_internal.h"

namespace tag_field_internal {
namespace {

constexpr std::array<uint8_t, 256> MakeClassTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    uint8_t classes = 0;
    const bool special = c == '"' || c == '%' || c == '=' || c == 127;
    if (c < 32 || special) classes |= kStringEscape;
    if (c <= 32 || special || c >= 128) classes |= kCodeEscape;
    if (c <= 32 || (c >= '!' && c <= '/') || c == '=' || c == 127) classes |= kStructEscape;
    table[static_cast<size_t>(c)] = classes;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kClassTable = MakeClassTable();

// Atomic only so that a reader on another thread sees a whole value; the divider is set, if
// at all, before records are built.
std::atomic<char> gDivider{'\n'};

unsigned char FoldKey(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool KeyEquals(const char* record, size_t begin, size_t end, const char* key, size_t keyLength) {
  if (end - begin != keyLength) return false;
  for (size_t i = 0; i < keyLength; ++i) {
    if (FoldKey(Byte(record, begin + i)) != FoldKey(Byte(key, i))) return false;
  }
  return true;
}

}  // namespace

uint8_t Classes(unsigned char c) { return kClassTable[c]; }

char Divider() { return gDivider.load(std::memory_order_relaxed); }

void TextSink::PutHexByte(unsigned char c) {
  Put(kSdkHexDigits[c >> 4]);
  Put(kSdkHexDigits[c & 15]);
}

void TextSink::PutEscape(unsigned char c) {
  Put('%');
  PutHexByte(c);
}

size_t DecodeEscape(const char* text, unsigned char* out) {
  if (text[0] == '%') {
    if (text[1] == '%') {
      *out = '%';
      return 2;
    }
    const int high = SdkHexValue(Byte(text, 1));
    const int low = high < 0 ? -1 : SdkHexValue(Byte(text, 2));
    if (low >= 0) {
      *out = static_cast<unsigned char>(high * 16 + low);
      return 3;
    }
  }
  *out = Byte(text, 0);
  return 1;
}

size_t ValueLength(const char* value) {
  bool quoted = false;
  size_t i = 0;
  for (;; ++i) {
    const unsigned char c = Byte(value, i);
    if (c == 0 || c < ' ' || (c == ' ' && !quoted)) break;
    if (c == '"') quoted = !quoted;
  }
  return i;
}

FieldScan ScanField(const char* record, size_t from) {
  FieldScan scan;
  size_t i = from;
  for (;;) {
    while (IsSeparator(Byte(record, i))) ++i;
    if (Byte(record, i) == 0) {
      scan.kind = FieldScan::kEnd;
      scan.keyBegin = scan.keyEnd = scan.valueEnd = i;
      return scan;
    }
    const size_t word = i;
    while (Byte(record, i) > ' ' && record[i] != '=') ++i;
    if (record[i] != '=') continue;  // a word without '=' belongs to the previous value
    scan.keyBegin = word;
    scan.keyEnd = i;
    if (i == word) {
      scan.kind = FieldScan::kMalformed;
      scan.valueEnd = i;
      return scan;
    }
    scan.kind = FieldScan::kField;
    scan.valueEnd = i + 1 + ValueLength(record + i + 1);
    return scan;
  }
}

FieldScan LookupKey(const char* record, const char* key, size_t keyLength) {
  size_t from = 0;
  for (;;) {
    FieldScan scan = ScanField(record, from);
    if (scan.kind != FieldScan::kField) return scan;
    if (KeyEquals(record, scan.keyBegin, scan.keyEnd, key, keyLength)) return scan;
    from = scan.valueEnd;
  }
}

size_t NextFieldStart(const char* record, const FieldScan& field) {
  size_t i = field.valueEnd;
  if (IsControl(Byte(record, i))) {
    while (IsControl(Byte(record, i))) ++i;
    return i;
  }
  if (record[i] == '\0') return i;
  // Divided by blanks: the next field begins at the last blank before its '=', which stays.
  const FieldScan next = ScanField(record, i);
  if (next.kind == FieldScan::kEnd) return next.keyBegin;
  for (size_t at = next.keyEnd; at > field.valueEnd; --at) {
    if (record[at - 1] == ' ') return at - 1;
  }
  return next.keyBegin;
}

bool NeedsDivider(size_t length, unsigned char last, char divider) {
  return length > 0 && last > 31 && last != static_cast<unsigned char>(divider);
}

bool IsValidKey(const char* key) {
  if (key == nullptr || key[0] == '\0') return false;
  for (size_t i = 0; key[i] != '\0'; ++i) {
    if (Byte(key, i) <= ' ' || key[i] == '=') return false;
  }
  return true;
}

namespace {

// What a walk over a record's fields found; positions are those of the record before removal.
struct FieldWalk {
  bool malformed = false;  // met a '=' right after a blank or control character
  size_t removed = 0;      // characters in the dropped fields
  size_t keptEnd = 0;      // position after the last character that stays
  bool openQuote = false;  // the record ends inside a quoted value
};

bool HasOpenQuote(const char* record, const FieldScan& field) {
  size_t quotes = 0;
  for (size_t i = field.keyEnd + 1; i < field.valueEnd; ++i) quotes += record[i] == '"';
  return quotes % 2 != 0;
}

// Walks every field of the record and drops those that `drop(field)` chooses: in place when
// `apply` is set, else only measuring. The walk reads only text ahead of what it has moved.
template <typename Drop>
FieldWalk RemoveFields(char* record, size_t length, bool apply, Drop&& drop) {
  FieldWalk walk;
  size_t read = 0;   // start of the text not yet copied
  size_t write = 0;  // where that text goes
  size_t from = 0;
  auto keep = [&](size_t end) {  // the text from `read` to `end` stays
    if (end > read) walk.keptEnd = end;
    if (apply) memmove(record + write, record + read, end - read);
    write += end - read;
  };
  for (;;) {
    const FieldScan field = ScanField(record, from);
    if (field.kind != FieldScan::kField) {
      walk.malformed = field.kind == FieldScan::kMalformed;
      break;
    }
    const size_t next = NextFieldStart(record, field);
    if (drop(field)) {
      keep(field.keyBegin);
      walk.removed += next - field.keyBegin;
      read = next;
    } else if (field.valueEnd == length) {
      walk.openQuote = HasOpenQuote(record, field);
    }
    from = next;
  }
  keep(length);
  if (apply) record[write] = '\0';
  return walk;
}

// What RemoveFields would find, for a record that is only read.
FieldWalk WalkFields(const char* record) {
  // Measuring never writes, so the record may be read-only.
  return RemoveFields(const_cast<char*>(record), strlen(record), false,
                      [](const FieldScan&) { return false; });
}

// Drops the fields that `drop` chooses and makes room at the end for `appendLength` characters
// and the terminator, after a divider when one is needed. Returns where the new text goes, or
// -1 with the record untouched (checked before anything moves).
template <typename Drop>
long MakeRoomAtEnd(char* record, size_t size, char divider, size_t appendLength, Drop&& drop) {
  const size_t length = strnlen(record, size);
  if (length == size) return -1;  // not terminated inside its buffer
  const FieldWalk plan = RemoveFields(record, length, false, drop);
  // Text written behind a malformed '=', or inside a quote that a blank divider does not
  // close, could never be found again.
  if (plan.malformed || (plan.openQuote && !IsControl(static_cast<unsigned char>(divider)))) {
    return -1;
  }
  const size_t kept = length - plan.removed;
  const bool needDivider =
      NeedsDivider(kept, plan.keptEnd > 0 ? Byte(record, plan.keptEnd - 1) : 0, divider);
  if (kept + (needDivider ? 1 : 0) + appendLength + 1 > size) return -1;
  if (plan.removed > 0) RemoveFields(record, length, true, drop);
  size_t at = kept;
  if (needDivider) record[at++] = divider;
  record[at] = '\0';
  return static_cast<long>(at);
}

}  // namespace

long TagFieldPrepare(char* record, size_t size, const char* key, size_t valueLength,
                     char divider) {
  if (record == nullptr || record[0] == '=' || !IsValidKey(key)) return -1;
  const size_t keyLength = strlen(key);
  // Every old field of the key goes, so that the new one is the one found.
  auto sameKey = [&](const FieldScan& field) {
    return KeyEquals(record, field.keyBegin, field.keyEnd, key, keyLength);
  };
  const size_t fieldLength = keyLength + 1 + valueLength + (NewlineMode(divider) ? 1 : 0);
  const long start = MakeRoomAtEnd(record, size, divider, fieldLength, sameKey);
  if (start < 0) return -1;
  memcpy(record + start, key, keyLength);
  record[static_cast<size_t>(start) + keyLength] = '=';
  return start + static_cast<long>(keyLength) + 1;
}

uint32_t SecondsOfDate(int year, int month, int day, int hour, int minute, int second) {
  SdkCalendar calendar{};
  calendar.second = second;
  calendar.minute = minute;
  calendar.hour = hour;
  calendar.monthDay = day;
  calendar.month = month - 1;
  calendar.year = year - 1900;
  return SdkCalendarToSecs(&calendar);
}

}  // namespace tag_field_internal

using namespace tag_field_internal;

char TagFieldDivider(char divider) { return gDivider.exchange(divider); }

const char* TagFieldFind(const char* record, const char* key) {
  if (record == nullptr || key == nullptr || key[0] == '\0') return nullptr;
  const FieldScan scan = LookupKey(record, key, strlen(key));
  return scan.kind == FieldScan::kField ? record + scan.keyEnd + 1 : nullptr;
}

const char* TagFieldFindIdx(const char* record, const char* key, int index) {
  if (key == nullptr) return nullptr;
  char joined[256];
  const int length = snprintf(joined, sizeof joined, "%s%d", key, index);
  if (length < 0 || static_cast<size_t>(length) >= sizeof joined) return nullptr;
  return TagFieldFind(record, joined);
}

const char* TagFieldFind2(const char* record, const char* keyPart1, const char* keyPart2) {
  char joined[256];
  const int length = snprintf(joined, sizeof joined, "%s%s", keyPart1 ? keyPart1 : "",
                              keyPart2 ? keyPart2 : "");
  if (length < 0 || static_cast<size_t>(length) >= sizeof joined) return nullptr;
  return TagFieldFind(record, joined);
}

int TagFieldDelete(char* record, const char* key) {
  if (record == nullptr || key == nullptr || key[0] == '\0') return -1;
  const size_t keyLength = strlen(key);
  auto sameKey = [&](const FieldScan& field) {
    return KeyEquals(record, field.keyBegin, field.keyEnd, key, keyLength);
  };
  // Fields beyond a malformed '=' cannot be found, so they are not deleted either.
  return RemoveFields(record, strlen(record), true, sameKey).removed > 0 ? 0 : -1;
}

int TagFieldRename(char* record, int size, const char* key, const char* newKey) {
  if (record == nullptr || size < 1 || record[0] == '=' || key == nullptr || key[0] == '\0' ||
      !IsValidKey(newKey)) {
    return -1;
  }
  const size_t room = static_cast<size_t>(size);
  size_t length = strnlen(record, room);
  if (length == room) return -1;
  const size_t keyLength = strlen(key);
  FieldScan field = LookupKey(record, key, keyLength);
  if (field.kind != FieldScan::kField) return -1;
  const size_t oldLength = field.keyEnd - field.keyBegin;
  const size_t newLength = strlen(newKey);
  // A field that already has the new key goes, as a writer replaces one: two fields of one
  // key would leave the renamed value hidden behind the old one.
  const bool sameKey = KeyEquals(record, field.keyBegin, field.keyEnd, newKey, newLength);
  auto holdsNewKey = [&](const FieldScan& other) {
    return !sameKey && KeyEquals(record, other.keyBegin, other.keyEnd, newKey, newLength);
  };
  const size_t removed = RemoveFields(record, length, false, holdsNewKey).removed;
  if (length - removed - oldLength + newLength + 1 > room) return -1;
  if (removed > 0) {
    RemoveFields(record, length, true, holdsNewKey);
    length -= removed;
    field = LookupKey(record, key, keyLength);
  }
  memmove(record + field.keyBegin + newLength, record + field.keyEnd, length - field.keyEnd + 1);
  memcpy(record + field.keyBegin, newKey, newLength);
  return 0;
}

int TagFieldMerge(char* record, int size, const char* second) {
  if (second == nullptr || second[0] == '\0') return 0;
  if (record == nullptr || size < 1 || record[0] == '=') return -1;
  // The merged record must stay writable: a malformed '=' of the second record, or a quote
  // it leaves open that the divider cannot close, would refuse every later write.
  const char divider = Divider();
  const FieldWalk merged = WalkFields(second);
  if (merged.malformed || (merged.openQuote && !IsControl(static_cast<unsigned char>(divider)))) {
    return -1;
  }
  auto inSecond = [&](const FieldScan& field) {
    const size_t keyLength = field.keyEnd - field.keyBegin;
    return keyLength > 0 &&
           LookupKey(second, record + field.keyBegin, keyLength).kind == FieldScan::kField;
  };
  const size_t secondLength = strlen(second);
  const long start =
      MakeRoomAtEnd(record, static_cast<size_t>(size), divider, secondLength, inSecond);
  if (start < 0) return -1;
  memcpy(record + start, second, secondLength + 1);
  return 1;
}

int TagFieldDivide(char* record, char divider) {
  if (record == nullptr) return -1;
  size_t read = 0;
  size_t write = 0;
  bool body = false;       // after the "=" line that ends a header
  bool lineStart = true;
  while (record[read] != '\0') {
    const unsigned char c = Byte(record, read);
    if (body) {
      ++read;
      if (c < ' ') {
        // One line end; a pair of different control characters (CR LF) counts as one.
        const unsigned char next = Byte(record, read);
        if (IsControl(next) && next != c) ++read;
        record[write++] = '\n';
      } else {
        record[write++] = static_cast<char>(c);
      }
      continue;
    }
    if (c < ' ') {
      while (IsControl(Byte(record, read))) ++read;
      if (record[read] == '\0') {
        if (NewlineMode(divider)) record[write++] = '\n';
        break;
      }
      record[write++] = divider;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '=' && (record[read + 1] == '\0' || IsControl(Byte(record, read + 1)))) {
      body = true;
    }
    lineStart = false;
    record[write++] = static_cast<char>(c);
    ++read;
  }
  record[write] = '\0';
  return static_cast<int>(write);
}

int TagFieldGetFirstKey(const char* record, char* buffer, int size) {
  if (record == nullptr || buffer == nullptr || size < 1) return 0;
  buffer[0] = '\0';
  const FieldScan field = ScanField(record, 0);
  if (field.kind != FieldScan::kField) return 0;
  return TagFieldCopy(buffer, static_cast<int>(std::min<size_t>(
                                  static_cast<size_t>(size), field.keyEnd - field.keyBegin + 1)),
                      record + field.keyBegin);
}

const char* TagFieldFirstField(const char* record, char* keyBuffer, int size) {
  if (record == nullptr) return nullptr;
  const FieldScan field = ScanField(record, 0);
  if (field.kind == FieldScan::kEnd) return nullptr;
  if (keyBuffer != nullptr && size > 0) TagFieldGetFirstKey(record, keyBuffer, size);
  return record + field.keyEnd + 1;
}

const char* TagFieldGetUnnamed(const char* record, const char* defaultValue) {
  if (record == nullptr) return defaultValue;
  size_t from = 0;
  for (;;) {
    const FieldScan field = ScanField(record, from);
    if (field.kind == FieldScan::kEnd) return defaultValue;
    if (field.keyBegin == field.keyEnd) {
      const char* value = record + field.keyEnd + 1;
      while (*value == ' ') ++value;
      return value;
    }
    from = field.valueEnd;
  }
}

int TagFieldCopy(char* destination, int size, const char* source) {
  if (destination == nullptr || size < 1) return 0;
  size_t count = 0;
  if (source != nullptr) {
    const size_t limit = static_cast<size_t>(size) - 1;
    while (count < limit && source[count] != '\0') ++count;
    memcpy(destination, source, count);
  }
  destination[count] = '\0';
  return static_cast<int>(count);
}
