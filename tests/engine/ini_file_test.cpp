/*
 * Checks how IniFile splits a text into sections and answers lookups inside the selected one. The
 * fixture tests write small texts to a temporary data root, build an IniFile from the file's name,
 * select a section and compare what the getters return. Lookups depend on the current selection,
 * so a read has to follow its SelectSection, and a failed selection leaves nothing selected. The
 * numeric and boolean Get calls fall back to a default for an absent key, while their Read forms
 * return false and leave the output alone.
 */
#include "engine/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/data_root.h"
#include "system/memory_manager.h"

namespace {

// INI files written to a fresh data root that goes away with the test.
class IniFileTest : public testing::Test {
 protected:
  // The memory manager starts before the data root and before a test body builds an IniFile.
  // TearDown has no matching shutdown, so startup is called again for the next test in the same
  // process.
  void SetUp() override {
    MemoryManager_Startup();
    root_ = std::make_unique<TemporaryDataRoot>();
  }
  // Objects local to a test body are already destroyed when this runs, so no IniFile outlives the
  // root it was read from.
  void TearDown() override { root_.reset(); }

  // Returns the name so that the call can sit inside an IniFile constructor argument; the
  // temporary string lives until that full expression ends, which keeps its c_str() valid during
  // construction. A test that needs two files at once must pass different names.
  std::string Write(const std::string& text, const std::string& name = "test.ini") {
    root_->Write(name, text);
    return name;
  }

  // Held by pointer so that it is created in SetUp, after the memory manager; a plain member would
  // be constructed before SetUp runs.
  std::unique_ptr<TemporaryDataRoot> root_;
};

// Folds the success flag and the text into one comparable string. The buffer starts full of '?',
// so a value left without its terminator would show up as trailing question marks, and returning
// through c_str() cuts the result at the first terminator.
std::string Read(const IniFile& ini, const char* key, int32_t size = 256) {
  std::string buffer(static_cast<std::size_t>(size), '?');
  if (!ini.GetString(key, buffer.data(), size)) return "<missing>";
  return buffer.c_str();
}

TEST_F(IniFileTest, FindsSectionsRegardlessOfCaseAndValuesWithoutSurroundingBlanks) {
  IniFile ini(Write("[Params]\nlevel = x\n[Other]\nlevel=y\n").c_str());
  EXPECT_EQ(ini.SectionCount(), 2u);
  ASSERT_TRUE(ini.SelectSection("params"));
  EXPECT_EQ(Read(ini, "level"), "x");
  ASSERT_TRUE(ini.SelectSection("OTHER"));
  EXPECT_EQ(Read(ini, "level"), "y");
  EXPECT_FALSE(ini.SelectSection("Missing"));
  // The failed selection also drops the earlier one, so "level" is no longer found although
  // "OTHER" still has it.
  EXPECT_EQ(ini.CurrentSection(), nullptr);
  EXPECT_EQ(Read(ini, "level"), "<missing>");
}

// Keys match as whole keys at the start of their line, never inside a longer key, a value or
// a comment, so similar names do not shadow each other.
TEST_F(IniFileTest, KeysMatchOnlyAsWholeKeys) {
  IniFile ini(Write("[S]\n"
                    "; level=comment\n"
                    "maxlevel=3\n"
                    "name=level=9\n"
                    "levelx=4\n"
                    "  level\t= 5\n"
                    "level=6\n").c_str());
  ASSERT_TRUE(ini.SelectSection("S"));
  // Two lines define the key and the first wins, giving 5 and not 6. The blanks before the key and
  // the tab before the "=" do not count as part of it.
  EXPECT_EQ(Read(ini, "level"), "5");
  EXPECT_EQ(Read(ini, "maxlevel"), "3");
  // The value starts after the first "=", so a second one is ordinary text.
  EXPECT_EQ(Read(ini, "name"), "level=9");
  EXPECT_EQ(Read(ini, "levelx"), "4");
  EXPECT_EQ(Read(ini, "leve"), "<missing>");
  EXPECT_EQ(Read(ini, ""), "<missing>");
  EXPECT_EQ(Read(ini, nullptr), "<missing>");
}

TEST_F(IniFileTest, ValuesEndAtTheirLineAndKeepTrailingBlanks) {
  IniFile ini(Write("[S]\r\n"
                    "empty=\r\n"
                    "next=7\r\n"
                    "blank=   \n"
                    "trail=abc  \r\n"
                    "noequals\n"
                    "=orphan\n"
                    "last=end").c_str());
  ASSERT_TRUE(ini.SelectSection("S"));
  // An empty value stays empty; it does not take the next line.
  EXPECT_EQ(Read(ini, "empty"), "");
  // The key exists, so the default 99 is not used; a value without digits reads as 0.
  EXPECT_EQ(ini.GetInt("empty", 99), 0);
  EXPECT_EQ(Read(ini, "next"), "7");
  EXPECT_EQ(Read(ini, "blank"), "");
  EXPECT_EQ(Read(ini, "trail"), "abc  ");
  EXPECT_EQ(Read(ini, "noequals"), "<missing>");
  EXPECT_EQ(Read(ini, "last"), "end");
}

TEST_F(IniFileTest, BuffersAreFilledWithinTheirSizeAndAZeroSizeIsRefused) {
  // Long enough to exceed the 256-byte default of Read many times over; the filler line puts a
  // further 3000 characters ahead of the key.
  const std::string longValue(5000, 'v');
  IniFile ini(Write("[S]\nfiller=" + std::string(3000, 'f') + "\nlong=" + longValue +
                    "\nshort=abcdefghij\n").c_str());
  ASSERT_TRUE(ini.SelectSection("S"));
  // One byte of the size goes to the terminator: size 8 leaves room for 7 characters, and size 256
  // for 255.
  EXPECT_EQ(Read(ini, "short", 8), "abcdefg");
  EXPECT_EQ(Read(ini, "long", 256), longValue.substr(0, 255));
  EXPECT_EQ(Read(ini, "long", 6000), longValue);

  // A refused size must leave the buffer as it was, hence the recognisable "xyz".
  char buffer[4] = {'x', 'y', 'z', '\0'};
  EXPECT_FALSE(ini.GetString("short", buffer, 0));
  EXPECT_FALSE(ini.GetString("short", buffer, -5));
  EXPECT_FALSE(ini.GetStringIfSet("short", buffer, 0));
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_FALSE(ini.GetString("short", nullptr, 16));

  // The two calls differ for an absent key: GetStringIfSet keeps the caller's text, while
  // GetString writes an empty string. Both return false.
  EXPECT_FALSE(ini.GetStringIfSet("absent", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_FALSE(ini.GetString("absent", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
}

TEST_F(IniFileTest, NumbersAreReadLikeTheRuntimeWithOverflowGivingTheDefault) {
  struct Case {
    const char* value;
    bool found;
    int32_t expected;
  };
  // Digits are read up to the first other character, so "12abc" gives 12 and "abc" gives 0 as a
  // found value. The two int32_t limits are accepted, and one step beyond either counts as not
  // found. The lowest value is spelled as a subtraction because 2147483648 does not fit an int
  // literal.
  const Case cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"+3", true, 3},
      {"12abc", true, 12},
      {"abc", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
  };
  std::string text = "[N]\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  }
  IniFile ini(Write(text).c_str());
  ASSERT_TRUE(ini.SelectSection("N"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    // No row expects -55, so finding it afterwards proves that ReadInt left the output untouched.
    int32_t out = -55;
    EXPECT_EQ(ini.ReadInt(key.c_str(), out), cases[i].found) << cases[i].value;
    EXPECT_EQ(out, cases[i].found ? cases[i].expected : -55) << cases[i].value;
    EXPECT_EQ(ini.GetInt(key.c_str(), -55), cases[i].found ? cases[i].expected : -55)
        << cases[i].value;
  }
  EXPECT_EQ(ini.GetInt("absent", 17), 17);
}

TEST_F(IniFileTest, FloatsAreReadLikeTheRuntimeWithOverflowGivingTheDefault) {
  // The largest float is about 3.4028e38. So 1e39 overflows a float though it fits a double,
  // -1e400 overflows both, and 3.4e38 still fits.
  IniFile ini(Write("[F]\na=1.5\nb=-2e3xyz\nc=abc\nd=1e39\ne=-1e400\nf=3.4e38\n").c_str());
  ASSERT_TRUE(ini.SelectSection("F"));
  EXPECT_FLOAT_EQ(ini.GetFloat("a", 9.0f), 1.5f);
  EXPECT_FLOAT_EQ(ini.GetFloat("b", 9.0f), -2000.0f);
  EXPECT_FLOAT_EQ(ini.GetFloat("c", 9.0f), 0.0f);
  EXPECT_FLOAT_EQ(ini.GetFloat("d", 9.0f), 9.0f);
  EXPECT_FLOAT_EQ(ini.GetFloat("e", 9.0f), 9.0f);
  EXPECT_FLOAT_EQ(ini.GetFloat("f", 9.0f), 3.4e38f);
  EXPECT_FLOAT_EQ(ini.GetFloat("absent", 9.0f), 9.0f);
  float out = 4.0f;
  EXPECT_FALSE(ini.ReadFloat("d", out));
  EXPECT_FALSE(ini.ReadFloat("absent", out));
  EXPECT_EQ(out, 4.0f);
  EXPECT_TRUE(ini.ReadFloat("a", out));
  EXPECT_EQ(out, 1.5f);
}

TEST_F(IniFileTest, BooleansAreTrueOnlyForValuesBeginningWithTrue) {
  IniFile ini(Write("[B]\na=TRUE\nb=truex\nc=True \nd=yes\ne=1\nf=false\ng=tru\nh=\n").c_str());
  ASSERT_TRUE(ini.SelectSection("B"));
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(ini.GetBool(key, false)) << key;
  // The default here is true, so a false result shows that a present value other than "true..." is
  // an answer of its own and does not fall back, even when empty.
  for (const char* key : {"d", "e", "f", "g", "h"}) EXPECT_FALSE(ini.GetBool(key, true)) << key;
  EXPECT_TRUE(ini.GetBool("absent", true));
  EXPECT_FALSE(ini.GetBool("absent", false));
  bool out = true;
  EXPECT_FALSE(ini.ReadBool("absent", out));
  EXPECT_TRUE(out);
  EXPECT_TRUE(ini.ReadBool("d", out));
  EXPECT_FALSE(out);
}

TEST_F(IniFileTest, SectionsSplitAtEveryBracketAndTheFirstOfEqualNamesWins) {
  IniFile ini(Write("ignored=1\n"
                    "[A]\nk=a[b]c\nz=1\n"
                    "[ Spaced Name ]\nk=s\n"
                    "[a]\nk=second\n").c_str());
  // The four are "A", the "b" cut out of the value, " Spaced Name " with its blanks, and the
  // second "a". Text before the first bracket belongs to none of them.
  EXPECT_EQ(ini.SectionCount(), 4u);
  ASSERT_TRUE(ini.SelectSection("a"));
  // The "[" inside the value ends section A there and opens section "b".
  EXPECT_EQ(Read(ini, "k"), "a");
  EXPECT_EQ(Read(ini, "z"), "<missing>");
  ASSERT_TRUE(ini.SelectSection("B"));
  EXPECT_EQ(Read(ini, "z"), "1");
  ASSERT_TRUE(ini.SelectSection(" spaced name "));
  EXPECT_EQ(Read(ini, "k"), "s");
  EXPECT_FALSE(ini.SelectSection("Spaced Name"));
  EXPECT_EQ(Read(ini, "ignored"), "<missing>");
}

TEST_F(IniFileTest, ParsingStopsAtAnUnclosedBracketAndAfterTheHundredthSection) {
  // The second bracket never closes, so section A ends there and "[B" adds no section.
  IniFile unclosed(Write("[A]\nk=1\n[B\nk=2\n", "unclosed.ini").c_str());
  EXPECT_EQ(unclosed.SectionCount(), 1u);
  ASSERT_TRUE(unclosed.SelectSection("A"));
  EXPECT_EQ(Read(unclosed, "k"), "1");
  EXPECT_FALSE(unclosed.SelectSection("B"));

  std::string text;
  // Each section stores its own number, so reading 100 from "s100" shows that the last one kept
  // also has its own contents.
  for (int i = 1; i <= 101; ++i) text += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  IniFile many(Write(text, "many.ini").c_str());
  EXPECT_EQ(many.SectionCount(), IniFile::kMaxSections);
  ASSERT_TRUE(many.SelectSection("s100"));
  EXPECT_EQ(many.GetInt("k", 0), 100);
  EXPECT_FALSE(many.SelectSection("s101"));
}

TEST_F(IniFileTest, MissingAndEmptyFilesHaveNoSections) {
  auto expectEmpty = [](IniFile& ini) {
    EXPECT_EQ(ini.SectionCount(), 0u);
    EXPECT_FALSE(ini.SelectSection(""));
    EXPECT_EQ(Read(ini, "k"), "<missing>");
    EXPECT_EQ(ini.GetInt("k", 3), 3);
  };
  IniFile missing("absent.ini");
  IniFile empty(Write("", "empty.ini").c_str());
  // Built without a file name, this one has to answer like a missing file.
  IniFile unnamed;
  expectEmpty(missing);
  expectEmpty(empty);
  expectEmpty(unnamed);
}

TEST(IniFileHashName, IsTheCrcOfTheLowerCasedName) {
  // zlib's crc32(b"abc").
  EXPECT_EQ(IniFile_HashName("AbC"), 0x352441C2u);
  EXPECT_EQ(IniFile_HashName("abc"), 0x352441C2u);
  // Names are cut before hashing: 3000 letters give the same hash as 2079 of them, so names that
  // differ only beyond that length collide.
  EXPECT_EQ(IniFile_HashName(std::string(3000, 'A').c_str()),
            IniFile_HashName(std::string(2079, 'a').c_str()));
}

}  // namespace
