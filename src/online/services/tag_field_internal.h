#pragma once

// Pieces shared by the tag-field modules: character classes, the field scanner, the common
// field writer and the escape codec.

#include <cstddef>
#include <cstdint>

#include "online/core/sdk_string.h"

namespace tag_field_internal {

enum CharClass : uint8_t {
  kStringEscape = 1,  // escaped inside text values
  kCodeEscape = 2,    // escaped inside four-character codes
  kStructEscape = 4,  // escaped inside structure texts
};
uint8_t Classes(unsigned char c);

inline unsigned char Byte(const char* text, size_t at) {
  return static_cast<unsigned char>(text[at]);
}
// A blank or control character (the terminator excluded).
inline bool IsSeparator(unsigned char c) { return c != 0 && c <= ' '; }
inline bool IsControl(unsigned char c) { return c != 0 && c < ' '; }

char Divider();
inline bool NewlineMode(char divider) { return divider == '\n'; }

// Output that stores what fits and counts everything, so that a writer can measure a value
// before it touches the record.
class TextSink {
 public:
  TextSink(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(char c) {
    if (length_ < capacity_) out_[length_] = c;
    ++length_;
  }
  void Append(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(text[i]);
  }
  void PutEscape(unsigned char c);  // '%' and two lower-case hexadecimal digits
  void PutHexByte(unsigned char c);
  size_t Length() const { return length_; }

 private:
  char* out_;
  size_t capacity_;
  size_t length_ = 0;
};

// Decodes one character of an escaped text at `text`: "%hh" is that byte, "%%" is '%',
// anything else is itself. Returns the number of characters taken.
size_t DecodeEscape(const char* text, unsigned char* out);

// End of the value starting at `value`: the first blank or control character outside double
// quotes, a control character also ending a quote.
size_t ValueLength(const char* value);

// One step of the walk over a record's fields.
struct FieldScan {
  enum Kind { kField, kEnd, kMalformed };
  Kind kind = kEnd;
  size_t keyBegin = 0;  // kMalformed: the position of the '=' that has no key
  size_t keyEnd = 0;    // position of '='
  size_t valueEnd = 0;
};
// The next field at or after `from`. A '=' without a key (at the start of the record or right
// after a blank or control character) is malformed and ends the walk, so that removing a field
// can never bring a field behind it into view.
FieldScan ScanField(const char* record, size_t from);

// The field of `key` (compared folding a-z to A-Z), or kEnd / kMalformed.
FieldScan LookupKey(const char* record, const char* key, size_t keyLength);

// Where the field after `field` begins, that is, where removing `field` stops.
size_t NextFieldStart(const char* record, const FieldScan& field);

// Whether a record ending in `last` needs a divider before a new field.
bool NeedsDivider(size_t length, unsigned char last, char divider);

bool IsValidKey(const char* key);

// Makes room for KEY= and a value of `valueLength` characters at the record's end, replacing
// the key's old field. Returns the position where the value goes, or -1 (record untouched)
// when the record is refused or the field does not fit.
long TagFieldPrepare(char* record, size_t size, const char* key, size_t valueLength,
                     char divider);

// The writer every typed writer goes through. `encode(TextSink&)` writes the value; it is
// called once to measure and once to write.
template <typename Encode>
int WriteField(char* record, int size, const char* key, Encode&& encode) {
  if (record == nullptr || size < 1) return -1;
  TextSink measure(nullptr, 0);
  encode(measure);
  const size_t valueLength = measure.Length();
  const size_t room = static_cast<size_t>(size);
  if (key == nullptr) {
    if (valueLength + 1 > room) return -1;
    TextSink out(record, valueLength);
    encode(out);
    record[valueLength] = '\0';
    return static_cast<int>(valueLength);
  }
  const char divider = Divider();  // read once: the reserved room depends on it
  const long at = TagFieldPrepare(record, room, key, valueLength, divider);
  if (at < 0) return -1;
  size_t end = static_cast<size_t>(at);
  TextSink out(record + end, valueLength);
  encode(out);
  end += valueLength;
  if (NewlineMode(divider)) record[end++] = '\n';
  record[end] = '\0';
  return static_cast<int>(end);
}

// Seconds since 1970 of a UTC calendar date (month 1-12), or 0 when no second of the 32-bit
// range has exactly these fields.
uint32_t SecondsOfDate(int year, int month, int day, int hour, int minute, int second);

}  // namespace tag_field_internal
