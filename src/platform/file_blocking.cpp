#include "platform/file_blocking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// TODO(pending): blocking file calls. Until the file system core queues operations on its
// device threads, these read host files directly. Handles are descriptors plus one, so that
// 0 stays "no handle". Only reading is supported.

namespace {

int Descriptor(int32_t handle) { return handle > 0 ? handle - 1 : -1; }

}  // namespace

bool FILE_openblocking(const char* name, int32_t mode, uint32_t, int32_t* outHandle) {
  if (outHandle != nullptr) *outHandle = 0;
  if (name == nullptr || mode != kFileModeRead) return false;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  if (outHandle != nullptr) {
    *outHandle = fd + 1;
  } else {
    close(fd);
  }
  return true;
}

uint32_t FILE_readblocking(int32_t handle, uint32_t position, void* buffer, uint32_t size,
                           uint32_t) {
  const int fd = Descriptor(handle);
  if (fd < 0 || buffer == nullptr) return 0;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done,
                      static_cast<off_t>(position) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool FILE_closeblocking(int32_t handle, uint32_t) {
  const int fd = Descriptor(handle);
  return fd >= 0 && close(fd) == 0;
}

uint32_t FILE_sizeblocking(int32_t handle, uint32_t) {
  const int fd = Descriptor(handle);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 0 || info.st_size > 0xFFFFFFFFll) {
    return 0;
  }
  return static_cast<uint32_t>(info.st_size);
}
