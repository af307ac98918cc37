/*
 * Extracts values from XML text by scanning its characters anew on each call, keeping no state
 * between calls. XmlFind, XmlNext and XmlSkip move between elements; the typed getters then go
 * through XmlContent or XmlAttribFind to the first character of a value and parse from there.
 * Underneath, ScanTag, SkipSpecial and ElementEnd decide where markup ends, so that a ">" in
 * quotes or a tag inside a comment does not mislead the search. Returned references point into the
 * caller's text and are valid only as long as it is. Null is accepted as an element, so the result
 * of a failed search can be passed straight on.
 */
#include "online/services/xml_reader.h"

#include <cstring>

#include "online/core/sdk_string.h"
#include "online/core/sdk_time.h"

namespace {

// NUL is below the blank and so ends a name too, which keeps the name loops inside the text. The
// cast keeps bytes from 0x80 up as name characters where char is signed. "=" is not included, so
// attribute scans test for it themselves.
bool EndsName(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '>' || c == '/'; }
bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Just after `terminator`, or null when the text ends first.
const char* After(const char* p, const char* terminator) {
  const char* found = std::strstr(p, terminator);
  return found != nullptr ? found + std::strlen(terminator) : nullptr;
}

// From the "<" of a start or end tag to just after its ">", quoted values passed over whole;
// null at the text's end. `selfClosing` tells a "/>" ending.
const char* ScanTag(const char* p, bool* selfClosing) {
  // Holds the last character seen, with a quoted value leaving its closing quote here. So <a
  // b="/"> is not taken as self-closing, while <a b="x"/> is.
  char previous = '\0';
  for (++p; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\'') {
      const char* close = std::strchr(p + 1, *p);
      if (close == nullptr) return nullptr;
      p = close;
    } else if (*p == '>') {
      if (selfClosing != nullptr) *selfClosing = previous == '/';
      return p + 1;
    }
    previous = *p;
  }
  return nullptr;
}

// Comments, CDATA, processing instructions and declarations from their "<" to just after
// their end; null at the text's end. Declarations balance "<" and ">" outside quotes.
const char* SkipSpecial(const char* p) {
  // The search starts behind the opener, so the dashes of "<!--" cannot serve as part of the
  // closing "-->".
  if (StartsWith(p, "<!--")) return After(p + 4, "-->");
  if (StartsWith(p, "<![CDATA[")) return After(p + 9, "]]>");
  if (StartsWith(p, "<?")) return After(p + 2, "?>");
  // For <!DOCTYPE a [<!ELEMENT b ANY>]> the depth goes 1, 2, 1, 0, and only the last ">" ends the
  // declaration.
  int depth = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\'') {
      const char* close = std::strchr(p + 1, *p);
      if (close == nullptr) return nullptr;
      p = close;
    } else if (*p == '<') {
      ++depth;
    } else if (*p == '>' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

bool IsSpecial(const char* p) { return p[0] == '<' && (p[1] == '!' || p[1] == '?'); }

// The end of the element at `p` (just after its last ">"), or null.
const char* ElementEnd(const char* p) {
  if (IsSpecial(p)) return SkipSpecial(p);
  // Counts open tags without comparing their names. For <a><b/>x</a> the depth is 1 after <a>,
  // still 1 after <b/>, and 0 after </a>, where the scan ends.
  int depth = 0;
  while (*p != '\0') {
    if (*p != '<') {
      ++p;
      continue;
    }
    if (IsSpecial(p)) {
      // Passing over specials whole keeps tags written inside comments or CDATA out of the count.
      p = SkipSpecial(p);
    } else {
      const bool closing = p[1] == '/';
      bool selfClosing = false;
      p = ScanTag(p, &selfClosing);
      if (closing) {
        --depth;
      } else if (!selfClosing) {
        ++depth;
      }
    }
    if (p == nullptr) return nullptr;
    // Zero is also reached at once when the element itself is self-closing, so its end is just
    // behind its own tag.
    if (depth <= 0) return p;
  }
  return nullptr;
}

// The next element start at or after `p` among siblings: text, comments and other specials
// passed over; null at an end tag (the parent's end) or the text's end.
const char* NextElement(const char* p) {
  // A null start is allowed so that callers can feed in the result of XmlSkip directly.
  while (p != nullptr) {
    p = std::strchr(p, '<');
    if (p == nullptr || p[1] == '/') return nullptr;
    if (!IsSpecial(p)) return p;
    p = SkipSpecial(p);
  }
  return nullptr;
}

// Compares the element name at `name` with the path step at `path`; on a match `rest` is
// the path after the step (at its "." or NUL).
bool MatchStep(const char* name, const char* path, const char** rest) {
  const char* n = name;
  const char* p = path;
  for (;;) {
    // The wildcard runs to the first occurrence of the character behind it and never backs up.
    // "%*:Body" on "soap:Body" moves to the ":" and then compares literally; "%*b" on "abb" stops
    // at the first "b" and fails, because the name goes on.
    if (p[0] == '%' && p[1] == '*') {
      const char target = p[2];
      while (!EndsName(*n) && *n != target) ++n;
      p += 2;
      continue;
    }
    if (*p == '\0' || *p == '.') break;
    if (*n != *p) return false;
    ++n;
    ++p;
  }
  *rest = p;
  // The name must end where the step ends, so "Item" does not match "Items"; an empty name never
  // matches.
  return n != name && EndsName(*n);
}

// Decodes the character at `p` (an entity when at "&") and moves past it.
// Returns -1 for a character that stores nothing (a numeric entity of code 0).
int DecodeChar(const char** at) {
  const char* p = *at;
  if (*p != '&') {
    *at = p + 1;
    return static_cast<unsigned char>(*p);
  }
  static const struct {
    const char* name;
    char value;
  } kNamed[] = {{"amp", '&'}, {"apos", '\''}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'}};
  ++p;
  // -2 marks "nothing recognised yet", kept apart from -1, which means a recognised entity that
  // stores nothing.
  int value = -2;
  for (const auto& entity : kNamed) {
    if (StartsWith(p, entity.name)) {
      p += std::strlen(entity.name);
      value = static_cast<unsigned char>(entity.value);
      break;
    }
  }
  if (value == -2 && p[0] == '#') {
    const bool hex = p[1] == 'x' || p[1] == 'X';
    const char* digits = p + (hex ? 2 : 1);
    const char* q = digits;
    unsigned code = 0;
    for (;; ++q) {
      int digit;
      if (*q >= '0' && *q <= '9') {
        digit = *q - '0';
      } else if (hex && *q >= 'a' && *q <= 'f') {
        digit = *q - 'a' + 10;
      } else if (hex && *q >= 'A' && *q <= 'F') {
        digit = *q - 'A' + 10;
      } else {
        break;
      }
      // Only the low eight bits are kept, as the result is one byte; masking at each digit also
      // stops long numbers from overflowing. "&#65;" gives 65, while "&#300;" runs through 3 and
      // 30 to 44.
      code = (code * (hex ? 16u : 10u) + static_cast<unsigned>(digit)) & 0xFFu;
    }
    // Without digits the value stays -2, so "&#;" comes out as "~#;".
    if (q != digits) {
      p = q;
      value = code == 0 ? -1 : static_cast<int>(code);
    }
  }
  if (value == -2) {  // unknown: a "~" and the name read on as text
    *at = p;
    return '~';
  }
  // The semicolon is optional: "&lt5" reads as "<" followed by "5".
  if (*p == ';') ++p;
  *at = p;
  return value;
}

// Copies decoded characters from `p` until `stop` says so, at most size - 1; trims trailing
// blanks. Returns the count stored.
template <typename Stop>
int32_t CopyDecoded(const char* p, char* buffer, int32_t size, Stop stop) {
  int32_t count = 0;
  // The stop test sees the raw character before decoding, so "&lt;" in content or "&quot;" in a
  // quoted value does not end the copy. Callers guarantee a size of at least 1, which leaves room
  // for the terminator.
  while (*p != '\0' && !stop(*p) && count < size - 1) {
    const int c = DecodeChar(&p);
    if (c >= 0) buffer[count++] = static_cast<char>(c);
  }
  while (count > 0 && static_cast<unsigned char>(buffer[count - 1]) <= ' ') --count;
  buffer[count] = '\0';
  return count;
}

// The default is copied as it stands, without decoding entities or trimming. A missing default
// empties the buffer and returns -1, which differs from the 0 of an empty value.
int32_t CopyDefault(char* buffer, int32_t size, const char* defaultValue) {
  if (defaultValue == nullptr) {
    buffer[0] = '\0';
    return -1;
  }
  int32_t count = 0;
  while (defaultValue[count] != '\0' && count < size - 1) {
    buffer[count] = defaultValue[count];
    ++count;
  }
  buffer[count] = '\0';
  return count;
}

int32_t ReadInteger(const char* p) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once the value is past the 32-bit range, further digits are consumed but not added, so the
    // 64-bit number cannot overflow. The bound is one above INT32_MAX because "-2147483648" needs
    // that magnitude.
    if (value <= int64_t{INT32_MAX} + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// An unsigned decimal number, saturating at the 32-bit bound; false without digits.
bool XmlReadNumber(const char** at, int32_t* value) {
  const char* p = *at;
  int64_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    // Clamping after each digit keeps the next multiplication within 64 bits.
    if (number > INT32_MAX) number = INT32_MAX;
  }
  // On failure the caller's position stays where it was.
  if (p == *at) return false;
  *value = static_cast<int32_t>(number);
  *at = p;
  return true;
}

uint32_t ReadToken(const char* p, bool attribute) {
  // Short tokens keep blanks on the left: "ab" gives 0x20206162. Longer ones push their first
  // characters out, so "abcde" leaves "bcde".
  uint32_t token = 0x20202020;
  char quote = '\0';
  if (attribute && (*p == '"' || *p == '\'')) quote = *p++;
  for (; *p != '\0'; ++p) {
    // A quoted value may contain blanks and ends at its own quote or a ">"; an unquoted one ends
    // at a blank or at markup.
    if (quote != '\0' ? (*p == quote || *p == '>')
                      : (static_cast<unsigned char>(*p) <= ' ' || *p == '<' || *p == '>')) {
      break;
    }
    token = token << 8 | static_cast<unsigned char>(*p);
  }
  return token;
}

uint32_t ReadDate(const char* p, uint32_t defaultValue) {
  int32_t part[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (!XmlReadNumber(&p, &part[i])) return defaultValue;
    // Each separator is skipped only in its own place. If one is missing or wrong, the next number
    // finds no digit and the default is returned; a date without a time, such as "2024-01-02",
    // fails this way too. Text behind the seconds is not examined.
    if ((i <= 1 && (*p == '.' || *p == '-')) || (i == 2 && (*p == ' ' || *p == 'T')) ||
        ((i == 3 || i == 4) && *p == ':')) {
      ++p;
    }
  }
  if (part[0] < 1970 || part[0] > 2099 || part[1] < 1 || part[1] > 12 || part[2] < 1 ||
      part[2] > 31 || part[3] > 23 || part[4] > 59 || part[5] > 61) {
    return defaultValue;
  }
  // The calendar search knows seconds 0 to 59 only; leap seconds run on past them.
  SdkCalendar calendar{};
  // The calendar counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  calendar.year = part[0] - 1900;
  calendar.month = part[1] - 1;
  calendar.monthDay = part[2];
  calendar.hour = part[3];
  calendar.minute = part[4];
  calendar.second = part[5] > 59 ? 59 : part[5];
  const uint32_t seconds = SdkCalendarToSecs(&calendar);
  // The conversion's 0 stands for failure, yet it is also the true result for the first second of
  // 1970, which this flag lets through.
  const bool epoch = part[0] == 1970 && part[1] == 1 && part[2] == 1 && part[3] == 0 &&
                     part[4] == 0 && part[5] == 0;
  if (seconds == 0 && !epoch) return defaultValue;  // no such day (31 February)
  // Adds back what was cut off above: second 60 becomes 59 plus 1, second 61 becomes 59 plus 2.
  return seconds + static_cast<uint32_t>(part[5] > 59 ? part[5] - 59 : 0);
}

}  // namespace

const char* XmlContent(const char* element) {
  if (element == nullptr || *element != '<' || element[1] == '/') return nullptr;
  bool selfClosing = false;
  const char* content = ScanTag(element, &selfClosing);
  // <a/> has no content and <a></a> has empty content, so the getters give their default for the
  // first but read an empty value from the second.
  return content == nullptr || selfClosing ? nullptr : content;
}

const char* XmlSkip(const char* element) {
  if (element == nullptr || *element != '<') return nullptr;
  const char* p = ElementEnd(element);
  if (p == nullptr) return nullptr;
  p = SdkSkipBlanks(p);
  // What follows may be text or the parent's end tag as well as an element, so XmlNext and XmlFind
  // pass the result through NextElement.
  return *p != '\0' ? p : nullptr;
}

const char* XmlNext(const char* element) {
  if (element == nullptr || *element != '<') return nullptr;
  const char* name = element + 1;
  size_t length = 0;
  while (!EndsName(name[length])) ++length;
  for (const char* p = NextElement(XmlSkip(element)); p != nullptr; p = NextElement(XmlSkip(p))) {
    // Comparing the length alone would let "item" accept "items"; the character behind the name
    // must end it as well.
    if (std::strncmp(p + 1, name, length) == 0 && EndsName(p[1 + length])) return p;
  }
  return nullptr;
}

const char* XmlFind(const char* text, const char* path) {
  if (text == nullptr || path == nullptr || *text == '\0' || *path == '\0') return nullptr;
  // A leading "." steps into the element first; the path "." alone therefore returns its content
  // reference.
  if (path[0] == '.' && text[0] == '<') {
    text = XmlContent(text);
    ++path;
    if (text == nullptr || *path == '\0') return text;
  }
  for (const char* element = NextElement(text); element != nullptr;
       element = NextElement(XmlSkip(element))) {
    const char* rest = nullptr;
    if (!MatchStep(element + 1, path, &rest)) continue;
    if (*rest == '\0') return element;
    // The rest of the path is searched inside the first element that matches, and only there.
    const char* content = XmlContent(element);
    // For "a.b", rest stands at ".b" and the search goes on for "b" inside the content of a. For
    // "a." nothing follows the dot, so the content itself is the answer.
    if (content == nullptr || rest[1] == '\0') return content;
    return XmlFind(content, rest + 1);
  }
  return nullptr;
}

int32_t XmlContentGetString(const char* element, char* buffer, int32_t size,
                            const char* defaultValue) {
  if (buffer == nullptr || size < 1) return -1;
  const char* content = XmlContent(element);
  if (content == nullptr) return CopyDefault(buffer, size, defaultValue);
  // Reading stops at the first "<", so in "one<b/>two" only "one" is returned.
  return CopyDecoded(SdkSkipBlanks(content), buffer, size, [](char c) { return c == '<'; });
}

int32_t XmlContentGetInteger(const char* element, int32_t defaultValue) {
  const char* content = XmlContent(element);
  // The default stands for missing content only. Text without leading digits gives 0, and "12px"
  // gives 12.
  return content == nullptr ? defaultValue : ReadInteger(SdkSkipBlanks(content));
}

uint32_t XmlContentGetAddress(const char* element, uint32_t defaultValue) {
  const char* p = XmlContent(element);
  if (p == nullptr) return defaultValue;
  p = SdkSkipBlanks(p);
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t part = 0;
    if (!XmlReadNumber(&p, &part) || part > 255) return defaultValue;
    address = address << 8 | static_cast<uint32_t>(part);
    if (i < 3 && *p++ != '.') return defaultValue;
  }
  return address;
}

uint32_t XmlContentGetToken(const char* element, uint32_t defaultValue) {
  const char* content = XmlContent(element);
  return content == nullptr ? defaultValue : ReadToken(SdkSkipBlanks(content), false);
}

uint32_t XmlContentGetDate(const char* element, uint32_t defaultValue) {
  const char* content = XmlContent(element);
  return content == nullptr ? defaultValue : ReadDate(SdkSkipBlanks(content), defaultValue);
}

int32_t XmlContentGetBinary(const char* element, uint8_t* buffer, int32_t size) {
  if (size < 0) return -1;
  // A size of zero is answered before the element is looked at, so even a null element gives 0
  // here.
  if (size == 0) return 0;
  const char* p = XmlContent(element);
  if (p == nullptr) return -1;
  p = SdkSkipBlanks(p);
  int32_t count = 0;
  static const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The second digit is read only when the first is valid, which keeps the scan from passing the
  // NUL. An odd last digit is dropped: "0A1F3" gives the two bytes 0x0A and 0x1F.
  while (count < size && hex(p[0]) >= 0 && hex(p[1]) >= 0) {
    if (buffer != nullptr) buffer[count] = static_cast<uint8_t>(hex(p[0]) << 4 | hex(p[1]));
    ++count;
    p += 2;
  }
  return count;
}

const char* XmlAttribFind(const char* element, const char* name) {
  if (element == nullptr || name == nullptr || *element != '<') return nullptr;
  const size_t wanted = std::strlen(name);
  const char* p = element + 1;
  while (!EndsName(*p)) ++p;
  for (;;) {
    p = SdkSkipBlanks(p);
    if (*p == '\0' || *p == '>' || (p[0] == '/' && p[1] == '>')) return nullptr;
    const char* attribute = p;
    while (!EndsName(*p) && *p != '=') ++p;
    // Without this step the position would not move and the loop would never end.
    if (p == attribute) ++p;  // a stray "/" inside the tag
    const bool match = static_cast<size_t>(p - attribute) == wanted &&
                       std::strncmp(attribute, name, wanted) == 0;
    p = SdkSkipBlanks(p);
    if (*p == '=') p = SdkSkipBlanks(p + 1);
    else if (!match) continue;  // a name without a value
    if (match) return p;
    // The values of other attributes are passed over whole, so looking for id in <a t="id=5"
    // id="7"> finds the second one and not the text inside t.
    if (*p == '"' || *p == '\'') {
      const char* close = std::strchr(p + 1, *p);
      if (close == nullptr) return nullptr;
      p = close + 1;
    } else {
      while (*p != '\0' && static_cast<unsigned char>(*p) > ' ' && *p != '>') ++p;
    }
  }
}

int32_t XmlAttribGetString(const char* element, const char* name, char* buffer, int32_t size,
                           const char* defaultValue) {
  if (buffer == nullptr || size < 1) return -1;
  const char* value = XmlAttribFind(element, name);
  if (value == nullptr) return CopyDefault(buffer, size, defaultValue);
  if (*value == '"' || *value == '\'') {
    const char quote = *value;
    // Only the quote that opened the value closes it, so an apostrophe inside double quotes is
    // kept.
    return CopyDecoded(value + 1, buffer, size, [quote](char c) { return c == quote; });
  }
  return CopyDecoded(value, buffer, size,
                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '>'; });
}

int32_t XmlAttribGetInteger(const char* element, const char* name, int32_t defaultValue) {
  const char* p = XmlAttribFind(element, name);
  if (p == nullptr) return defaultValue;
  p = SdkSkipBlanks(p);
  if (*p == '"' || *p == '\'') ++p;
  auto word = [&](const char* text) {
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
      // Setting bit 0x20 turns ASCII capitals into small letters. A NUL becomes a blank, which
      // matches no letter here, so the comparison stops at the text's end. Only the beginning is
      // compared: "TRUEX" also counts as true.
      if ((p[i] | 0x20) != text[i]) return false;
    }
    return true;
  };
  if (word("true")) return 1;
  if (word("false")) return 0;
  return ReadInteger(p);
}

uint32_t XmlAttribGetToken(const char* element, const char* name, uint32_t defaultValue) {
  const char* p = XmlAttribFind(element, name);
  return p == nullptr ? defaultValue : ReadToken(p, true);
}

uint32_t XmlAttribGetDate(const char* element, const char* name, uint32_t defaultValue) {
  const char* p = XmlAttribFind(element, name);
  if (p == nullptr) return defaultValue;
  // The closing quote needs no handling, because ReadDate stops looking after the seconds.
  if (*p == '"' || *p == '\'') ++p;
  return ReadDate(p, defaultValue);
}

int32_t XmlConvEpoch(uint32_t time, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                     int32_t* minute, int32_t* second) {
  SdkCalendar calendar{};
  // On failure none of the outputs is written. On success they keep the calendar's own bases, so
  // time 0 gives year 70, month 0 and day 1.
  if (SdkSecsToCalendar(&calendar, time) == nullptr) return -1;
  if (year != nullptr) *year = calendar.year;
  if (month != nullptr) *month = calendar.month;
  if (day != nullptr) *day = calendar.monthDay;
  if (hour != nullptr) *hour = calendar.hour;
  if (minute != nullptr) *minute = calendar.minute;
  if (second != nullptr) *second = calendar.second;
  return 0;
}
