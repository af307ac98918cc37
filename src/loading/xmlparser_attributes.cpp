/*
 * Finds one attribute in an element's list and converts its text to the type the caller wants.
 * Each reader pairs a search, by hash or by name, with a conversion function and passes both to
 * Store, which writes the output only when the search found a text. No state is kept between
 * calls.
 */
#include "loading/xmlparser_attributes.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>

#include "engine/decimal.h"
#include "engine/name_hash.h"
#include "platform/host_utilities.h"

namespace {

// Hashes the names afresh on each call, stepping over name and value together until a null name.
// The caller's hash must be of the upper-case name, or nothing matches.
const char* FindByHash(const char** attributes, uint32_t nameHash) {
  if (attributes == nullptr) return nullptr;
  for (const char** pair = attributes; pair[0] != nullptr; pair += 2) {
    if (Crc32StringUpper(pair[0]) == nameHash) return pair[1];
  }
  return nullptr;
}

const char* FindByName(const char** attributes, const char* name) {
  if (attributes == nullptr || name == nullptr) return nullptr;
  for (const char** pair = attributes; pair[0] != nullptr; pair += 2) {
    if (strcasecmp(pair[0], name) == 0) return pair[1];
  }
  return nullptr;
}

int64_t TextToInteger(const char* text) { return ParseDecimal(text).value; }

// Stores the conversion of a found text.
template <typename T, typename Convert>
bool Store(const char* text, T* out, Convert convert) {
  // The output stays as it was, so a caller can set a default first and ignore the result. The
  // converters rely on this test and do not check for null themselves.
  if (text == nullptr) return false;
  *out = convert(text);
  return true;
}

int32_t TextToInt(const char* text) { return ParseDecimal(text).ClampedInt32(); }

// Negative texts wrap as the 32-bit integer they spell.
uint32_t TextToUInt(const char* text) {
  // Clamped at 64 bits before the cast: 5000000000 becomes 4294967295, -1 wraps to 4294967295, and
  // -3000000000 is held at -2147483648, which wraps to 2147483648.
  int64_t value = TextToInteger(text);
  if (value > static_cast<int64_t>(UINT32_MAX)) value = UINT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<uint32_t>(value);
}

float TextToAbsFloat(const char* text) { return std::fabs(Text_ToFloat(text)); }
// Tested at 64 bits, before any narrowing, so a value whose low 32 bits are all zero still counts
// as true.
bool TextToBool(const char* text) { return TextToInteger(text) != 0; }
const char* TextItself(const char* text) { return text; }

}  // namespace

bool XmlAttrFloat(const char** attributes, uint32_t nameHash, float* out) {
  return Store(FindByHash(attributes, nameHash), out, Text_ToFloat);
}
bool XmlAttrAbsFloat(const char** attributes, uint32_t nameHash, float* out) {
  return Store(FindByHash(attributes, nameHash), out, TextToAbsFloat);
}
bool XmlAttrInt(const char** attributes, uint32_t nameHash, int32_t* out) {
  return Store(FindByHash(attributes, nameHash), out, TextToInt);
}
bool XmlAttrUInt(const char** attributes, uint32_t nameHash, uint32_t* out) {
  return Store(FindByHash(attributes, nameHash), out, TextToUInt);
}
bool XmlAttrBool(const char** attributes, uint32_t nameHash, bool* out) {
  return Store(FindByHash(attributes, nameHash), out, TextToBool);
}
bool XmlAttrString(const char** attributes, uint32_t nameHash, const char** out) {
  return Store(FindByHash(attributes, nameHash), out, TextItself);
}
bool XmlAttrStringNamed(const char** attributes, const char* name, const char** out) {
  return Store(FindByName(attributes, name), out, TextItself);
}
bool XmlAttrKeyUpper(const char** attributes, uint32_t nameHash, uint32_t* out) {
  return Store(FindByHash(attributes, nameHash), out, Crc32StringUpper);
}
bool XmlAttrKeyUpperNamed(const char** attributes, const char* name, uint32_t* out) {
  return Store(FindByName(attributes, name), out, Crc32StringUpper);
}
bool XmlAttrKey(const char** attributes, uint32_t nameHash, uint32_t* out) {
  return Store(FindByHash(attributes, nameHash), out, Crc32String);
}
bool XmlAttrKeyNamed(const char** attributes, const char* name, uint32_t* out) {
  return Store(FindByName(attributes, name), out, Crc32String);
}
