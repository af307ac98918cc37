#pragma once

#include <filesystem>

// The absolute path of a source file named by __FILE__. A compiler cache that shares objects
// between checkouts passes the sources by paths relative to the top build folder, where the
// build runs every compile; the test programs lie one folder below it. A test may have changed
// its working directory by the time it asks.
inline std::filesystem::path SourcePath(const char* file) {
  const std::filesystem::path path(file);
  if (path.is_absolute()) return path;
  static const std::filesystem::path buildRoot =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  return (buildRoot / path).lexically_normal();
}
