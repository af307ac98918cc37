#pragma once

// Test data written by the project's data-set generator (tools/datagen), which knows the file
// formats independently of the server's code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/data_root.h"
#include "support/datagen_runner.h"

namespace datagen {

// Given by the build as an absolute path: __FILE__ may be relative to the build folder (a
// compiler cache rewrites it), and the tests change their working directory.
inline std::filesystem::path ToolsFolder() { return AGFX_TOOLS_DIR; }

// Writes the files of a description {"relative/path": {"xml"|"stream"|"text": ...}} into
// the folder; false when the generator refused it.
inline bool WriteFiles(const std::string& json, const std::filesystem::path& folder) {
  return RunDataGenerator(json, folder);
}

// Writes each (name, description) of one kind ("flexprop", "scriptdata", ...) in one run of
// the generator and reads the blocks back, by name; a refused description fails the test.
inline std::map<std::string, std::vector<uint8_t>> GenerateBlocks(
    const std::string& kind, const std::vector<std::pair<std::string, std::string>>& descriptions) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("agfx_blocks_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string json = "{";
  for (size_t i = 0; i < descriptions.size(); ++i) {
    json += (i ? ", \"" : "\"") + descriptions[i].first + ".bin\": {\"" + kind + "\": " +
            descriptions[i].second + "}";
  }
  json += "}";
  EXPECT_TRUE(WriteFiles(json, folder)) << json;
  std::map<std::string, std::vector<uint8_t>> blocks;
  for (const auto& d : descriptions) {
    std::ifstream in(folder / (d.first + ".bin"), std::ios::binary);
    blocks[d.first] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove_all(folder);
  return blocks;
}

inline std::vector<uint8_t> GenerateBlock(const std::string& kind, const std::string& description) {
  return GenerateBlocks(kind, {{"block", description}})["block"];
}

// A data root (the working directory, with the file system running) for one test, whose
// files the generator writes.
class GeneratedDataRoot : public TemporaryDataRoot {
 public:
  // Writes the description's files; fails the test when the generator refuses it.
  void Generate(const std::string& json) const { ASSERT_TRUE(WriteFiles(json, path())) << json; }
};

}  // namespace datagen
