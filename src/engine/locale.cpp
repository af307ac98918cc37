/*
 * Answers each text request with one fixed text, whatever the key; region lookup, hashing and key
 * comparison do real work.
 */
#include "engine/locale.h"

#include <strings.h>

#include "engine/localized_text.h"

namespace {

constexpr char16_t kNoLocaleWide[] = u"NO LOCALE";

int32_t gLanguage = 0;

struct RegionLanguage {
  const char* code;
  int32_t language;
};

constexpr RegionLanguage kRegionLanguages[] = {
    {"na", 0}, {"roa", 0}, {"ko", 0}, {"eu", 0}, {"fr", 1},
    {"de", 2}, {"nl", 3},  {"sp", 4}, {"it", 5},
};

template <typename CharT, typename Unit>
uint32_t HashUnits(const CharT* text) {
  uint32_t h = 0xFFFFFFFFu;
  if (text == nullptr) return h;
  // Unit decides how a character widens: byte 0xE9 adds 0xFFFFFFE9 as signed char, while the wide
  // character 0xE9 adds 0xE9, so narrow and wide hashes agree for ASCII. The sum wraps at 32 bits:
  // "a" gives -33 + 97 = 64.
  for (; *text != 0; ++text) h = h * 33 + static_cast<uint32_t>(static_cast<Unit>(*text));
  return h;
}

}  // namespace

void Locale_Init() {}

void Locale_SetLanguage(int32_t index) { gLanguage = index; }

int32_t Locale_LanguageOfRegion(const char* code) {
  if (code == nullptr) return 0;
  for (const RegionLanguage& entry : kRegionLanguages) {
    if (strcasecmp(code, entry.code) == 0) return entry.language;
  }
  return 0;
}

int32_t Locale_FindStringIndex(uint32_t) { return -1; }

const char16_t* Locale_GetWideText(const char*) { return kNoLocaleWide; }

const char16_t* Locale_GetWideTextById() { return kNoLocaleWide; }

const char* Locale_GetText(uint32_t) { return kNoLocaleText; }

const char16_t* Locale_FormatText(const char* keyName, const char16_t* a1, const char16_t* a2,
                                  const char16_t* a3, const char16_t* a4) {
  // The fixed text holds no marker, so no argument shows. With a1 set the result is a copy in the
  // per-thread buffer.
  return FormatWideMarkers(Locale_GetWideText(keyName), a1, a2, a3, a4);
}

uint32_t Locale_HashText(const char* text) { return HashUnits<char, signed char>(text); }

uint32_t Locale_HashWideText(const char16_t* text) { return HashUnits<char16_t, char16_t>(text); }

int Locale_CompareKeys(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
