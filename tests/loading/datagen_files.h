#pragma once

// Test data written by the project's data-set generator (tools/datagen), which knows the file
// formats independently of the server's code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace datagen {

inline std::filesystem::path ToolsFolder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools";
}

// A fresh folder for one test's files.
inline std::filesystem::path ScratchFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "agfx-datagen-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const char* made = mkdtemp(name.data());
  EXPECT_NE(made, nullptr);
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

// Writes the files of a description {"relative/path": {"xml"|"stream"|"text": ...}} into
// the folder; false when the generator refused it.
inline bool WriteFiles(const std::string& json, const std::filesystem::path& folder) {
  const std::filesystem::path description = folder / "description.json";
  std::ofstream(description) << json;
  const std::string command = "cd '" + ToolsFolder().string() +
                              "' && /usr/bin/python3 -m datagen files '" +
                              description.string() + "' '" + folder.string() + "'";
  return std::system(command.c_str()) == 0;
}

inline std::vector<char> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A folder removed with its files when the test ends.
class Scratch {
 public:
  Scratch() : folder_(ScratchFolder()) {}
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::string Path(const std::string& relative) const { return (folder_ / relative).string(); }
  // Writes the description's files; fails the test when the generator refuses it.
  void Write(const std::string& json) const { ASSERT_TRUE(WriteFiles(json, folder_)) << json; }

 private:
  std::filesystem::path folder_;
};

}  // namespace datagen
