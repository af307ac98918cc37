#pragma once

#include <cstdint>

// A reader that finds elements and attributes in an XML text held in memory, without a tree
// and without allocating. An element reference points at the "<" that opens the element; a
// content reference just after the ">" of its start tag. Every scan stops at the text's NUL.
// Names are compared byte for byte; in a path, "%*" stands for any run of name characters
// up to the character that follows it, within one element name ("%*:Body" is a Body element
// under any prefix).

// The element named by a dotted path, searched among the elements at the text (or, with a
// leading "." and the text at a "<", among the children of that element). The first element
// of a name that matches is final: its children are searched for the rest of the path and no
// later sibling of that name is tried. A path ending in "." gives the content reference.
const char* XmlFind(const char* text, const char* path);
// The next sibling (the first non-blank character after the element's end), or null.
const char* XmlSkip(const char* element);
// The next following sibling of the same name, or null.
const char* XmlNext(const char* element);
// Just after the start tag's ">", or null for a self-closing element or a pointer not at "<".
const char* XmlContent(const char* element);

// The text content, entities decoded, blanks trimmed, at most size - 1 characters; without
// content the default (-1 without one). -1 for a null buffer or a size under 1; else the
// number of characters stored.
int32_t XmlContentGetString(const char* element, char* buffer, int32_t size,
                            const char* defaultValue);
// Decimal, saturating at the 32-bit bounds; 0 when no digit follows the sign.
int32_t XmlContentGetInteger(const char* element, int32_t defaultValue);
// Four decimal parts of at most 255 joined by dots, host order; else the default.
uint32_t XmlContentGetAddress(const char* element, uint32_t defaultValue);
// The last four characters of the token shifted into a value that starts as four blanks.
uint32_t XmlContentGetToken(const char* element, uint32_t defaultValue);
// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS" (also with "." and a blank); else the default.
uint32_t XmlContentGetDate(const char* element, uint32_t defaultValue);
// Pairs of hexadecimal digits as bytes (at most size), up to the first non-hex character; a
// null buffer only counts. -1 for a negative size or no content.
int32_t XmlContentGetBinary(const char* element, uint8_t* buffer, int32_t size);

// The value of the named attribute of the element's start tag (at its opening quote for a
// quoted value), or null. Names match whole.
const char* XmlAttribFind(const char* element, const char* name);
int32_t XmlAttribGetString(const char* element, const char* name, char* buffer, int32_t size,
                           const char* defaultValue);
// As the content form; also "true" (1) and "false" (0), letter case ignored.
int32_t XmlAttribGetInteger(const char* element, const char* name, int32_t defaultValue);
uint32_t XmlAttribGetToken(const char* element, const char* name, uint32_t defaultValue);
uint32_t XmlAttribGetDate(const char* element, const char* name, uint32_t defaultValue);

// Splits seconds since 1970 into years since 1900, month 0-11, day of the month, hour,
// minute and second; any output may be null. 0, or -1 when the conversion fails.
int32_t XmlConvEpoch(uint32_t time, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                     int32_t* minute, int32_t* second);
