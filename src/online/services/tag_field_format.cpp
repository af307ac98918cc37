// The formatter: whole records built from a format text such as "INGAME=%d MESGS=%d".

#include <cstring>

#include "online/services/tag_field.h"
#include "online/services/tag_field_internal.h"

using namespace tag_field_internal;

// Builds record text in one pass over the format: literal characters are copied, a run of blanks
// becomes one divider, and typed values go through the null-key writers at the current position.
// All steps share `pos`, which moves only past accepted text. A missing, mismatched or oversized
// value ends the pass; what was written before it stays and is terminated. Without a leading `~`
// or `,` the old record is overwritten.
int TagFieldFormat(char* record, int size, const char* format,
                   std::initializer_list<TagFieldValue> values) {
  if (record == nullptr || size < 1 || format == nullptr) return 0;
  const size_t room = static_cast<size_t>(size);
  const size_t length = strnlen(record, room);
  const char divider = Divider();
  const char* f = format;
  size_t pos = 0;
  if (*f == '~' || *f == ',') {
    if (length == room) return 0;  // not terminated inside its buffer
    pos = length;
  }
  // Steps back over the line end so the list goes on: "A=1\n" with ",%d" and 2 becomes "A=1,2\n",
  // and 3 is returned.
  if (*f == ',') {
    while (pos > 0 && Byte(record, pos - 1) <= ' ') --pos;
  }
  const size_t start = pos;
  auto put = [&](char c) { record[pos++] = c; };
  auto roomLeft = [&] { return room - pos; };

  if (*f == '~') {
    ++f;
    if (pos > 0 && Byte(record, pos - 1) > 31 && roomLeft() >= 2) put(divider);
  } else if (*f == ',') {
    ++f;
    // No comma right after '=', so the first item of an empty list stands alone.
    if (pos > 0 && record[pos - 1] != '=' && roomLeft() >= 2) put(',');
  }

  const TagFieldValue* next = values.begin();
  const char* source = nullptr;  // the record that %x reads from
  // Each typed value is written bare at the current position; false stops the formatter.
  auto writeValue = [&](char kind) {
    if (next == values.end()) return false;  // the format asks for a value not given
    const TagFieldValue value = *next++;
    if ((kind == 's' || kind == 'i' || kind == 'x' || kind == 'r') != value.IsText()) {
      return false;
    }
    char* at = record + pos;
    const int left = static_cast<int>(roomLeft());
    // Keeps the low 32 bits; -1 survives the round trip for `%d`.
    const uint32_t bits = static_cast<uint32_t>(value.Number());
    int written = 0;
    switch (kind) {
      case 's': written = value.Text() ? TagFieldSetString(at, left, nullptr, value.Text()) : 0; break;
      case 'd': written = TagFieldSetNumber(at, left, nullptr, static_cast<int32_t>(bits)); break;
      case 't': written = TagFieldSetToken(at, left, nullptr, bits); break;
      case 'a': written = TagFieldSetAddress(at, left, nullptr, bits); break;
      case 'f': written = TagFieldSetFlags(at, left, nullptr, bits); break;
      case 'e': written = TagFieldSetDate(at, left, nullptr, bits); break;
      // Writes nothing; later `%x` entries search this record, and find nothing if no `%i` came
      // first.
      case 'i': source = value.Text(); break;
      case 'x': {
        const char* found = value.Text() ? TagFieldFind(source, value.Text()) : nullptr;
        written = found ? TagFieldSetRaw(at, left, nullptr, found) : 0;
        break;
      }
      case 'r': {
        const size_t count = value.Text() ? strlen(value.Text()) : 0;
        if (count + 1 > roomLeft()) return false;
        memcpy(at, value.Text(), count);
        written = static_cast<int>(count);
        break;
      }
    }
    if (written < 0) return false;
    pos += static_cast<size_t>(written);
    return true;
  };

  // Two bytes: one for a character, one for the terminator.
  while (*f != '\0' && roomLeft() >= 2) {
    const unsigned char c = static_cast<unsigned char>(*f);
    if (c <= ' ') {
      put(divider);
      while (*f != '\0' && Byte(f, 0) <= ' ') ++f;
    } else if (c == '#') {
      ++f;
      // The test for '\0' is needed because strchr also matches the terminator. An unknown letter
      // leaves the '%' as literal text.
      if (!writeValue('d')) break;
    } else if (c == '%' && f[1] != '\0' && strchr("sdtafeixr", f[1]) != nullptr) {
      const char kind = f[1];
      f += 2;
      if (!writeValue(kind)) break;
    } else {
      put(*f++);
    }
  }
  if (NewlineMode(divider) && pos > start && roomLeft() >= 2) put('\n');
  record[pos] = '\0';
  return static_cast<int>(pos - start);
}
