// The typed readers and writers of single values.

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "host/time_source.h"
#include "online/services/tag_field.h"
#include "online/core/sdk_time.h"
#include "online/services/tag_field_internal.h"

using namespace tag_field_internal;

namespace {

// A letter's position is its bit number, for reading and writing alike: '@' is bit 0, 'A' to 'Z'
// are bits 1 to 26, '0' to '3' are bits 27 to 30 and '-' is bit 31. Reordering the table changes
// the meaning of stored values.
constexpr char kFlagLetters[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ0123-";

uint32_t Now() { return static_cast<uint32_t>(CurrentTimeSource().UtcSeconds()); }

// Copies a text reader's result: the default for a missing value, the length alone for a
// null buffer. `produce(TextSink&)` writes the decoded value.
template <typename Produce>
int CopyValue(bool present, char* buffer, int size, const char* defaultText, Produce&& produce) {
  if (!present) {
    if (defaultText == nullptr) return -1;
    if (buffer == nullptr) return static_cast<int>(strlen(defaultText));
    if (size < 1) return -1;
    return TagFieldCopy(buffer, size, defaultText);
  }
  // A sink with no capacity stores nothing but still counts, so this gives the full decoded length
  // without the terminator.
  if (buffer == nullptr) {
    TextSink measure(nullptr, 0);
    produce(measure);
    return static_cast<int>(measure.Length());
  }
  if (size < 1) return -1;
  // One byte is kept back for the terminator. The sink goes on counting past its capacity, so the
  // length is cut to what was stored: a five-character value read into a buffer of 4 stores and
  // returns 3.
  TextSink out(buffer, static_cast<size_t>(size) - 1);
  produce(out);
  const size_t copied = std::min(out.Length(), static_cast<size_t>(size) - 1);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

// Decodes text[begin, end): quotes removed, escapes decoded.
void DecodeText(const char* text, size_t begin, size_t end, TextSink& out) {
  for (size_t i = begin; i < end;) {
    // Only a quote in the raw text is dropped. One written as "%22" comes out of DecodeEscape
    // below and is kept.
    if (text[i] == '"') {
      ++i;
      continue;
    }
    unsigned char c = 0;
    size_t taken = DecodeEscape(text + i, &c);
    if (i + taken > end) {  // an escape cut by the end of a list item is plain text
      c = Byte(text, i);
      taken = 1;
    }
    out.Put(static_cast<char>(c));
    i += taken;
  }
}

// Reads decimal (or, with `hex`, hexadecimal) digits into an unsigned number that wraps.
template <typename Unsigned>
Unsigned ReadDigits(const char*& p, bool hex) {
  Unsigned value = 0;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const int digit = hex ? SdkHexValue(c) : (SdkIsDigit(c) ? c - '0' : -1);
    if (digit < 0) return value;
    // The wrap is harmless to a caller that keeps only the low bits, as TagFieldGetAddress does.
    value = static_cast<Unsigned>(value * (hex ? 16u : 10u) + static_cast<unsigned>(digit));
    ++p;
  }
}

// As ReadDigits, but a number above `limit` reads as `limit`: a count that does not fit is
// pinned at the end of the range rather than turned into an unrelated one.
uint64_t ReadDigitsUpTo(const char*& p, bool hex, uint64_t limit) {
  uint64_t value = 0;
  const uint64_t base = hex ? 16 : 10;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const int digit = hex ? SdkHexValue(c) : (SdkIsDigit(c) ? c - '0' : -1);
    if (digit < 0) return value;
    const auto d = static_cast<uint64_t>(digit);
    // The test is made before multiplying, so nothing overflows. With limit 2147483647 and value
    // 214748364, the digit 7 passes because (limit - 7) / 10 is 214748364, while 8 gives 214748363
    // and pins the value. Once pinned it stays at the limit, and the remaining digits are still
    // consumed.
    value = value > (limit - d) / base ? limit : value * base + d;
    ++p;
  }
}

// Up to `maxDigits` decimal digits; -1 when there are none.
int ReadShort(const char*& p, int maxDigits) {
  int value = -1;
  for (int i = 0; i < maxDigits && SdkIsDigit(static_cast<unsigned char>(*p)); ++i, ++p) {
    // The -1 start marks "no digits" and must not enter the sum, so the first digit starts from 0.
    // This lets a caller tell a missing part from a part that is 0.
    value = (value < 0 ? 0 : value * 10) + (*p - '0');
  }
  return value;
}

// A decimal or '$' hexadecimal number of seconds; false when it overflows 32 bits.
bool ReadSeconds(const char*& p, bool hex, uint32_t* seconds) {
  uint64_t value = 0;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const int digit = hex ? SdkHexValue(c) : (SdkIsDigit(c) ? c - '0' : -1);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the 64-bit value never comes near its own overflow. No digits
    // at all gives 0 and true.
    if (value > UINT32_MAX) return false;
    ++p;
  }
  *seconds = static_cast<uint32_t>(value);
  return true;
}

// Seconds of a date value, or 0 when it is none.
uint32_t ParseDate(const char* value) {
  const char* p = value;
  uint32_t seconds = 0;
  if (*p == '$') {
    ++p;
    return ReadSeconds(p, true, &seconds) ? seconds : 0;
  }
  if (SdkIsDigit(static_cast<unsigned char>(*p))) {
    // Tried on a copy, so that the date form can start again from the first digit. The number
    // counts as seconds only if the value ends right after it: "2024.3.15-8:05:00" stops at '.',
    // and "20240315080500" overflows 32 bits, so both go on to the date form, while the shorter
    // "20240315" is taken as seconds.
    const char* q = p;
    if (ReadSeconds(q, false, &seconds) && Byte(q, 0) <= ' ') return seconds;
  }
  // The date form: year, then month, day, hour, minute and second, each after one separator
  // that is passed only when it is not a digit (so a compact form of digits also reads).
  int parts[6];
  parts[0] = ReadShort(p, 4);
  for (int i = 1; i < 6; ++i) {
    // The terminator is not passed, so a short value leaves p on it and the remaining parts read
    // as -1.
    if (*p != '\0' && !SdkIsDigit(static_cast<unsigned char>(*p))) ++p;
    parts[i] = ReadShort(p, 2);
  }
  // A missing part is -1 and fails its lower bound, so all six parts are required. These bounds
  // are only coarse: whether the day exists in its month and the result fits 32 bits is left to
  // SecondsOfDate, which also answers 0.
  if (parts[0] < 1970 || parts[0] > 2107 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
      parts[2] > 31 || parts[3] < 0 || parts[3] > 23 || parts[4] < 0 || parts[4] > 59 ||
      parts[5] < 0 || parts[5] > 61) {
    return 0;
  }
  return SecondsOfDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

// The calendar counts years from 1900 and months from 0, hence the additions. Month, day and hour
// are not padded, as in "2001.9.9-1:46:40". The longest form, such as "2100.12.31-23:59:59", has
// 19 characters and fills the array exactly with its terminator.
void PutDate(TextSink& out, uint32_t seconds) {
  SdkCalendar parts{};
  SdkSecsToCalendar(&parts, seconds);
  char text[20];
  const int length = snprintf(text, sizeof text, "%d.%d.%d-%d:%02d:%02d", parts.year + 1900,
                              parts.month + 1, parts.monthDay, parts.hour, parts.minute,
                              parts.second);
  if (length > 0) out.Append(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1));
}

template <typename Integer>
void PutDecimal(TextSink& out, Integer number) {
  // Room for the 20 characters of the smallest 64-bit number. std::to_chars writes no terminator,
  // so the length comes from the returned pointer.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, number);
  out.Append(text, static_cast<size_t>(result.ptr - text));
}

void PutHex(TextSink& out, uint64_t number) {
  char text[20];
  const auto result = std::to_chars(text, text + sizeof text, number, 16);
  out.Append(text, static_cast<size_t>(result.ptr - text));
}

}  // namespace

int TagFieldGetString(const char* value, char* buffer, int size, const char* defaultText) {
  return CopyValue(value != nullptr, buffer, size, defaultText, [&](TextSink& out) {
    DecodeText(value, 0, ValueLength(value), out);
  });
}

int TagFieldGetRaw(const char* value, char* buffer, int size, const char* defaultText) {
  return CopyValue(value != nullptr, buffer, size, defaultText,
                   [&](TextSink& out) { out.Append(value, ValueLength(value)); });
}

// Splits the raw value first and decodes only the chosen item, so an escaped delimiter does not
// split and one inside quotes does not either. In a,"b,c",d with ',' and index 1 the item is [2,
// 7), which decodes to b,c. An empty item counts as found and gives an empty text; a negative
// index or one past the last item gives the default.
int TagFieldGetDelim(const char* value, char* buffer, int size, const char* defaultText,
                     int index, char delimiter) {
  size_t begin = 0;
  size_t end = 0;
  bool found = false;
  if (value != nullptr && index >= 0) {
    const size_t length = ValueLength(value);
    bool quoted = false;
    int item = 0;
    // Runs one step past the last character, because the end of the value closes the last item
    // just as a delimiter would.
    for (size_t i = 0; i <= length; ++i) {
      if (i < length && value[i] == '"') quoted = !quoted;
      if (i == length || (value[i] == delimiter && !quoted)) {
        if (item == index) {
          end = i;
          found = true;
          break;
        }
        ++item;
        begin = i + 1;
      }
    }
  }
  return CopyValue(found, buffer, size, defaultText,
                   [&](TextSink& out) { DecodeText(value, begin, end, out); });
}

int32_t TagFieldGetNumber(const char* value, int32_t defaultValue) {
  if (value == nullptr) return defaultValue;
  const char* p = value;
  bool negative = false;
  bool hex = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  } else if (*p == '$') {
    hex = true;
    ++p;
  } else if (!SdkIsDigit(static_cast<unsigned char>(*p))) {
    // A value that is present but does not start like a number reads as 0; the default is only for
    // a missing one.
    return 0;
  }
  // '$' gives the 32 bits themselves ($ffffffff is -1); decimals keep their sign.
  if (hex) return static_cast<int32_t>(static_cast<uint32_t>(ReadDigitsUpTo(p, true, UINT32_MAX)));
  // The negative range reaches one further, to 2147483648. That magnitude does not fit int32_t, so
  // the sign is applied in 64 bits before narrowing.
  const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
  const uint64_t magnitude = ReadDigitsUpTo(p, false, limit);
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

// Takes a sign and then an optional '$', the order TagFieldSetNumber64 writes. Unlike in
// TagFieldGetNumber, hexadecimal is a magnitude here and not a bit pattern: "$ffffffffffffffff"
// gives INT64_MAX, not -1.
int64_t TagFieldGetNumber64(const char* value, int64_t defaultValue) {
  if (value == nullptr) return defaultValue;
  const char* p = value;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  const bool hex = *p == '$';
  if (hex) ++p;
  // The writer gives the magnitude after the sign, so both forms saturate the same way.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  const uint64_t magnitude = ReadDigitsUpTo(p, hex, limit);
  // Negated as unsigned, where 2^63 maps to itself and converts to INT64_MIN; negating it as a
  // signed number would overflow.
  return negative ? static_cast<int64_t>(0u - magnitude) : static_cast<int64_t>(magnitude);
}

uint32_t TagFieldGetFlags(const char* value, uint32_t defaultValue) {
  if (value == nullptr) return defaultValue;
  uint32_t bits = 0;
  for (const char* p = value;; ++p) {
    char c = *p;
    // '`' stands just before 'a' as '@' does before 'A', so it folds to '@' along with the
    // lower-case letters.
    if (c == '`') c = '@';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // strchr also finds the terminator of the table, which would give position 32 and an invalid
    // shift, so the end of the value is tested apart. The first character not in the table ends
    // the flags, and the bits gathered so far are returned.
    const char* letter = c != '\0' ? strchr(kFlagLetters, c) : nullptr;
    if (letter == nullptr) return bits;
    bits |= 1u << (letter - kFlagLetters);
  }
}

uint32_t TagFieldGetAddress(const char* value, uint32_t defaultValue) {
  if (value == nullptr) return defaultValue;
  uint32_t address = 0;
  const char* p = value;
  for (;;) {
    address = (address << 8) | (ReadDigits<uint32_t>(p, false) & 0xFF);
    if (*p != '.') return address;
    ++p;
  }
}

uint32_t TagFieldGetToken(const char* value, uint32_t defaultValue) {
  if (value == nullptr || Byte(value, 0) <= ' ') return defaultValue;
  uint32_t code = 0;
  const char* p = value;
  // The first character lands in the highest byte. Once p reaches a separator or the terminator it
  // stays there, so the rest are blanks: "ab" gives 0x61622020.
  for (int i = 0; i < 4; ++i) {
    unsigned char c = ' ';
    // A blank or control character ends the code, which is then padded with blanks.
    if (Byte(p, 0) > ' ') p += DecodeEscape(p, &c);
    code = (code << 8) | c;
  }
  return code;
}

uint32_t TagFieldGetDate(const char* value, uint32_t defaultValue) {
  const uint32_t seconds = value != nullptr ? ParseDate(value) : 0;
  // 0 seconds is ParseDate's answer for "no date", so a stored 0 also falls back to the default,
  // and a default of 0 asks for the current time.
  if (seconds != 0) return seconds;
  return defaultValue != 0 ? defaultValue : Now();
}

int TagFieldGetDateParts(const char* value, int* year, int* month, int* day, int* hour,
                         int* minute, int* second, int32_t offset) {
  const uint32_t seconds = value != nullptr ? ParseDate(value) : 0;
  if (seconds == 0) return -1;
  // Shifted out of the range of seconds the date has no parts.
  const int64_t shifted = static_cast<int64_t>(seconds) + offset;
  // Checked before any output is written, so on -1 the caller's variables keep their values. The
  // offset is added here and subtracted in TagFieldSetDateParts, so the same offset must be given
  // to both.
  if (shifted < 0 || shifted > static_cast<int64_t>(UINT32_MAX)) return -1;
  SdkCalendar parts{};
  SdkSecsToCalendar(&parts, static_cast<uint32_t>(shifted));
  if (year) *year = parts.year + 1900;
  if (month) *month = parts.month + 1;
  if (day) *day = parts.monthDay;
  if (hour) *hour = parts.hour;
  if (minute) *minute = parts.minute;
  if (second) *second = parts.second;
  return 0;
}

double TagFieldGetFloat(const char* value, double defaultValue) {
  if (value == nullptr) return defaultValue;
  const char* p = value;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // The digits are delimited by hand so that std::from_chars sees only digits and one point, never
  // an exponent or a word such as "inf". With no digits, or a number out of range, it fails and
  // the result is 0, not the default.
  const char* end = p;
  while (SdkIsDigit(static_cast<unsigned char>(*end))) ++end;
  if (*end == '.') {
    ++end;
    while (SdkIsDigit(static_cast<unsigned char>(*end))) ++end;
  }
  double number = 0;
  if (std::from_chars(p, end, number, std::chars_format::fixed).ec != std::errc()) return 0;
  return negative ? -number : number;
}

int TagFieldGetBinary(const char* value, void* buffer, int size) {
  if (value == nullptr || (value[0] != '$' && value[0] != '^')) return -1;
  if (buffer != nullptr && size < 1) return -1;
  // A null buffer sets no limit, so the whole value is counted and the caller learns the size it
  // needs. With a buffer, decoding stops when it is full and the bytes stored are returned.
  const size_t limit = buffer != nullptr ? static_cast<size_t>(size) : SIZE_MAX;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t count = 0;
  const char* p = value + 1;
  if (value[0] == '$') {
    // The second digit is read only after the first proved to be one, so the terminator is never
    // passed. A single digit left at the end is dropped.
    for (; count < limit && SdkHexValue(Byte(p, 0)) >= 0 && SdkHexValue(Byte(p, 1)) >= 0; p += 2) {
      const int byte = SdkHexValue(Byte(p, 0)) * 16 + SdkHexValue(Byte(p, 1));
      if (out) out[count] = static_cast<unsigned char>(byte);
      ++count;
    }
    return static_cast<int>(count);
  }
  // The '^' form carries 7 bits per character, lowest bits first, with the top bit set on each.
  // Before a character is added at most 7 bits are held, so one yields at most one byte.
  // Characters ff 83 80 give 0x7F, then 0x1FF with 14 bits, storing ff; the 6 bits left and the
  // next 7 store 01. The bits left at the end are the writer's padding and are dropped.
  uint32_t bits = 0;
  int held = 0;
  for (; count < limit && Byte(p, 0) >= 128; ++p) {
    bits |= static_cast<uint32_t>(Byte(p, 0) & 0x7F) << held;
    held += 7;
    if (held >= 8) {
      if (out) out[count] = static_cast<unsigned char>(bits);
      ++count;
      bits >>= 8;
      held -= 8;
    }
  }
  return static_cast<int>(count);
}

int TagFieldSetString(char* record, int size, const char* key, const char* text) {
  // A null text removes the field and reports 0 rather than writing an empty value.
  if (text == nullptr) {
    if (record != nullptr && key != nullptr) TagFieldDelete(record, key);
    return 0;
  }
  // Quotes keep a blank from ending the value in ValueLength and a comma from splitting it in
  // TagFieldGetDelim; the readers that decode drop them again.
  const bool quoted = strpbrk(text, " ,") != nullptr;
  return WriteField(record, size, key, [&](TextSink& out) {
    if (quoted) out.Put('"');
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (Classes(c) & kStringEscape) {
        out.PutEscape(c);
      } else {
        out.Put(*p);
      }
    }
    if (quoted) out.Put('"');
  });
}

int TagFieldSetRaw(char* record, int size, const char* key, const char* text) {
  if (text == nullptr) {
    if (record != nullptr && key != nullptr) TagFieldDelete(record, key);
    return 0;
  }
  // Nothing is escaped here, so the text is cut at the first separator outside quotes; what
  // follows could otherwise be taken for another field.
  const size_t length = ValueLength(text);
  return WriteField(record, size, key, [&](TextSink& out) { out.Append(text, length); });
}

int TagFieldSetNumber(char* record, int size, const char* key, int32_t number) {
  return WriteField(record, size, key, [&](TextSink& out) { PutDecimal(out, number); });
}

int TagFieldSetNumber64(char* record, int size, const char* key, int64_t number) {
  return WriteField(record, size, key, [&](TextSink& out) {
    // Small numbers stay decimal and others become a sign, '$' and the hexadecimal magnitude: 9999
    // is "9999", 10000 is "$2710" and -10000 is "-$2710". The magnitude is formed as unsigned so
    // that INT64_MIN has one.
    if (number >= -9999 && number <= 9999) {
      PutDecimal(out, number);
      return;
    }
    const uint64_t bits = static_cast<uint64_t>(number);
    if (number < 0) out.Put('-');
    out.Put('$');
    PutHex(out, number < 0 ? 0u - bits : bits);
  });
}

int TagFieldSetFlags(char* record, int size, const char* key, uint32_t bits) {
  return WriteField(record, size, key, [&](TextSink& out) {
    // Letters come out in rising bit order, so 0x80000003 gives "@A-". No bits set gives an empty
    // value, which reads back as 0.
    for (int bit = 0; bit < 32; ++bit) {
      if (bits & (1u << bit)) out.Put(kFlagLetters[bit]);
    }
  });
}

int TagFieldSetAddress(char* record, int size, const char* key, uint32_t address) {
  return WriteField(record, size, key, [&](TextSink& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      PutDecimal(out, (address >> shift) & 0xFF);
      if (shift > 0) out.Put('.');
    }
  });
}

int TagFieldSetToken(char* record, int size, const char* key, uint32_t code) {
  return WriteField(record, size, key, [&](TextSink& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const unsigned char c = static_cast<unsigned char>(code >> shift);
      if (Classes(c) & kCodeEscape) {
        out.PutEscape(c);
      } else {
        out.Put(static_cast<char>(c));
      }
    }
  });
}

int TagFieldSetDate(char* record, int size, const char* key, uint32_t seconds) {
  // The clock is read once, outside the writer: WriteField runs the lambda twice, and a tick
  // between measuring and writing could change the length of the date.
  const uint32_t when = seconds != 0 ? seconds : Now();
  return WriteField(record, size, key, [&](TextSink& out) { PutDate(out, when); });
}

int TagFieldSetDateParts(char* record, int size, const char* key, int year, int month, int day,
                         int hour, int minute, int second, int32_t offset) {
  // SecondsOfDate answers 0 for an impossible date, so the first second of 1970 is refused along
  // with it. The difference is taken in 64 bits so that the range check sees the true result.
  const uint32_t local = SecondsOfDate(year, month, day, hour, minute, second);
  const int64_t seconds = static_cast<int64_t>(local) - offset;
  if (local == 0 || seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) return -1;
  return WriteField(record, size, key,
                    [&](TextSink& out) { PutDate(out, static_cast<uint32_t>(seconds)); });
}

int TagFieldSetFloat(char* record, int size, const char* key, double number) {
  if (!std::isfinite(number)) return -1;  // has no decimal form
  char text[400];  // the fixed form of the largest double with four decimals fits
  const auto result = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 4);
  // The text has four decimals at this point, so the trimming always meets the point: 1.5 goes
  // from "1.5000" to "1.5", and 2 from "2.0000" to "2.0".
  size_t length = static_cast<size_t>(result.ptr - text);
  while (text[length - 1] == '0' && text[length - 2] != '.') --length;  // keeps one decimal
  return WriteField(record, size, key, [&](TextSink& out) { out.Append(text, length); });
}

int TagFieldSetBinary(char* record, int size, const char* key, const void* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return WriteField(record, size, key, [&](TextSink& out) {
    // The mark is written even for no bytes, so an empty block reads back as 0 bytes and not as
    // the -1 of a value that is not binary.
    out.Put('$');
    for (int i = 0; i < length; ++i) out.PutHexByte(bytes[i]);
  });
}

int TagFieldSetBinary7(char* record, int size, const char* key, const void* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return WriteField(record, size, key, [&](TextSink& out) {
    out.Put('^');
    // Bytes enter above the bits still held, at most 6, and leave from the bottom seven at a time.
    // Bytes ff 01 give ff, then 83, with 2 bits left over that go out as 80. TagFieldGetBinary
    // depends on this order.
    uint32_t bits = 0;
    int held = 0;
    for (int i = 0; i < length; ++i) {
      bits |= static_cast<uint32_t>(bytes[i]) << held;
      held += 8;
      while (held >= 7) {
        out.Put(static_cast<char>(0x80 | (bits & 0x7F)));
        bits >>= 7;
        held -= 7;
      }
    }
    // The last 1 to 6 bits go out padded with zeros. The padding is under 7 bits, so the reader
    // cannot make an extra byte of it. After each 7 bytes, which fill 8 characters exactly,
    // nothing is held and no character is added.
    if (held > 0) out.Put(static_cast<char>(0x80 | (bits & 0x7F)));
  });
}
