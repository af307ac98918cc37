#include "platform/data_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/data_root.h"

namespace {

// A data root made on a case-insensitive system: names in the data differ in case and
// separators from the files on disk.
class DataPathTest : public testing::Test {
 protected:
  void SetUp() override {
    root_.Write("Data/Levels/Level_A.str", "a");
    root_.Write("data2/x.txt", "x");
    root_.Write("top.ini", "t");
    std::filesystem::create_directory(root_.PathOf("Data/Empty"));
  }

  TemporaryDataRoot root_;
};

struct ResolveCase {
  const char* name;
  DataPathUse use;
  int error;
  const char* path;  // relative to the root, when error is 0
};

TEST_F(DataPathTest, SeparatorsAndLetterCaseMapOntoTheFilesOnDisk) {
  const ResolveCase cases[] = {
      {"Data/Levels/Level_A.str", DataPathUse::kExistingFile, 0, "Data/Levels/Level_A.str"},
      {"data\\levels\\LEVEL_a.STR", DataPathUse::kExistingFile, 0, "Data/Levels/Level_A.str"},
      {"DATA/./levels//level_a.str", DataPathUse::kExistingFile, 0, "Data/Levels/Level_A.str"},
      {"data/levels/../levels/level_a.str", DataPathUse::kExistingFile, 0, "Data/Levels/Level_A.str"},
      {"TOP.INI", DataPathUse::kExistingFile, 0, "top.ini"},
      {"data\\levels\\missing.str", DataPathUse::kExistingFile, ENOENT, nullptr},
      {"nofolder\\file", DataPathUse::kExistingFile, ENOENT, nullptr},
      {"top.ini/below", DataPathUse::kExistingFile, ENOTDIR, nullptr},
      // A new file keeps its own spelling; its folders are those on disk.
      {"DATA\\Levels\\New.Bin", DataPathUse::kFileToCreate, 0, "Data/Levels/New.Bin"},
      {"data\\levels\\LEVEL_A.STR", DataPathUse::kFileToCreate, 0, "Data/Levels/Level_A.str"},
      {"nofolder\\new.bin", DataPathUse::kFileToCreate, ENOENT, nullptr},
      // Folders are refused where a file is expected.
      {"data\\empty", DataPathUse::kExistingFile, EISDIR, nullptr},
      {"data\\empty", DataPathUse::kFileToCreate, EISDIR, nullptr},
      {"", DataPathUse::kExistingFile, EISDIR, nullptr},
      {nullptr, DataPathUse::kExistingFile, EISDIR, nullptr},
      {"data\\EMPTY\\", DataPathUse::kCanonical, 0, "Data/Empty"},
      {"data\\nofolder\\NAME", DataPathUse::kCanonical, 0, "Data/nofolder/NAME"},
      {"", DataPathUse::kCanonical, 0, "."},
  };
  for (const ResolveCase& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(DataPath_Resolve(c.name, c.use, &path), c.error) << (c.name ? c.name : "(null)");
    if (c.error == 0) {
      EXPECT_EQ(path, c.path) << c.name;
    } else {
      EXPECT_EQ(path, "") << c.name;
    }
  }
}

TEST_F(DataPathTest, NamesNeverLeaveTheDataRoot) {
  // Leading separators make no name absolute: "/top.ini" is the root's own file.
  std::string path;
  EXPECT_EQ(DataPath_Resolve("/top.ini", DataPathUse::kExistingFile, &path), 0);
  EXPECT_EQ(path, "top.ini");
  EXPECT_EQ(DataPath_Resolve("\\\\top.ini", DataPathUse::kExistingFile, &path), 0);
  EXPECT_EQ(path, "top.ini");
  // An absolute host path is looked for under the root, and is not there.
  EXPECT_EQ(DataPath_Resolve(root_.PathOf("top.ini").c_str(), DataPathUse::kExistingFile, &path), ENOENT);
  EXPECT_EQ(DataPath_Resolve("/etc/passwd", DataPathUse::kExistingFile, &path), ENOENT);

  const char* escapes[] = {"..", "../top.ini", "data/../../top.ini", "..\\..\\etc\\passwd",
                           "data\\levels\\..\\..\\..\\x", "C:\\Windows\\win.ini", "c:top.ini"};
  for (const char* name : escapes) {
    for (DataPathUse use : {DataPathUse::kExistingFile, DataPathUse::kFileToCreate, DataPathUse::kCanonical}) {
      EXPECT_EQ(DataPath_Resolve(name, use, &path), EACCES) << name;
    }
  }
  EXPECT_TRUE(DataPath_HasDrive("d:\\x"));
  EXPECT_FALSE(DataPath_HasDrive("data:x"));
}

TEST_F(DataPathTest, OfSeveralNamesDifferingInCaseTheFirstInByteOrderIsTaken) {
  root_.Write("twins/b.TXT", "upper");
  root_.Write("twins/b.txt", "lower");
  std::string path;
  ASSERT_EQ(DataPath_Resolve("twins/B.Txt", DataPathUse::kExistingFile, &path), 0);
  EXPECT_EQ(path, "twins/b.TXT");
  ASSERT_EQ(DataPath_Resolve("twins/b.txt", DataPathUse::kExistingFile, &path), 0);
  EXPECT_EQ(path, "twins/b.txt") << "the exact spelling wins";
}

// The one rule data-file names compare by, whatever the process's locale.
TEST(DataPathNames, FoldOnlyAsciiLettersAndTheSeparator) {
  EXPECT_EQ(DataPath_CompareNames("Maps\\Level1/A.DAT", "maps/level1\\a.dat"), 0);
  // Letters fold down, so '\' (0x5C) sorts before every letter and '_' (0x5F) too.
  EXPECT_LT(DataPath_CompareNames("A\\", "a_"), 0);
  EXPECT_LT(DataPath_CompareNames("_", "A"), 0);
  // Bytes above 127 stay as they are and compare unsigned.
  EXPECT_NE(DataPath_CompareNames("\xC4", "\xE4"), 0);
  EXPECT_GT(DataPath_CompareNames("\xC4", "z"), 0);
  EXPECT_LT(DataPath_CompareNames("ab", "abc"), 0);
}

}  // namespace
