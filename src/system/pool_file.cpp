#include <cstdio>

#include "platform/file_blocking.h"
#include "system/memory_manager.h"

void* PoolLoadFile(uint32_t pool, const char* path, uint32_t* outSize, uint32_t flags) {
  if (outSize != nullptr) *outSize = 0;
  int32_t handle = 0;
  if (!FILE_openblocking(path, kFileModeRead, kFilePriorityDefault, &handle)) return nullptr;
  uint32_t size = 0;
  if (!FILE_querysizeblocking(handle, kFilePriorityDefault, &size)) {
    // Not an empty file: nothing is known of it.
    FILE_closeblocking(handle, kFilePriorityDefault);
    return nullptr;
  }
  if (outSize != nullptr) *outSize = size;

  void* block = nullptr;
  if (size <= static_cast<uint32_t>(INT32_MAX)) {
    char tag[288];
    std::snprintf(tag, sizeof tag, "FILE:\\%s", path);
    block = PoolAlloc(pool, tag, static_cast<int32_t>(size), flags, 0, 0);
  }
  if (block != nullptr && FILE_readblocking(handle, 0, block, size, kFilePriorityDefault) != size) {
    // A file that shrank under us would hand out bytes that were never read.
    PoolFree(pool, block);
    block = nullptr;
    if (outSize != nullptr) *outSize = 0;
  }
  FILE_closeblocking(handle, kFilePriorityDefault);
  return block;
}
