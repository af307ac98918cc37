#pragma once

#include <string>

// A fresh folder that is the working directory (the data root) and a running file system, for
// a test's lifetime; the previous working directory comes back and the folder goes away after.
class TemporaryDataRoot {
 public:
  TemporaryDataRoot();
  ~TemporaryDataRoot();
  TemporaryDataRoot(const TemporaryDataRoot&) = delete;
  TemporaryDataRoot& operator=(const TemporaryDataRoot&) = delete;

  // The absolute path of a name inside the folder.
  std::string PathOf(const std::string& name) const;
  // Writes a file (and the folders before its name).
  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; "<missing>" when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};
