#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces a file whole or not at all. The bytes go to a temporary file in the target's
// folder ("<name>.tmp" and six characters); Commit syncs it, gives it the mode of the file it
// replaces (0644 when there was none), renames it over the target and syncs the folder, so
// that after a crash the target is either the old file or the whole new one. A crash before
// the rename leaves only the temporary file, which RemoveStrayTemporaryFiles clears at the
// next start.
class SafeFileWriter {
 public:
  static constexpr mode_t kNewFileMode = 0644;

  SafeFileWriter() = default;
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;
  ~SafeFileWriter() { Abandon(); }

  // Makes the temporary file for `path` (an open one is abandoned first). False, with the
  // error kept, when it cannot be made.
  bool Open(const char* path);
  // Writes at `position` / after the last byte appended. The first failure is kept; every
  // later write and the commit then fail without touching the disk.
  bool WriteAt(uint64_t position, const void* data, size_t size);
  bool Append(const void* data, size_t size);
  // Marks the file failed with `error` (errno), as a write of the caller's own would.
  void Fail(int error);
  // Syncs, sets the mode, renames over the target, syncs the folder. On any failure the
  // temporary file is removed and the target stays as it was. The writer is closed after.
  bool Commit();
  // Closes and removes the temporary file, if one is open.
  void Abandon();

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // errno of the first failure, 0 while none.
  int Error() const { return error_; }
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  int fd_ = -1;
  uint64_t appendAt_ = 0;
  int error_ = 0;
  std::string target_;
  std::string temporary_;
};

// The end of every crash-safe rewrite, the writer's and that of a temporary file written by
// other means: the temporary file beside `target` (open as `fd`, which is closed) takes the
// mode of the file it replaces (kNewFileMode when there was none), reaches the disk and is
// renamed over `target`, whose folder is synced after. A failure, or the `error` (errno) that
// the writing already met, removes the temporary file and leaves the target as it was.
// Returns 0, or the errno of the first failure.
int CommitTemporaryFile(int fd, const std::string& temporary, const std::string& target,
                        int error = 0);
// The same for a temporary file that is closed: it is opened again for the commit.
int CommitTemporaryFile(const std::string& temporary, const std::string& target);

// Writes all `size` bytes at `position` of `fd`, across short writes and interruptions.
// False with errno set on failure.
bool WriteFullyAt(int fd, uint64_t position, const void* data, size_t size);

// Removes the temporary files that a writer for `path` left behind when the process ended
// before its commit (regular files named as the writer names them, nothing else). Returns
// how many were removed.
int RemoveStrayTemporaryFiles(const char* path);
