#pragma once

#include <cstddef>
#include <cstdint>

// A small settings file held whole in memory and split once into "[name]" sections. Values
// are found on demand in the current section as lines "key = value". There is no comment
// syntax, no escaping and no writing.
class IniFile {
 public:
  static constexpr uint32_t kMaxSections = 100;

  struct Section {
    const char* name;
    const char* bodyStart;
    const char* bodyEnd;
  };

  // Empty: no sections, every lookup fails.
  IniFile() = default;
  // Loads and parses the file; a missing or empty file gives an object with no sections.
  explicit IniFile(const char* path);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Makes the first section whose name equals `name` regardless of case the current one;
  // false (and no current section) when there is none.
  bool SelectSection(const char* name);

  // The value copied into the buffer, at most size - 1 characters; false and an empty text
  // when the key is not found; false and the buffer untouched for a size below 1.
  bool GetString(const char* key, char* buffer, int32_t size) const;
  // As GetString, but the buffer is left alone when the key is not found.
  bool GetStringIfSet(const char* key, char* buffer, int32_t size) const;

  // Leading digits with an optional sign (0 when there are none); the default when the key
  // is missing or the number does not fit in 32 bits.
  int32_t GetInt(const char* key, int32_t defaultValue) const;
  // The runtime library's floating conversion; the default when the key is missing or the
  // number overflows a float.
  float GetFloat(const char* key, float defaultValue) const;
  // True when the value begins with "true" in any case; the default when the key is missing.
  bool GetBool(const char* key, bool defaultValue) const;

  // Out-parameter forms: true and `out` set when the key is found (and, for numbers, fits).
  bool ReadInt(const char* key, int32_t& out) const;
  bool ReadFloat(const char* key, float& out) const;
  bool ReadBool(const char* key, bool& out) const;

  uint32_t SectionCount() const { return sectionCount_; }
  const Section* CurrentSection() const { return current_; }

 private:
  // The value of the key in the current section, or false.
  bool FindValue(const char* key, const char*& value, std::size_t& length) const;

  Section sections_[kMaxSections] = {};
  uint32_t sectionCount_ = 0;
  const Section* current_ = nullptr;
  // The file's bytes and a terminating NUL, in a SYSTEM-pool block.
  char* text_ = nullptr;
};

// Where the value of `key` begins in [text, end): the first line of the form
// "key = value" (blanks around the key and the "=" allowed), case-sensitive. The value
// starts right after the "=" and runs to the line's end; null when there is no such line.
const char* IniFindKeyLine(const char* text, const char* end, const char* key);

// The length of the line that starts at `text`: up to CR, LF, NUL or `end`.
std::size_t IniLineLength(const char* text, const char* end);

// Crc32String of the name folded to lower case (at most 2079 characters are taken).
uint32_t IniFile_HashName(const char* name);
