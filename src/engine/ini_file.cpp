/*
 * Loads a text of bracketed sections and key lines, cuts it up in place and answers lookups from
 * it. The constructor records name and body pointers into text_, which lives until destruction,
 * and SelectSection picks the body that later lookups search. The getters go through FindValue,
 * which finds the key's line and hands back an unterminated piece of the text. Section names
 * ignore case, keys do not.
 */
#include "engine/ini_file.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/decimal.h"
#include "engine/name_hash.h"
#include "system/memory_manager.h"

namespace {

constexpr std::size_t kHashNameBufferSize = 2080;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// A whole number that fits in 32 bits, read like atoi; false when it overflows.
bool ParseInt(const std::string& text, int32_t& out) {
  const DecimalNumber number = ParseDecimal(text.c_str(), text.size());
  if (!number.FitsInt32()) return false;
  out = static_cast<int32_t>(number.value);
  return true;
}

// A float read like atof; false when the number lies beyond the float range.
bool ParseFloat(const std::string& text, float& out) {
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  // ERANGE is also set for underflow, and such a value is kept as a tiny number or 0. A text
  // without a number gives 0 and counts as success, so the caller's default is not used.
  if (errno == ERANGE && std::isinf(value)) return false;
  // A finite 1e39 fits a double but not a float, and converting it would be undefined.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return false;
  out = static_cast<float>(value);
  return true;
}

bool ParseBool(const char* value, std::size_t length) {
  // Only the first four characters count: "TRUE" and "trueish" give true, "1" and "yes" false.
  return length >= 4 && strncasecmp(value, "true", 4) == 0;
}

}  // namespace

const char* IniFindKeyLine(const char* text, const char* end, const char* key) {
  if (text == nullptr || key == nullptr || *key == '\0') return nullptr;
  const std::size_t keyLength = std::strlen(key);
  for (const char* at = text; at + keyLength <= end;) {
    const void* found = std::memchr(at, key[0], static_cast<std::size_t>(end - at));
    if (found == nullptr) return nullptr;
    const char* match = static_cast<const char*>(found);
    at = match + 1;
    if (match + keyLength > end || std::memcmp(match, key, keyLength) != 0) continue;

    // Whole keys only: nothing but blanks before it on its line, then blanks and "=".
    const char* before = match;
    while (before > text && IsBlank(before[-1])) --before;
    // For the key Volume, "MaxVolume=1" and ";Volume=1" fail here because of the character in
    // front, and "VolumeMax=1" fails below for want of "=". The start of the text counts as a line
    // start.
    if (before > text && before[-1] != '\n' && before[-1] != '\r') continue;
    const char* after = match + keyLength;
    while (after < end && IsBlank(*after)) ++after;
    if (after < end && *after == '=') return after + 1;
  }
  return nullptr;
}

std::size_t IniLineLength(const char* text, const char* end) {
  const char* p = text;
  while (p < end && !IsLineEnd(*p)) ++p;
  return static_cast<std::size_t>(p - text);
}

IniFile::IniFile(const char* path) {
  uint32_t size = 0;
  void* loaded = PoolLoadFile(kPoolSystem, path, &size, kHeapFromTop);
  // The upper limit keeps size + 1, the copy with its closing NUL, within the int32_t passed to
  // PoolAlloc.
  if (loaded == nullptr || size == 0 || size > static_cast<uint32_t>(INT32_MAX - 1)) {
    PoolFreeIfSet(kPoolSystem, loaded);
    return;
  }
  text_ = static_cast<char*>(PoolAlloc(kPoolSystem, path, static_cast<int32_t>(size + 1)));
  if (text_ != nullptr) {
    std::memcpy(text_, loaded, size);
    text_[size] = '\0';
  }
  PoolFree(kPoolSystem, loaded);
  if (text_ == nullptr) return;

  char* const textEnd = text_ + size;
  char* open = std::strchr(text_, '[');
  // A '[' opens a section wherever it stands, even inside a value. One with no ']' behind it ends
  // the scan, and text before the first one belongs to no section.
  while (open != nullptr && sectionCount_ < kMaxSections) {
    char* const name = open + 1;
    char* const close = std::strchr(name, ']');
    if (close == nullptr) break;
    *close = '\0';
    char* const bodyStart = close + 1;
    char* const next = std::strchr(bodyStart, '[');
    char* bodyEnd = textEnd;
    if (next != nullptr) {
      *next = '\0';
      bodyEnd = next;
    }
    sections_[sectionCount_++] = Section{name, bodyStart, bodyEnd};
    open = next;
  }
}

IniFile::~IniFile() { PoolFreeIfSet(kPoolSystem, text_); }

bool IniFile::SelectSection(const char* name) {
  // Cleared first, so a name that is not found leaves no section selected and lookups fail until
  // the next success. With two sections of one name the first wins.
  current_ = nullptr;
  if (name == nullptr) return false;
  for (uint32_t i = 0; i < sectionCount_; ++i) {
    if (strcasecmp(sections_[i].name, name) == 0) {
      current_ = &sections_[i];
      return true;
    }
  }
  return false;
}

bool IniFile::FindValue(const char* key, const char*& value, std::size_t& length) const {
  if (current_ == nullptr) return false;
  const char* found = IniFindKeyLine(current_->bodyStart, current_->bodyEnd, key);
  if (found == nullptr) return false;
  // Blanks after "=" are skipped, line ends are not: an empty value stays empty.
  while (found < current_->bodyEnd && IsBlank(*found)) ++found;
  value = found;
  // Blanks at the line's end stay in the value: "Bob" followed by two spaces has length 5.
  length = IniLineLength(found, current_->bodyEnd);
  return true;
}

bool IniFile::GetString(const char* key, char* buffer, int32_t size) const {
  if (buffer == nullptr || size < 1) return false;
  if (GetStringIfSet(key, buffer, size)) return true;
  buffer[0] = '\0';
  return false;
}

bool IniFile::GetStringIfSet(const char* key, char* buffer, int32_t size) const {
  if (buffer == nullptr || size < 1) return false;
  const char* value = nullptr;
  std::size_t length = 0;
  if (!FindValue(key, value, length)) return false;
  // One byte is kept for the NUL: size 4 turns "hello" into "hel".
  if (length > static_cast<std::size_t>(size - 1)) length = static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return true;
}

bool IniFile::ReadInt(const char* key, int32_t& out) const {
  const char* value = nullptr;
  std::size_t length = 0;
  return FindValue(key, value, length) && ParseInt(std::string(value, length), out);
}

bool IniFile::ReadFloat(const char* key, float& out) const {
  const char* value = nullptr;
  std::size_t length = 0;
  // The copy gives strtod a terminated text. Without it an empty value would let strtod skip the
  // line end and read a number from the next line.
  return FindValue(key, value, length) && ParseFloat(std::string(value, length), out);
}

bool IniFile::ReadBool(const char* key, bool& out) const {
  const char* value = nullptr;
  std::size_t length = 0;
  if (!FindValue(key, value, length)) return false;
  out = ParseBool(value, length);
  return true;
}

int32_t IniFile::GetInt(const char* key, int32_t defaultValue) const {
  int32_t value = defaultValue;
  return ReadInt(key, value) ? value : defaultValue;
}

float IniFile::GetFloat(const char* key, float defaultValue) const {
  float value = defaultValue;
  return ReadFloat(key, value) ? value : defaultValue;
}

bool IniFile::GetBool(const char* key, bool defaultValue) const {
  bool value = defaultValue;
  // A key that is present with something other than true gives false even when the default is
  // true.
  return ReadBool(key, value) ? value : defaultValue;
}

uint32_t IniFile_HashName(const char* name) {
  if (name == nullptr) return Crc32String(nullptr);
  char lowered[kHashNameBufferSize];
  std::size_t i = 0;
  for (; i + 1 < sizeof lowered && name[i] != '\0'; ++i) {
    // The cast matters because tolower is undefined for negative char values. Names are cut at
    // 2079 characters, so longer ones that agree up to there hash alike.
    lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  lowered[i] = '\0';
  return Crc32String(lowered);
}
