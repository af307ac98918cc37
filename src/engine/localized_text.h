#pragma once

#include <cstdint>

// Texts shown to players are named by 32-bit string ids. The narrow form finds the texts
// registered from the data files first (NameRegistry::GetText); both forms then try a fixed
// table of known ids, which this build answers with the locale's "NO LOCALE".
//
// Results live in per-thread buffers that the next call of the same form overwrites.

// Null for id 0; "NO LOCALE" for a known id; otherwise "SNF:$0x%#08x" with the id.
const char16_t* GetLocalizedString(uint32_t stringId);

// The text of the id with up to four arguments put in its markers (see FormatWideMarkers).
const char16_t* FormatLocalizedString(uint32_t stringId, const char16_t* a1,
                                      const char16_t* a2 = nullptr, const char16_t* a3 = nullptr,
                                      const char16_t* a4 = nullptr);
// The same over NameRegistry::GetText, with narrow texts.
const char* FormatGameText(uint32_t stringId, const char* a1, const char* a2 = nullptr,
                           const char* a3 = nullptr, const char* a4 = nullptr);

// Puts arguments into the markers of a text, which is never read as a printf format: only
// "%" followed by a digit is a marker, "%%" reads "%", and every other character is kept.
// The text itself comes back when it or a1 is null. With a1 alone every marker takes a1.
// Otherwise the k-th of the first four markers, "%d", takes argument d (a1 for 0 and 1,
// a4 for 4 and above); later markers, and markers whose argument is null, stay as written.
// At most 1023 characters are kept.
const char16_t* FormatWideMarkers(const char16_t* text, const char16_t* a1, const char16_t* a2,
                                  const char16_t* a3, const char16_t* a4);
const char* FormatNarrowMarkers(const char* text, const char* a1, const char* a2, const char* a3,
                                const char* a4);

// Whether the fallback table knows the id, and its locale key.
bool FindFallbackLocaleKey(uint32_t stringId, uint32_t& localeKey);
