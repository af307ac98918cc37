#include "platform/file_load.h"

#include <cstring>
#include <string>

#include "platform/align.h"
#include "platform/bigfile.h"
#include "platform/data_path.h"
#include "platform/file_blocking.h"
#include "platform/file_cache.h"
#include "platform/print.h"
#include "platform/safe_file_writer.h"

namespace {

constexpr uint32_t kRoundedReadMode = kHostModeReadOnly | kHostModeNoCache;
static_assert(IsPowerOfTwo(kFileLoadRounding), "loads round up by AlignUp");

uint32_t StepPriority(uint32_t priority) { return priority > 0 ? priority - 1 : 0; }

struct LoadRequest {
  const char* name;
  uint32_t* outSize;
  bool report;
  uint32_t allocFlags;
  uint32_t loadedSize;  // out: the file's size, for the disk cache
};

// File-load sections this thread is inside: a copy into the disk cache made within one must
// not queue less urgent work than the section lets through on its device.
thread_local int tSectionDepth = 0;

intptr_t LoadBody(uint32_t priority, void* argument) {
  auto* request = static_cast<LoadRequest*>(argument);
  const char* name = request->name ? request->name : "";
  const uint32_t step = StepPriority(priority);
  const bool rounded = request->allocFlags & kFileLoadRounded;
  int32_t handle = 0;
  if (!FILE_openblocking(name, rounded ? kRoundedReadMode : kFileModeRead, priority, &handle)) {
    if (request->report) PRINT_raise("FILE_load - unable to open file %s\n", name);
    return 0;
  }
  uint32_t size = 0;
  bool sized = FILE_querysizeblocking(handle, step, &size);
  const uint64_t wanted = rounded ? AlignUp(size, kFileLoadRounding) : size;
  // A file whose rounded length passes 32 bits cannot be read whole: as a failed read.
  if (wanted > UINT32_MAX) sized = false;
  const auto length = static_cast<uint32_t>(wanted);
  void* buffer = sized ? HOSTFILE_allocate(name, length, request->allocFlags) : nullptr;
  if (sized && buffer == nullptr) {
    FILE_closeblocking(handle, step);
    if (request->report) PRINT_raise("FILE_load - unable to reserve memory for file %s\n", name);
    return 0;
  }
  bool failed = !sized;
  uint32_t read = 0;
  if (sized) read = FILE_transferblocking(handle, 0, buffer, length, step, false, &failed);
  // A file inside an archive has no file of its own to cache.
  if (FILE_ismemoryhandle(handle)) request->allocFlags &= ~kFileLoadCache;
  FILE_closeblocking(handle, step);
  if (failed || read < size) {
    // A file that shrank, or a read that failed, must not pass for the whole file.
    HOSTFILE_free(buffer);
    if (request->report) PRINT_raise("FILE_load - unable to read file %s\n", name);
    return 0;
  }
  if (request->outSize) *request->outSize = size;
  request->loadedSize = size;
  return reinterpret_cast<intptr_t>(buffer);
}

void* Load(const char* name, uint32_t* outSize, bool report, uint32_t allocFlags) {
  if (outSize) *outSize = 0;
  LoadRequest request{name, outSize, report, allocFlags, 0};
  ++tSectionDepth;
  void* buffer = reinterpret_cast<void*>(FILESYS_atomic(
      LoadBody, static_cast<int32_t>(FILE_devicefor(name)), kFilePriorityDefault, &request));
  --tSectionDepth;
  // The copy runs after the section: its operations are less urgent than the section lets
  // through, on the same device. The file's own bytes are cached, never the rounding.
  if (buffer && (request.allocFlags & kFileLoadCache)) {
    const uint32_t priority =
        tSectionDepth > 0 ? StepPriority(kFilePriorityDefault) : kCacheCopyPriority;
    CacheDataFile(name, buffer, request.loadedSize, priority);
  }
  return buffer;
}

// Runs `body` inside the atomic section of the name's device.
template <typename Body>
intptr_t InSection(const char* name, Body body) {
  auto call = [](uint32_t priority, void* argument) -> intptr_t {
    return (*static_cast<Body*>(argument))(priority);
  };
  ++tSectionDepth;
  const intptr_t result =
      FILESYS_atomic(call, static_cast<int32_t>(FILE_devicefor(name)), kFilePriorityDefault, &body);
  --tSectionDepth;
  return result;
}

}  // namespace

void* FILE_load(const char* name, uint32_t allocFlags) { return Load(name, nullptr, true, allocFlags); }

void* FILE_loadquiet(const char* name, uint32_t allocFlags) {
  return Load(name, nullptr, false, allocFlags);
}

void* FILE_loadsize(const char* name, uint32_t* outSize, uint32_t allocFlags) {
  return Load(name, outSize, true, allocFlags);
}

void* FILE_loadsizequiet(const char* name, uint32_t* outSize, uint32_t allocFlags) {
  return Load(name, outSize, false, allocFlags);
}

uint32_t FILE_loadinto(const char* name, void* buffer, int32_t capacity) {
  // A capacity of 0 or less once meant "no limit": a write past the caller's buffer.
  if (capacity <= 0 || buffer == nullptr) return 0;
  return static_cast<uint32_t>(InSection(name, [&](uint32_t priority) -> intptr_t {
    int32_t handle = 0;
    if (!FILE_openblocking(name, kFileModeRead, priority, &handle)) return 0;
    const uint32_t step = StepPriority(priority);
    bool failed = false;
    const uint32_t read = FILE_transferblocking(handle, 0, buffer, static_cast<uint32_t>(capacity),
                                                step, false, &failed);
    FILE_closeblocking(handle, step);
    return failed ? 0 : read;
  }));
}

bool FILE_loadlist(int32_t count, const char* const* names, void** results, uint32_t allocFlags) {
  if (count < 1 || names == nullptr || results == nullptr) return false;
  return InSection(names[0], [&](uint32_t) -> intptr_t {
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
      results[i] = FILE_loadquiet(names[i], allocFlags);
      all = all && results[i] != nullptr;
    }
    return all;
  }) != 0;
}

void* FILE_loadbigfiletoc(const char* name, uint32_t allocFlags) {
  return reinterpret_cast<void*>(InSection(name, [&](uint32_t priority) -> intptr_t {
    int32_t handle = 0;
    if (!FILE_openblocking(name, kFileModeRead, priority, &handle)) return 0;
    const uint32_t step = StepPriority(priority);
    auto* first = static_cast<uint8_t*>(HOSTFILE_allocate(name, kBigfileTocFirstRead, allocFlags));
    uint8_t* result = nullptr;
    if (first != nullptr) {
      bool failed = false;
      const uint32_t got = FILE_transferblocking(handle, 0, first, kBigfileTocFirstRead, step, false, &failed);
      const uint32_t tocEnd = BIGFILE_tocend(first, got);
      uint32_t size = 0;
      if (failed || BIGFILE_kind(first, got) == 0) {
      } else if (tocEnd <= kBigfileTocFirstRead) {
        // The table must lie within the bytes the file holds.
        if (tocEnd <= got) result = first;
      } else if (FILE_querysizeblocking(handle, step, &size) && tocEnd <= size) {
        // The header's table end is checked against the file before it sizes a buffer.
        auto* whole = static_cast<uint8_t*>(HOSTFILE_allocate(name, tocEnd, allocFlags));
        if (whole != nullptr) {
          std::memcpy(whole, first, kBigfileTocFirstRead);
          const uint32_t rest = tocEnd - kBigfileTocFirstRead;
          if (FILE_transferblocking(handle, kBigfileTocFirstRead, whole + kBigfileTocFirstRead, rest,
                                    step, false, &failed) == rest && !failed) {
            result = whole;
          } else {
            HOSTFILE_free(whole);
          }
        }
      }
      if (result != first) HOSTFILE_free(first);
    }
    FILE_closeblocking(handle, step);
    return reinterpret_cast<intptr_t>(result);
  }));
}

bool FILE_save(const char* name, const void* buffer, uint32_t size) {
  if (name == nullptr || (buffer == nullptr && size > 0)) return false;
  return InSection(name, [&](uint32_t) -> intptr_t {
    std::string path;
    if (DataPath_Resolve(name, DataPathUse::kFileToCreate, &path) != 0) return 0;
    // A temporary name of its own, so that two saves of one file never share one.
    SafeFileWriter file;
    return file.Open(path.c_str()) && file.Append(buffer, size) && file.Commit();
  }) != 0;
}

uint32_t FILE_getsize(const char* name) {
  return static_cast<uint32_t>(InSection(name, [&](uint32_t priority) -> intptr_t {
    int32_t handle = 0;
    if (!FILE_openblocking(name, kFileModeRead, priority, &handle)) return 0;
    const uint32_t step = StepPriority(priority);
    const uint32_t size = FILE_sizeblocking(handle, step);
    FILE_closeblocking(handle, step);
    return size;
  }));
}
