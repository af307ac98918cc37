/*
 * Checks how the region is read from na.ini and eu.ini and how it decides the North America flag.
 * LoadRegionIni takes no path, so the fixture makes a temporary directory current and Load writes
 * the files there before loading. A region in na.ini wins over one in eu.ini, and where neither
 * file gives one the region is "na". The setters and ReadIniValue are tested directly, without
 * files.
 */
#include "server/online/region_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/filesys.h"
#include "system/memory_manager.h"

namespace {

// Runs LoadRegionIni in a fresh working directory holding the given region files.
class RegionIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/region_identity_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    FILESYS_init(0, 1500, 0);
    ResetRegionIdentity();
  }
  void TearDown() override {
    FILESYS_shutdown();
    // The process leaves the temporary directory before it is deleted.
    EXPECT_EQ(chdir(previous_), 0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Both files are removed first, so nullopt means a missing file, while an empty string gives a
  // file that exists and is empty.
  void Load(const std::optional<std::string>& na, const std::optional<std::string>& eu) {
    std::remove("na.ini");
    std::remove("eu.ini");
    if (na) std::ofstream("na.ini", std::ios::binary) << *na;
    if (eu) std::ofstream("eu.ini", std::ios::binary) << *eu;
    ResetRegionIdentity();
    LoadRegionIni();
  }

  char previous_[4096] = "";
  std::string dir_;
};

TEST_F(RegionIdentityTest, RegionFilesGiveTheRegionAndTheNorthAmericaFlag) {
  struct Case {
    std::optional<std::string> na;
    std::optional<std::string> eu;
    std::string region;
    bool northAmerica;
  };
  const std::string longValue(300, 'x');
  // The first matching line counts, even with an empty value, and subregion does not match region.
  // A carriage return is dropped but trailing blanks stay, so "na  " misses the flag. Values are
  // cut to 16 characters.
  const Case cases[] = {
      {"region=eu\n", std::nullopt, "eu", false},
      {"region=KO\n", std::nullopt, "KO", true},
      {"region=Roa\r\n", std::nullopt, "Roa", true},
      {"region=na\n", "region=eu\n", "na", true},
      {"region=fr\n", "region=na\n", "fr", false},
      {std::nullopt, "region=de\n", "de", false},
      {std::nullopt, "region=NA", "NA", true},
      {std::nullopt, std::nullopt, "na", true},
      {"", std::nullopt, "na", true},
      {"nothing here\n", std::nullopt, "na", true},
      {"region\nna\n", std::nullopt, "na", true},
      {"region=\nregion=eu\n", std::nullopt, "", false},
      {"region=na  \n", std::nullopt, "na  ", false},
      {"region=abcdefghijklmnopqrstu\n", std::nullopt, "abcdefghijklmnop", false},
      {"region=" + longValue + "\n", std::nullopt, longValue.substr(0, 16), false},
      {"; region file\nsubregion=xx\n[region]\nregion=eu\n", std::nullopt, "eu", false},
  };
  for (const Case& c : cases) {
    Load(c.na, c.eu);
    const std::string label = c.na.value_or("<no na.ini>") + " / " + c.eu.value_or("<no eu.ini>");
    EXPECT_EQ(GetRegion(), c.region) << label;
    EXPECT_EQ(IsNorthAmericaService(), c.northAmerica) << label;
    EXPECT_TRUE(IsRegionSet()) << label;
  }
}

TEST_F(RegionIdentityTest, TheProductCodeAndWordFollowTheRegion) {
  // SetUp's reset leaves both unset; a single Load then sets the codes and the word along with the
  // region.
  EXPECT_FALSE(IsProductCodeSet());
  EXPECT_FALSE(IsRegionSet());
  Load("region=eu\n", std::nullopt);
  EXPECT_EQ(GetProductCode(), "AGFX10000");
  EXPECT_EQ(GetSecondProductCode(), "AGFX10000");
  EXPECT_EQ(GetProductWord(), 1u);
  EXPECT_TRUE(IsProductCodeSet());
  EXPECT_TRUE(IsSecondProductCodeSet());
  EXPECT_TRUE(IsProductWordSet());
}

TEST(RegionIdentity, SettersKeepAtMostSixteenCharacters) {
  ResetRegionIdentity();
  SetProductCode("0123456789abcdefXYZ");
  EXPECT_EQ(GetProductCode(), "0123456789abcdef");
  SetSecondProductCode("short");
  EXPECT_EQ(GetSecondProductCode(), "short");
  SetRegion("ko");
  EXPECT_TRUE(IsNorthAmericaService());
  // The whole name has to match: "korea" begins with "ko" but does not count.
  SetRegion("korea");
  EXPECT_FALSE(IsNorthAmericaService());
  SetRegion(nullptr);
  EXPECT_EQ(GetRegion(), "");
  EXPECT_FALSE(IsNorthAmericaService());
}

TEST(ReadIniValue, CopiesTheValueWithinTheBuffer) {
  char buffer[8] = "keep";
  // The key is present here, yet a buffer of size 0 has no room even for the terminator.
  EXPECT_FALSE(ReadIniValue("region=eu", "region", buffer, 0));
  EXPECT_FALSE(ReadIniValue("other=eu", "region", buffer, sizeof buffer));
  EXPECT_FALSE(ReadIniValue(nullptr, "region", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "keep");
  ASSERT_TRUE(ReadIniValue("region=0123456789", "region", buffer, sizeof buffer));
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(buffer, "0123456");
  // The value starts right after "=": blanks there are part of it.
  ASSERT_TRUE(ReadIniValue("region = eu\n", "region", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, " eu");
}

}  // namespace
