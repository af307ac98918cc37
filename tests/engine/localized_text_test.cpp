/*
 * Covers text lookup by id, marker replacement and the locale functions that answer "NO LOCALE".
 * Wide lookups use a fallback table and otherwise build a placeholder from the id, while narrow
 * lookups try strings registered with NameRegistry first and return null when nothing matches. The
 * formatting calls for ids first look the text up and then replace its markers, so the lookup
 * rules carry over to them.
 */
#include "engine/localized_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/locale.h"
#include "engine/name_registry.h"
#include "system/memory_manager.h"

namespace {

constexpr uint32_t kKnownId = 15284398u;  // a row of the fallback table

// Null is turned into a visible text because building a string from a null pointer is undefined; a
// failing comparison then prints "<null>".
std::u16string Wide(const char16_t* text) { return text == nullptr ? u"<null>" : text; }
std::string Narrow(const char* text) { return text == nullptr ? "<null>" : text; }

class LocalizedTextTest : public testing::Test {
 protected:
  // The registry starts after the memory manager and is shut down after each test, so strings
  // registered by one test do not reach the next.
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
  }
  void TearDown() override { NameRegistry::Shutdown(); }
};

TEST_F(LocalizedTextTest, WideTextsOfKnownAndUnknownIds) {
  EXPECT_EQ(GetLocalizedString(0), nullptr);
  EXPECT_EQ(Wide(GetLocalizedString(kKnownId)), u"NO LOCALE");
  // The "%#" form adds its own 0x after the literal one.
  EXPECT_EQ(Wide(GetLocalizedString(0x1234u)), u"SNF:$0x0x001234");
  // The padded width of eight counts the added 0x: 0x1234 becomes 0x001234, while a value with
  // eight digits grows to ten characters.
  EXPECT_EQ(Wide(GetLocalizedString(0xFFFFFFFFu)), u"SNF:$0x0xffffffff");
  uint32_t key = 0;
  ASSERT_TRUE(FindFallbackLocaleKey(kKnownId, key));
  EXPECT_EQ(key, 1432646139u);
  EXPECT_FALSE(FindFallbackLocaleKey(0x1234u, key));
}

TEST_F(LocalizedTextTest, NarrowTextsPreferTheRegisteredStrings) {
  EXPECT_EQ(NameRegistry::GetText(0), nullptr);
  EXPECT_EQ(Narrow(NameRegistry::GetText(kKnownId)), "NO LOCALE");
  EXPECT_EQ(NameRegistry::GetText(0x1234u), nullptr);
  // Registers the same id that the fallback table holds, so the result below shows which source
  // wins.
  NameRegistry::RegisterString(kKnownId, "from the data", NameRegistry::kStringCategory);
  NameRegistry::RegisterString(0x1234u, "also registered", NameRegistry::kStringCategory);
  EXPECT_EQ(Narrow(NameRegistry::GetText(kKnownId)), "from the data");
  EXPECT_EQ(Narrow(NameRegistry::GetText(0x1234u)), "also registered");
  // The wide form has no registered strings.
  EXPECT_EQ(Wide(GetLocalizedString(0x1234u)), u"SNF:$0x0x001234");
}

// Texts come from data files: nothing in them is read as a printf conversion.
TEST(FormatMarkers, PutsArgumentsOnlyIntoDigitMarkers) {
  struct Case {
    const char* text;
    const char* a1;
    const char* a2;
    const char* a3;
    const char* a4;
    const char* expected;
  };
  // Markers run up to the last argument given: with four, %0 takes the first and %9 the fourth,
  // and with one, %2 and %3 repeat it. A null argument before the last leaves its marker in place,
  // as %3 shows. Four markers are replaced and a fifth stays as text. "%%" becomes "%", and an
  // inserted argument is not scanned again, so "%2 %n" survives.
  const Case cases[] = {
      {"Hello %1!", "Bob", nullptr, nullptr, nullptr, "Hello Bob!"},
      {"%1 and %2 and %3", "A", nullptr, nullptr, nullptr, "A and A and A"},
      {"%2 then %1", "A", "B", nullptr, nullptr, "B then A"},
      {"%1 %2 %3 %4", "A", "B", nullptr, "D", "A B %3 D"},
      {"%0 %9 %4", "A", "B", "C", "D", "A D D"},
      {"%1%2%3%4%1", "A", "B", "C", "D", "ABCD%1"},
      {"%s %d %n %x %p %", "A", "B", nullptr, nullptr, "%s %d %n %x %p %"},
      {"%s %n %1", "A", nullptr, nullptr, nullptr, "%s %n A"},
      {"100%% of %1, %%1", "A", "B", nullptr, nullptr, "100% of A, %1"},
      {"%1", "%2 %n", "X", nullptr, nullptr, "%2 %n"},
      {"no markers", "A", "B", "C", "D", "no markers"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(FormatNarrowMarkers(c.text, c.a1, c.a2, c.a3, c.a4)), c.expected) << c.text;
  }
  // Without a first argument nothing is replaced, even though the second is given, and the same
  // pointer comes back; EXPECT_EQ compares addresses here.
  const char* text = "%1";
  EXPECT_EQ(FormatNarrowMarkers(text, nullptr, "B", nullptr, nullptr), text);
  EXPECT_EQ(FormatNarrowMarkers(nullptr, "A", nullptr, nullptr, nullptr), nullptr);
}

TEST(FormatMarkers, LongResultsAreCutAndEarlierResultsMayBeArguments) {
  const std::string longArgument(3000, 'x');
  // Two copies would need 6000 characters; the result keeps 1023, which with the terminator makes
  // 1024.
  EXPECT_EQ(Narrow(FormatNarrowMarkers("%1%1", longArgument.c_str(), nullptr, nullptr, nullptr)),
            std::string(1023, 'x'));
  // The first result is passed on as a pointer, not copied, so the second call must not overwrite
  // it while reading it.
  const char* first = FormatNarrowMarkers("<%1>", "A", nullptr, nullptr, nullptr);
  EXPECT_EQ(Narrow(FormatNarrowMarkers("%1%1", first, nullptr, nullptr, nullptr)), "<A><A>");
  EXPECT_EQ(Wide(FormatWideMarkers(u"%2 \u00e9 %1", u"a", u"\u4e16", nullptr, nullptr)),
            u"\u4e16 \u00e9 a");
}

TEST_F(LocalizedTextTest, FormattedTextsOfIds) {
  NameRegistry::RegisterString(0x77u, "%1 killed %2 (100%%)", NameRegistry::kStringCategory);
  EXPECT_EQ(Narrow(FormatGameText(0x77u, "Able", "Baker")), "Able killed Baker (100%)");
  // With a single name both markers take it, by the same rule as in the marker table.
  EXPECT_EQ(Narrow(FormatGameText(0x77u, "Able")), "Able killed Able (100%)");
  EXPECT_EQ(FormatGameText(0x78u, "Able"), nullptr);
  // The fallback text has no markers, so the arguments leave no trace.
  EXPECT_EQ(Wide(FormatLocalizedString(kKnownId, u"a", u"b")), u"NO LOCALE");
  EXPECT_EQ(Wide(FormatLocalizedString(0x1234u, u"a")), u"SNF:$0x0x001234");
  EXPECT_EQ(FormatLocalizedString(0, u"a"), nullptr);
}

TEST(Locale, AnswersEveryKeyWithNoLocale) {
  // This is the key that the fallback table gives for kKnownId, and it still has no index.
  EXPECT_EQ(Locale_FindStringIndex(1432646139u), -1);
  EXPECT_EQ(Wide(Locale_GetWideText("CTF_YouPickedUpTheFlag")), u"NO LOCALE");
  EXPECT_EQ(Wide(Locale_GetWideTextById()), u"NO LOCALE");
  EXPECT_EQ(Narrow(Locale_GetText(7u)), "NO LOCALE");
  EXPECT_EQ(Wide(Locale_FormatText("Key", nullptr, nullptr, nullptr, nullptr)), u"NO LOCALE");
  EXPECT_EQ(Wide(Locale_FormatText("Key", u"a", u"b", nullptr, nullptr)), u"NO LOCALE");
}

TEST(Locale, HashesMultiplyBy33FromAllOnes) {
  EXPECT_EQ(Locale_HashText(""), 0xFFFFFFFFu);
  EXPECT_EQ(Locale_HashText(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(Locale_HashWideText(u""), 0xFFFFFFFFu);
  // (2^32 - 1) * 33 + 97 = 64 modulo 2^32.
  EXPECT_EQ(Locale_HashText("a"), 64u);
  // Each step multiplies the running hash and then adds the character: 64 * 33 + 98 = 2210. Narrow
  // and wide forms agree for plain ASCII.
  EXPECT_EQ(Locale_HashText("ab"), 64u * 33 + 98);
  EXPECT_EQ(Locale_HashWideText(u"ab"), 64u * 33 + 98);
  // Narrow bytes count as signed: 0xE9 adds -23, the wide unit U+00E9 adds 233.
  EXPECT_EQ(Locale_HashText("\xE9"), static_cast<uint32_t>(-33 - 23));
  EXPECT_EQ(Locale_HashWideText(u"\u00e9"), static_cast<uint32_t>(-33 + 233));
}

TEST(Locale, RegionCodesChooseALanguage) {
  struct Case {
    const char* code;
    int32_t language;
  };
  // Case is ignored. Unknown, empty and null codes give 0, the same as "na" or "eu", so a caller
  // cannot tell them apart by the result.
  const Case cases[] = {{"na", 0}, {"ROA", 0}, {"Ko", 0}, {"eu", 0}, {"FR", 1}, {"de", 2},
                        {"nl", 3}, {"Sp", 4},  {"it", 5}, {"xx", 0}, {"", 0},   {nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Locale_LanguageOfRegion(c.code), c.language) << (c.code ? c.code : "<null>");
  }
  EXPECT_EQ(Locale_CompareKeys(1, 2), -1);
  // Keys compare as unsigned; as a signed number 0xFFFFFFFF would be -1 and sort below 2.
  EXPECT_EQ(Locale_CompareKeys(0xFFFFFFFFu, 2), 1);
  EXPECT_EQ(Locale_CompareKeys(5, 5), 0);
}

}  // namespace
