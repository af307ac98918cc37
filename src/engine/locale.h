#pragma once

#include <cstdint>

// The locale layer. This build carries no locale data: every text it is asked for reads
// "NO LOCALE", and no key has a string index.

constexpr char kNoLocaleText[] = "NO LOCALE";

void Locale_Init();
void Locale_SetLanguage(int32_t index);
// The language index of a region code ("na", "eu", "fr", ...), compared without regard to
// case; 0 for any other code.
int32_t Locale_LanguageOfRegion(const char* code);

// The index of a key in the locale's string table; always -1.
int32_t Locale_FindStringIndex(uint32_t key);
const char16_t* Locale_GetWideText(const char* keyName);
// The wide text of the last looked-up key.
const char16_t* Locale_GetWideTextById();
const char* Locale_GetText(uint32_t key);
// The key's text with up to four arguments put in its markers (see FormatLocalizedString);
// the text alone when a1 is null.
const char16_t* Locale_FormatText(const char* keyName, const char16_t* a1, const char16_t* a2,
                                  const char16_t* a3, const char16_t* a4);

// h := 0xFFFFFFFF, then h := h * 33 + c for each character (narrow characters as signed);
// 0xFFFFFFFF for an empty or null text.
uint32_t Locale_HashText(const char* text);
uint32_t Locale_HashWideText(const char16_t* text);
// Three-way order of two keys: -1, 0 or 1.
int Locale_CompareKeys(uint32_t a, uint32_t b);
