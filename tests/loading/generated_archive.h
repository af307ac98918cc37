#pragma once

// Runs the data-set generator (tools/datagen) for a test. The tools folder is found from the
// test program's own location, so that it does not depend on how __FILE__ was spelled.

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/datagen_runner.h"

namespace generated {

inline std::filesystem::path ToolsFolder() {
  std::error_code error;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", error);
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(at / "tools" / "datagen" / "__main__.py")) return at / "tools";
  }
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools";
}

// Writes the files of a generator description into folder; false when it was refused.
inline bool Write(const std::string& json, const std::filesystem::path& folder) {
  return RunDataGenerator(json, folder);
}

}  // namespace generated
