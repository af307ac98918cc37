#pragma once

// Readers of the attributes of one element, as Expat hands them over: a null-terminated list
// of alternating name and value texts. Each takes the first attribute whose name matches,
// by the upper-case CRC-32 of its name or, in the Named forms, by a case-insensitive
// comparison; each returns false and leaves the output untouched when none matches.

#include <cstdint>

bool XmlAttrFloat(const char** attributes, uint32_t nameHash, float* out);
bool XmlAttrAbsFloat(const char** attributes, uint32_t nameHash, float* out);
// Decimal integers; values beyond 32 bits are held at the nearest limit.
bool XmlAttrInt(const char** attributes, uint32_t nameHash, int32_t* out);
bool XmlAttrUInt(const char** attributes, uint32_t nameHash, uint32_t* out);
// The integer of the text; non-zero is true.
bool XmlAttrBool(const char** attributes, uint32_t nameHash, bool* out);
// The text itself, valid during the callback only.
bool XmlAttrString(const char** attributes, uint32_t nameHash, const char** out);
bool XmlAttrStringNamed(const char** attributes, const char* name, const char** out);
// The upper-case CRC-32 of the text.
bool XmlAttrKeyUpper(const char** attributes, uint32_t nameHash, uint32_t* out);
bool XmlAttrKeyUpperNamed(const char** attributes, const char* name, uint32_t* out);
// The CRC-32 of the text, case kept.
bool XmlAttrKey(const char** attributes, uint32_t nameHash, uint32_t* out);
bool XmlAttrKeyNamed(const char** attributes, const char* name, uint32_t* out);
