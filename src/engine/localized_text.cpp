#include "engine/localized_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "engine/bounded_writer.h"
#include "engine/key_value_table.h"
#include "engine/locale.h"
#include "engine/name_registry.h"

namespace {

constexpr std::size_t kFormatBufferLength = 1024;
constexpr std::size_t kMaxOrderedMarkers = 4;

// The known string ids and their locale keys (0 for none), in ascending order of string id.
// The rows are the locale layer's data and only this one is known; an id not in the table
// shows as its SNF text, which is all a program without locale data can show anyway.
constexpr KeyValue<uint32_t> kFallbackTable[] = {
    {15284398u, 1432646139u},
};

thread_local char16_t tSnfText[kFormatBufferLength];
thread_local char16_t tWideResult[kFormatBufferLength];
thread_local char tNarrowResult[kFormatBufferLength];

template <typename CharT>
bool IsDigit(CharT c) {
  return c >= '0' && c <= '9';
}

template <typename CharT>
const CharT* FormatMarkers(const CharT* text, const CharT* const (&args)[4], CharT* result) {
  if (text == nullptr || args[0] == nullptr) return text;
  const bool single = args[1] == nullptr;
  // Built aside first: the text or an argument may be the previous result.
  CharT staging[kFormatBufferLength];
  BoundedWriter<CharT> out(staging, kFormatBufferLength);
  std::size_t markers = 0;
  for (const CharT* p = text; *p != 0; ++p) {
    if (*p != '%') {
      out.Put(*p);
    } else if (p[1] == '%') {
      out.Put(CharT('%'));
      ++p;
    } else if (IsDigit(p[1])) {
      const CharT* argument = nullptr;
      if (single) {
        argument = args[0];
      } else if (markers < kMaxOrderedMarkers) {
        ++markers;
        const int number = p[1] - '0';
        argument = args[number <= 1 ? 0 : number >= 4 ? 3 : number - 1];
      }
      if (argument != nullptr) {
        out.Put(argument);
      } else {
        out.Put(p[0]);
        out.Put(p[1]);
      }
      ++p;
    } else {
      out.Put(*p);
    }
  }
  const CharT* built = out.Finish();
  // Only what was written: the rest of the staging buffer was never set.
  std::copy(built, built + out.Length() + 1, result);
  return result;
}

}  // namespace

bool FindFallbackLocaleKey(uint32_t stringId, uint32_t& localeKey) {
  const uint32_t key = LookupKey(kFallbackTable, stringId, 0u);
  if (key == 0) return false;
  localeKey = key;
  return true;
}

const char16_t* GetLocalizedString(uint32_t stringId) {
  if (stringId == 0) return nullptr;
  uint32_t localeKey = 0;
  if (FindFallbackLocaleKey(stringId, localeKey)) {
    Locale_FindStringIndex(localeKey);
    return Locale_GetWideTextById();
  }
  char narrow[32];
  std::snprintf(narrow, sizeof narrow, "SNF:$0x%#08x", static_cast<unsigned>(stringId));
  BoundedWriter<char16_t> out(tSnfText, kFormatBufferLength);
  out.PutNarrow(narrow);
  return out.Finish();
}

const char* NameRegistry::GetText(uint32_t stringId) {
  if (stringId == 0) return nullptr;
  if (const char* registered = LookupString(stringId)) return registered;
  uint32_t localeKey = 0;
  return FindFallbackLocaleKey(stringId, localeKey) ? Locale_GetText(localeKey) : nullptr;
}

const char16_t* FormatWideMarkers(const char16_t* text, const char16_t* a1, const char16_t* a2,
                                  const char16_t* a3, const char16_t* a4) {
  const char16_t* const args[4] = {a1, a2, a3, a4};
  return FormatMarkers(text, args, tWideResult);
}

const char* FormatNarrowMarkers(const char* text, const char* a1, const char* a2, const char* a3,
                                const char* a4) {
  const char* const args[4] = {a1, a2, a3, a4};
  return FormatMarkers(text, args, tNarrowResult);
}

const char16_t* FormatLocalizedString(uint32_t stringId, const char16_t* a1, const char16_t* a2,
                                      const char16_t* a3, const char16_t* a4) {
  return FormatWideMarkers(GetLocalizedString(stringId), a1, a2, a3, a4);
}

const char* FormatGameText(uint32_t stringId, const char* a1, const char* a2, const char* a3,
                           const char* a4) {
  return FormatNarrowMarkers(NameRegistry::GetText(stringId), a1, a2, a3, a4);
}
