#pragma once

// Test data written by the project's data-set generator (tools/datagen), which knows the file
// formats independently of the server's code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/data_root.h"

namespace datagen {

// The build names the folder: __FILE__ may be relative to the build folder (a compiler cache
// rewrites it so), and the tests change their working directory.
inline std::filesystem::path ToolsFolder() {
#ifdef AGFX_TOOLS_DIR
  return std::filesystem::path(AGFX_TOOLS_DIR);
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools";
#endif
}

// Writes the files of a description {"relative/path": {"xml"|"stream"|"text": ...}} into
// the folder; false when the generator refused it.
inline bool WriteFiles(const std::string& json, const std::filesystem::path& folder) {
  const std::filesystem::path description = folder / ".description.json";
  std::ofstream(description) << json;
  const std::string command = "cd '" + ToolsFolder().string() +
                              "' && /usr/bin/python3 -m datagen files '" +
                              description.string() + "' '" + folder.string() + "'";
  return std::system(command.c_str()) == 0;
}

// A data root (the working directory, with the file system running) for one test, whose
// files the generator writes.
class GeneratedDataRoot : public TemporaryDataRoot {
 public:
  // Writes the description's files; fails the test when the generator refuses it.
  void Generate(const std::string& json) const { ASSERT_TRUE(WriteFiles(json, path())) << json; }
};

}  // namespace datagen
