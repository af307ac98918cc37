#include "loading/xmlparser_attributes.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>

#include "engine/name_hash.h"
#include "platform/host_utilities.h"

namespace {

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

int64_t TextToInteger(const char* text) { return std::strtoll(text, nullptr, 10); }

int32_t ClampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

bool XmlAttrFloat(const char** attributes, uint32_t nameHash, float* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = Text_ToFloat(text);
  return true;
}

bool XmlAttrAbsFloat(const char** attributes, uint32_t nameHash, float* out) {
  if (!XmlAttrFloat(attributes, nameHash, out)) return false;
  *out = std::fabs(*out);
  return true;
}

bool XmlAttrInt(const char** attributes, uint32_t nameHash, int32_t* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = ClampToInt32(TextToInteger(text));
  return true;
}

bool XmlAttrUInt(const char** attributes, uint32_t nameHash, uint32_t* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  // Negative texts wrap as the 32-bit integer they spell.
  int64_t value = TextToInteger(text);
  if (value > static_cast<int64_t>(UINT32_MAX)) value = UINT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool XmlAttrBool(const char** attributes, uint32_t nameHash, bool* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = TextToInteger(text) != 0;
  return true;
}

bool XmlAttrString(const char** attributes, uint32_t nameHash, const char** out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = text;
  return true;
}

bool XmlAttrStringNamed(const char** attributes, const char* name, const char** out) {
  const char* text = FindByName(attributes, name);
  if (text == nullptr) return false;
  *out = text;
  return true;
}

bool XmlAttrKeyUpper(const char** attributes, uint32_t nameHash, uint32_t* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = Crc32StringUpper(text);
  return true;
}

bool XmlAttrKeyUpperNamed(const char** attributes, const char* name, uint32_t* out) {
  const char* text = FindByName(attributes, name);
  if (text == nullptr) return false;
  *out = Crc32StringUpper(text);
  return true;
}

bool XmlAttrKey(const char** attributes, uint32_t nameHash, uint32_t* out) {
  const char* text = FindByHash(attributes, nameHash);
  if (text == nullptr) return false;
  *out = Crc32String(text);
  return true;
}

bool XmlAttrKeyNamed(const char** attributes, const char* name, uint32_t* out) {
  const char* text = FindByName(attributes, name);
  if (text == nullptr) return false;
  *out = Crc32String(text);
  return true;
}
