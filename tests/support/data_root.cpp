/*
 * Gives a test an empty folder of its own as working directory and starts the file system there.
 * The constructor notes the old directory before it moves; the destructor shuts the file system
 * down, moves back and only then deletes the folder, so the process is not left in a directory
 * that is gone.
 */
#include "support/data_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/filesys.h"

TemporaryDataRoot::TemporaryDataRoot() {
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) != nullptr) previous_ = previous;
  // mkdtemp writes the final name over the X's, so this must be a writable array, not a string
  // literal.
  char pattern[] = "/tmp/agfx-data-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  path_ = pattern;
  setdirectory(path_.c_str());
  FILESYS_init(0, 1500, 0);
}

TemporaryDataRoot::~TemporaryDataRoot() {
  FILESYS_shutdown();
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "working directory";
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string TemporaryDataRoot::PathOf(const std::string& name) const { return path_ + "/" + name; }

void TemporaryDataRoot::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = PathOf(name);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string TemporaryDataRoot::Read(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TemporaryDataRoot::Exists(const std::string& name) const {
  struct stat info;
  return stat(PathOf(name).c_str(), &info) == 0;
}
