#include "platform/safe_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kSafeFileTemporaryInfix[] = ".tmp";
constexpr size_t kSafeFileRandomChars = 6;  // what mkstemp fills in

struct SafeFilePathParts {
  std::string folder;  // "." for a bare name
  std::string base;
};

SafeFilePathParts SplitSafeFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsSafeFileRandomChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsSafeFileTemporaryOf(const char* name, const std::string& base) {
  const std::string prefix = base + kSafeFileTemporaryInfix;
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  const char* rest = name + prefix.size();
  if (std::strlen(rest) != kSafeFileRandomChars) return false;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (!IsSafeFileRandomChar(*p)) return false;
  }
  return true;
}

// The rename is durable only once the folder's entry is on disk. A folder that cannot be
// synced (some file systems refuse) leaves the new file in place, only less certain to
// survive a power cut: not worth failing a write that has already replaced the file.
void SyncSafeFileFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (fsync(fd) != 0 && errno == EINTR) {
  }
  close(fd);
}

}  // namespace

bool WriteFullyAt(int fd, uint64_t position, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = pwrite(fd, bytes, size, static_cast<off_t>(position));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    position += static_cast<uint64_t>(written);
  }
  return true;
}

int CommitTemporaryFile(int fd, const std::string& temporary, const std::string& target,
                        int error) {
  auto fail = [&error](int cause) {
    if (error == 0) error = cause != 0 ? cause : EIO;
  };
  if (error == 0) {
    // The mode of the file being replaced: an operator who narrowed or widened it keeps
    // his choice.
    struct stat old {};
    const mode_t mode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : SafeFileWriter::kNewFileMode;
    if (fchmod(fd, mode) != 0) fail(errno);
  }
  // The data reach the disk before the rename makes them the file.
  if (error == 0 && fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) fail(errno);
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  if (error != 0) {
    unlink(temporary.c_str());
  } else {
    SyncSafeFileFolder(SplitSafeFilePath(target).folder);
  }
  return error;
}

int CommitTemporaryFile(const std::string& temporary, const std::string& target) {
  const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno != 0 ? errno : EIO;
    unlink(temporary.c_str());
    return error;
  }
  return CommitTemporaryFile(fd, temporary, target);
}

bool SafeFileWriter::Open(const char* path) {
  Abandon();
  error_ = 0;
  appendAt_ = 0;
  target_ = path != nullptr ? path : "";
  if (target_.empty()) {
    error_ = ENOENT;
    return false;
  }
  const SafeFilePathParts parts = SplitSafeFilePath(target_);
  if (parts.base.empty()) {
    error_ = EISDIR;
    return false;
  }
  temporary_ = parts.folder + "/" + parts.base + kSafeFileTemporaryInfix +
               std::string(kSafeFileRandomChars, 'X');
  // mkstemp makes it 0600: nobody reads a half-written file; its final mode comes at commit.
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno != 0 ? errno : EIO;
    temporary_.clear();
    return false;
  }
  return true;
}

void SafeFileWriter::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool SafeFileWriter::WriteAt(uint64_t position, const void* data, size_t size) {
  if (error_ != 0) return false;
  if (fd_ < 0) {
    Fail(EBADF);
    return false;
  }
  if (!WriteFullyAt(fd_, position, data, size)) {
    Fail(errno);
    return false;
  }
  if (position + size > appendAt_) appendAt_ = position + size;
  return true;
}

bool SafeFileWriter::Append(const void* data, size_t size) {
  return WriteAt(appendAt_, data, size);
}

bool SafeFileWriter::Commit() {
  if (fd_ < 0) {
    Fail(EBADF);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  error_ = CommitTemporaryFile(fd, temporary_, target_, error_);
  temporary_.clear();
  return error_ == 0;
}

void SafeFileWriter::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
  }
  temporary_.clear();
}

int RemoveStrayTemporaryFiles(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  const SafeFilePathParts parts = SplitSafeFilePath(path);
  if (parts.base.empty()) return 0;
  DIR* folder = opendir(parts.folder.c_str());
  if (folder == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(folder)) {
    if (!IsSafeFileTemporaryOf(entry->d_name, parts.base)) continue;
    const std::string name = parts.folder + "/" + entry->d_name;
    // Only what the writer makes: never a link or a folder that happens to match.
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (unlink(name.c_str()) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}
