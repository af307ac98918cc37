#include "platform/host_utilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(TextToFloat, ConvertsLikeTheRuntime) {
  EXPECT_EQ(Text_ToFloat(nullptr), 0.0f);
  EXPECT_EQ(Text_ToFloat(""), 0.0f);
  EXPECT_EQ(Text_ToFloat("abc"), 0.0f);
  EXPECT_EQ(Text_ToFloat("1.5"), 1.5f);
  EXPECT_EQ(Text_ToFloat("  -2.5e2xyz"), -250.0f);
  EXPECT_EQ(Text_ToFloat("0.1"), 0.1f);
}

TEST(FileLoadPadded, ReadsTheWholeFileAndAppendsZeroBytes) {
  char pattern[] = "/tmp/host_utilities_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string content("ab\0cd", 5);
  std::ofstream(dir + "/data.bin", std::ios::binary) << content;
  std::ofstream(dir + "/empty.bin", std::ios::binary).flush();

  uint32_t size = 99;
  std::unique_ptr<char[]> block = File_LoadPadded((dir + "/data.bin").c_str(), &size, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(block.get(), 8), content + std::string(3, '\0'));

  block = File_LoadPadded((dir + "/empty.bin").c_str(), &size, 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block[0], '\0');

  size = 99;
  EXPECT_EQ(File_LoadPadded((dir + "/absent.bin").c_str(), &size, 1), nullptr);
  EXPECT_EQ(size, 0u);
  // A directory opens on Linux but is not a file that can be read.
  EXPECT_EQ(File_LoadPadded(dir.c_str(), &size, 1), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(File_LoadPadded(nullptr, nullptr, 1), nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
