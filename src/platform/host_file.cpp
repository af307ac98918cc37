/*
 * Gives files on disk, mapped files and plain byte ranges in memory one set of integer handles
 * over a table of records. An open passes through the queue loader hook, name resolution and the
 * disk cache before a record is claimed; reads, writes and seeks then look the record up from the
 * handle. HOSTFILE_initall must supply the table's memory first, because with no table each lookup
 * fails and no record can be claimed. The table mutex covers claiming, releasing and view counts,
 * but not transfers, so a handle's position is not guarded between threads. Failures leave an
 * error number per thread, read with HOSTFILE_geterror.
 */
#include "platform/host_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "host/debug_output.h"
#include "platform/ascii.h"
#include "platform/data_path.h"
#include "platform/file_cache.h"
#include "platform/print.h"
#include "platform/queue_loader.h"
#include "platform/runtime_block.h"
#include "platform/safe_file_writer.h"

namespace {

constexpr std::size_t kConfigTextLength = 260;
constexpr std::size_t kVolumeRootLength = 259;

// The tag and flags are dropped here; only a caller's own allocate hook sees them. Blocks from
// this function go back through std::free, so the two defaults belong together.
void* RuntimeAllocate(const char*, std::size_t size, uint32_t) { return AllocateRuntimeBlock(size); }
void RuntimeFree(void* address) { std::free(address); }

FileLayerConfig DefaultConfig() {
  FileLayerConfig config{};
  config.size = sizeof(FileLayerConfig);
  config.allocate = RuntimeAllocate;
  config.release = RuntimeFree;
  return config;
}

FileLayerConfig gConfig = DefaultConfig();
// The block's texts point here, so that their changes never touch the caller's memory.
char gCacheDirectory[kConfigTextLength + 1];
char gInstallDirectory[kConfigTextLength + 1];

// One value per thread, so a failure in a loader thread does not overwrite the error another
// thread is about to read.
thread_local uint32_t tHostError = 0;

// Guards claiming and releasing records, and the view counts.
std::mutex gHostFileTableMutex;
// The memory belongs to the caller of HOSTFILE_initall; the records are built in place there and
// are not freed here.
HostFile* gTable = nullptr;
int32_t gCount = 0;

void SetErrorFromErrno() { tHostError = static_cast<uint32_t>(errno); }

// The record of a handle in use, or null with the invalid-handle error.
HostFile* RecordOf(int32_t handle) {
  // Track handles never get here: each call hands them to the queue loader first.
  const int32_t index = ~handle;
  // The order matters: a handle of 0 or more gives a negative index, so it must be refused before
  // gTable is indexed. The acquire load pairs with the release store in ClaimLocked.
  if (handle >= 0 || index >= gCount || !gTable[index].inUse.load(std::memory_order_acquire)) {
    tHostError = kHostErrorInvalidHandle;
    return nullptr;
  }
  return &gTable[index];
}

// Under gHostFileTableMutex: a free record, cleared and marked in use; null when the table is full.
HostFile* ClaimLocked() {
  for (int32_t i = 0; i < gCount; ++i) {
    HostFile& record = gTable[i];
    if (record.inUse.load(std::memory_order_relaxed)) continue;
    record.device = 0;
    record.busy = 0;
    record.osHandle = -1;
    record.mode = 0;
    record.chunkSize = kHostChunkSize;
    record.mapping = nullptr;
    record.mappingLength = 0;
    record.memoryBase = nullptr;
    record.position = 0;
    record.size = 0;
    record.clip = 1;
    record.viewOf = 0;
    record.views = 0;
    record.closePending = false;
    // Stored last and with release order, so a thread that finds the record in use also sees the
    // fields cleared above and not those of the previous file.
    record.inUse.store(1, std::memory_order_release);
    return &record;
  }
  return nullptr;
}

// The complement of the index: record 0 is handle -1 and record 5 is handle -6. Handles are
// therefore below zero, which leaves 0 free to mean "no handle" in outHandle and viewOf.
int32_t HandleOf(const HostFile* record) { return ~static_cast<int32_t>(record - gTable); }

// Under gHostFileTableMutex: unmaps, closes and frees the record, then lets go of the file it views.
void ReleaseLocked(HostFile* record) {
  for (;;) {
    if (record->mapping) munmap(record->mapping, record->mappingLength);
    if (record->osHandle >= 0) close(record->osHandle);
    // Read before inUse is cleared, since the record may be claimed again after that.
    const int32_t viewOf = record->viewOf;
    record->mapping = nullptr;
    record->memoryBase = nullptr;
    record->osHandle = -1;
    record->inUse.store(0, std::memory_order_release);
    if (viewOf == 0) return;
    HostFile* parent = &gTable[~viewOf];
    // A parent is released only when its last view goes and its own close was already asked for.
    // Example: a mapped file with two views is closed, then both views; the first view leaves
    // views at 1 and stops, the second brings it to 0 and the loop releases the file. The parent
    // may itself be a view, hence a loop.
    if (--parent->views > 0 || !parent->closePending) return;
    record = parent;
  }
}

// Turns the mode bits into open(2) flags and returns 0 or an errno value. Create alone demands
// that the file does not exist yet, truncate alone that it does, and both together replace or make
// it.
int OpenFlags(uint32_t mode, int* flags) {
  const bool readOnly = mode & kHostModeReadOnly;
  *flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  const uint32_t creation = mode & (kHostModeCreate | kHostModeTruncate);
  if (creation == (kHostModeCreate | kHostModeTruncate)) {
    *flags |= O_CREAT | O_TRUNC;
  } else if (creation == kHostModeCreate) {
    *flags |= O_CREAT | O_EXCL;
  } else if (creation == kHostModeTruncate) {
    *flags |= O_TRUNC;
  }
  // Truncating needs write access, as it does on Windows.
  return readOnly && (*flags & O_TRUNC) ? EINVAL : 0;
}

// Opens a data-file name; -1, with the host error, when it cannot be.
int OpenDataFile(const char* name, int flags, DataPathUse use) {
  std::string path;
  if (int error = DataPath_Resolve(name, use, &path)) {
    tHostError = static_cast<uint32_t>(error);
    return -1;
  }
  // The permission bits matter only when O_CREAT makes the file, and the process umask still
  // reduces them.
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) SetErrorFromErrno();
  return fd;
}

// Takes 64 bits so that a sum or a caller's offset can lie outside the 32-bit range before it is
// cut. With size 100, -5 gives 0 and 120 gives 100.
int32_t ClampPosition(int64_t position, int32_t size) {
  return static_cast<int32_t>(std::clamp<int64_t>(position, 0, size));
}

// Cuts text that does not fit and still ends it with a null; a null text becomes an empty one.
void CopyText(const char* text, char* out, std::size_t outSize) {
  if (outSize == 0) return;
  std::snprintf(out, outSize, "%s", text ? text : "");
}

// The queue loader's part of an open: true when it served the open (the result in `served`).
// Only plain reading opens are served or recorded: a file written, created or mapped is no
// part of a level's load order.
bool QueueLoaderOpen(const char* name, uint32_t mode, int32_t* outHandle, bool* served) {
  *served = false;
  if ((mode & (kHostModeReadOnly | kHostModeCreate | kHostModeTruncate | kHostModeMap)) != kHostModeReadOnly) {
    return false;
  }
  while (name && HOSTFILE_isseparator(*name)) ++name;
  if (QueueLoader_IsPlaying()) {
    const int32_t handle = QueueLoader_Open(name);
    if (outHandle) *outHandle = handle;
    *served = true;
    // Served even when the loader has no such file: the caller then reports failure and does not
    // fall back to the disk.
    return handle != 0;
  }
  if (QueueLoader_IsRecording()) {
    int32_t probe = 0;
    uint32_t size = 0;
    // The probe passes noHooks, otherwise this open would come back here and record itself without
    // end. It exists only to learn the size; a file that cannot be opened is recorded with size
    // -1.
    const bool exists = HOSTFILE_open(name, kHostModeReadOnly, &probe, true);
    if (exists) {
      HOSTFILE_getsize(probe, nullptr, &size);
      HOSTFILE_close(probe);
    }
    // Linux gives no place on the medium: every file is at 0.
    QueueLoader_RecordOpen(name, exists ? static_cast<int32_t>(size) : -1, 0);
  }
  return false;
}

// A read through a queue loader's track handle, waited for here.
uint32_t QueueLoaderRead(int32_t handle, void* buffer, uint32_t count) {
  if (!QueueLoader_Read(handle, buffer, count)) {
    tHostError = kHostErrorInvalidHandle;
    return 0;
  }
  uint32_t got = 0;
  // Spins until the loader reports the request finished, which makes the read synchronous for the
  // caller; got then holds the byte count.
  while (!QueueLoader_Service(handle, &got)) {
  }
  return got;
}

}  // namespace

namespace {

// A caller's block may stop between two fields (an older, shorter layout) but never inside one:
// the part of a pointer it held would become a wild pointer.
bool EndsBetweenFields(std::size_t size) {
  struct Field {
    std::size_t offset;
    std::size_t bytes;
  };
  const Field fields[] = {
      {offsetof(FileLayerConfig, size), sizeof(FileLayerConfig::size)},
      {offsetof(FileLayerConfig, allocate), sizeof(FileLayerConfig::allocate)},
      {offsetof(FileLayerConfig, release), sizeof(FileLayerConfig::release)},
      {offsetof(FileLayerConfig, cacheDirectory), sizeof(FileLayerConfig::cacheDirectory)},
      {offsetof(FileLayerConfig, maxCacheSize), sizeof(FileLayerConfig::maxCacheSize)},
      {offsetof(FileLayerConfig, installDirectory), sizeof(FileLayerConfig::installDirectory)},
      {offsetof(FileLayerConfig, minimumFreeSpace), sizeof(FileLayerConfig::minimumFreeSpace)},
  };
  for (const Field& field : fields) {
    // A size equal to a field's offset leaves that field out whole and passes; one byte more cuts
    // into it and is refused, until the size reaches the field's end.
    if (size > field.offset && size < field.offset + field.bytes) return false;
  }
  return true;
}

}  // namespace

// Installs a copy of the caller's settings. The block's own size field says how much of it is
// valid, so it must be set before the call; a longer block is read only as far as this layout
// goes.
bool HOSTFILE_setconfig(const FileLayerConfig* block) {
  if (block == nullptr) return false;
  if (!EndsBetweenFields(block->size)) {
    PRINT_alert("HOSTFILE_setconfig - a block of %u bytes ends inside a field; refused\n",
                block->size);
    return false;
  }
  const std::size_t size = std::min<std::size_t>(block->size, sizeof(FileLayerConfig));
  // A shorter block replaces the whole configuration too: the fields it lacks become zero instead
  // of keeping values from an earlier call.
  if (size < sizeof(FileLayerConfig)) gConfig = FileLayerConfig{};
  std::memcpy(&gConfig, block, size);
  gConfig.size = sizeof(FileLayerConfig);
  // The hooks are taken as a pair. With only one of them set, memory could be released by a
  // function that does not match the one that allocated it.
  if (!gConfig.allocate || !gConfig.release) {
    gConfig.allocate = RuntimeAllocate;
    gConfig.release = RuntimeFree;
  }
  if (gConfig.cacheDirectory) {
    char directory[kConfigTextLength + 1];
    // Built in a local buffer because a block filled by HOSTFILE_getconfig points at
    // gCacheDirectory itself, and formatting a buffer into itself is undefined. At most 259
    // characters are kept, which leaves room for the added separator and the null.
    CopyText(gConfig.cacheDirectory, directory, kConfigTextLength);
    std::size_t length = std::strlen(directory);
    // The stored directory ends in a backslash so that names can be appended directly: "c:\cache"
    // becomes "C:\cache\" after the next steps.
    if (length == 0 || directory[length - 1] != '\\') directory[length++] = '\\';
    directory[length] = '\0';
    directory[0] = AsciiToUpper(directory[0]);
    std::memcpy(gCacheDirectory, directory, length + 1);
    gConfig.cacheDirectory = gCacheDirectory;
  }
  if (gConfig.installDirectory) {
    CopyText(gConfig.installDirectory, gInstallDirectory, sizeof gInstallDirectory);
    gInstallDirectory[0] = AsciiToUpper(gInstallDirectory[0]);
    gConfig.installDirectory = gInstallDirectory;
  }
  return true;
}

void HOSTFILE_getconfig(FileLayerConfig* block) {
  if (block == nullptr) return;
  // Saved first because the copy below overwrites the field with this layer's own size; the caller
  // gets its own value back at the end.
  const uint32_t size = block->size;
  const std::size_t copied = std::min<std::size_t>(size, sizeof(FileLayerConfig));
  // The caller's block is `size` bytes: the words this layer does not know are cleared too.
  if (size > sizeof(FileLayerConfig)) std::memset(static_cast<void*>(block), 0, size);
  std::memcpy(static_cast<void*>(block), &gConfig, copied);
  block->size = size;
}

const FileLayerConfig& HOSTFILE_config() { return gConfig; }

// True when either hook differs from the default, compared by function address.
bool HOSTFILE_hasallochooks() {
  return gConfig.allocate != RuntimeAllocate || gConfig.release != RuntimeFree;
}

void* HOSTFILE_allocate(const char* tag, std::size_t size, uint32_t flags) {
  return gConfig.allocate(tag, size, flags);
}

// Uses the release hook in force now, not the one in force at allocation, so hooks should not
// change while blocks are outstanding.
void HOSTFILE_free(void* address) {
  if (address) gConfig.release(address);
}

// The bytes to pass to HOSTFILE_initall for this many records; a negative count gives 0.
std::size_t HOSTFILE_memsize(int32_t count) {
  return sizeof(HostFile) * static_cast<std::size_t>(std::max(count, 0));
}

void HOSTFILE_initall(int32_t count, void* memory) {
  // Done before the lock is taken, because it locks the same non-recursive mutex. It also destroys
  // the old records in place, so the previous table memory must still be valid here.
  HOSTFILE_closeall();
  std::lock_guard<std::mutex> lock(gHostFileTableMutex);
  gCount = memory ? std::max(count, 0) : 0;
  gTable = gCount ? static_cast<HostFile*>(memory) : nullptr;
  for (int32_t i = 0; i < gCount; ++i) {
    new (&gTable[i]) HostFile{};
  }
}

// Drops the whole table at once, so view counts and pending closes need no attention. Afterwards
// the count is 0 and old handles fail the lookup until a new HOSTFILE_initall.
void HOSTFILE_closeall() {
  std::lock_guard<std::mutex> lock(gHostFileTableMutex);
  for (int32_t i = 0; i < gCount; ++i) {
    HostFile& record = gTable[i];
    if (!record.inUse) continue;
    if (record.mapping) munmap(record.mapping, record.mappingLength);
    if (record.osHandle >= 0) close(record.osHandle);
    record.inUse = 0;
  }
  for (int32_t i = 0; i < gCount; ++i) gTable[i].~HostFile();
  gTable = nullptr;
  gCount = 0;
}

uint32_t HOSTFILE_geterror() { return tHostError; }
void HOSTFILE_seterror(uint32_t error) { tHostError = error; }

bool HOSTFILE_open(const char* name, uint32_t mode, int32_t* outHandle, bool noHooks) {
  // The queue loader serves or records opens (unless noHooks), and the disk cache redirects
  // opens of cached names; the server starts neither, so both stay inert.
  if (outHandle) *outHandle = 0;
  tHostError = 0;
  if (!noHooks) {
    bool served = false;
    const bool opened = QueueLoaderOpen(name, mode, outHandle, &served);
    if (served) return opened;
  }
  int flags = 0;
  if (int error = OpenFlags(mode, &flags)) {
    tHostError = static_cast<uint32_t>(error);
    return false;
  }
  const DataPathUse use = (mode & kHostModeCreate) ? DataPathUse::kFileToCreate : DataPathUse::kExistingFile;
  // Unless told not to, a whole copy in the disk cache is opened in place of the file.
  std::string cachedPath;
  uint32_t device = HOSTFILE_drivedevice(name);
  // The cache is asked without one leading separator: "\data\a.bin" is looked up as "data\a.bin".
  const char* relative = name && HOSTFILE_isseparator(name[0]) ? name + 1 : name;
  int fd = -1;
  if (!(mode & kHostModeNoCache) && FCACHE_cachedcopy(relative, &cachedPath, &device)) {
    fd = OpenDataFile(cachedPath.c_str(), flags, use);
  }
  // Reached both when there is no cached copy and when the copy would not open. The device is
  // worked out again because the cache lookup was given it to change.
  if (fd < 0) {
    device = HOSTFILE_drivedevice(name);
    fd = OpenDataFile(name, flags, use);
  }
  if (fd < 0) return false;
  struct stat info;
  int refusal = 0;
  // Checked on the open descriptor, not on the name, so the answer is about the very file that
  // will be read.
  if (fstat(fd, &info) != 0) {
    refusal = errno;
  } else if (!S_ISREG(info.st_mode)) {
    refusal = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (info.st_size > INT32_MAX) {
    refusal = EFBIG;  // positions and sizes are 32-bit
  }
  if (refusal != 0) {
    close(fd);
    tHostError = static_cast<uint32_t>(refusal);
    return false;
  }
  if (mode & kHostModeSequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  HostFile* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(gHostFileTableMutex);
    record = ClaimLocked();
  }
  // The descriptor has no record to own it when the table is full, so it is closed here.
  if (record == nullptr) {
    close(fd);
    tHostError = EMFILE;
    return false;
  }
  record->osHandle = fd;
  // The map bit is held back until the view exists, so the mode does not claim a mapping too
  // early.
  record->mode = mode & ~kHostModeMap;
  record->device = static_cast<uint8_t>(device);
  record->size = static_cast<int32_t>(info.st_size);
  // With clip off, HOSTFILE_read passes the requested count to the system instead of cutting it at
  // the recorded size.
  record->clip = (mode & kHostModeNoCache) ? 0 : 1;
  const int32_t handle = HandleOf(record);
  if (outHandle) *outHandle = handle;
  if (!noHooks && QueueLoader_IsTracking()) QueueLoader_TrackHandle(handle, name);
  if (!(mode & kHostModeMap)) return true;

  // The view is shared, so stores through a writable mapping reach the file itself. The protection
  // has to agree with the access the descriptor was opened with.
  const int protection = (mode & kHostModeReadOnly) ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = record->size > 0 ? mmap(nullptr, static_cast<std::size_t>(record->size), protection,
                                       MAP_SHARED, fd, 0)
                                : MAP_FAILED;
  if (view == MAP_FAILED) {
    // An empty file cannot be mapped, as on Windows.
    tHostError = record->size > 0 ? static_cast<uint32_t>(errno) : EINVAL;
    return false;
  }
  record->mapping = view;
  record->mappingLength = static_cast<std::size_t>(record->size);
  record->memoryBase = static_cast<uint8_t*>(view);
  record->mode = mode;
  return true;
}

// Makes a handle over bytes that are already in memory. The bytes are not copied or owned: closing
// the handle does not free them, so they must outlive it. Naming the handle they come from in
// viewOf keeps that file mapped until this one is closed.
bool HOSTFILE_openmemory(uint8_t* base, int32_t size, uint32_t device, int32_t* outHandle,
                         int32_t viewOf) {
  if (outHandle) *outHandle = 0;
  std::lock_guard<std::mutex> lock(gHostFileTableMutex);
  HostFile* parent = nullptr;
  if (viewOf != 0) {
    // Looked up under the mutex, so the parent cannot be released between this check and the count
    // below.
    parent = RecordOf(viewOf);
    if (parent == nullptr) return false;
  }
  HostFile* record = ClaimLocked();
  if (record == nullptr) {
    tHostError = EMFILE;
    return false;
  }
  record->device = static_cast<uint8_t>(device);
  record->memoryBase = base;
  record->size = std::max(size, 0);
  // A view of a read-only file is read-only as well; without a parent the bytes are writable.
  record->mode = kHostModeMap | (parent ? parent->mode & kHostModeReadOnly : 0);
  if (parent) {
    record->viewOf = viewOf;
    ++parent->views;
  }
  if (outHandle) *outHandle = HandleOf(record);
  return true;
}

// Reads from the current position in chunks and returns the bytes moved, which is fewer than asked
// at the end of the file or after HOSTFILE_cancel. With size 100, position 90 and count 50, a
// clipped read returns 10.
uint32_t HOSTFILE_read(int32_t handle, void* buffer, uint32_t count, bool noHooks) {
  tHostError = 0;
  if (QueueLoader_IsTrackHandle(handle)) return QueueLoaderRead(handle, buffer, count);
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return 0;
  record->position = ClampPosition(record->position, record->size);
  const uint32_t left = static_cast<uint32_t>(record->size - record->position);
  // Bytes in memory end at the size, clipped or not.
  if (record->clip || record->memoryBase) count = std::min(count, left);
  // Files in memory (archive members, mappings) are read from the archive's own bytes.
  if (!noHooks && !record->memoryBase && QueueLoader_IsRecording()) {
    LoadList_RecordRead(handle, static_cast<uint32_t>(record->position), count);
  }
  record->busy = 1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  uint32_t remaining = count;
  // HOSTFILE_cancel clears busy from another thread; it is looked at between chunks, so the chunk
  // in progress still completes.
  while (remaining > 0 && record->busy.load()) {
    const uint32_t chunk = std::min(record->chunkSize, remaining);
    uint32_t moved = 0;
    if (record->memoryBase) {
      std::memcpy(out + total, record->memoryBase + record->position, chunk);
      moved = chunk;
      sched_yield();
    } else {
      ssize_t got;
      do {
        got = read(record->osHandle, out + total, chunk);
      } while (got < 0 && (errno == EINTR || errno == EAGAIN));
      // Returns 0 even if earlier chunks arrived, and the position stays after those chunks. The
      // error was cleared on entry, so HOSTFILE_geterror tells this from the end of the file.
      if (got < 0) {
        SetErrorFromErrno();
        record->busy = 0;
        return 0;
      }
      moved = static_cast<uint32_t>(got);
    }
    record->position = ClampPosition(int64_t{record->position} + moved, record->size);
    total += moved;
    // A short chunk means the file has no more to give now.
    if (moved < chunk) break;
    remaining -= moved;
  }
  record->busy = 0;
  return total;
}

uint32_t HOSTFILE_write(int32_t handle, const void* buffer, uint32_t count) {
  tHostError = 0;
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (record->memoryBase) {
    if (record->mode & kHostModeReadOnly) {
      tHostError = kHostErrorInvalidHandle;  // a read-only mapping, as write(2) on a read-only file
      return 0;
    }
    record->position = ClampPosition(record->position, record->size);
    // Bytes in memory cannot grow: a write is cut at the size, and at the end it returns 0 without
    // an error.
    count = std::min(count, static_cast<uint32_t>(record->size - record->position));
    std::memcpy(record->memoryBase + record->position, in, count);
    record->position += static_cast<int32_t>(count);
    return count;
  }
  // Positions are 32-bit, so a file stops at INT32_MAX. At position 2147483000 the room is 647,
  // and a write of 1000 bytes is cut to that; with no room left it fails.
  const uint32_t room = static_cast<uint32_t>(INT32_MAX - record->position);
  if (count > room) {
    count = room;
    if (count == 0) {
      tHostError = EFBIG;
      return 0;
    }
  }
  uint32_t total = 0;
  while (total < count) {
    const uint32_t chunk = std::min(kHostChunkSize, count - total);
    ssize_t put;
    do {
      put = write(record->osHandle, in + total, chunk);
    } while (put < 0 && (errno == EINTR || errno == EAGAIN));
    if (put < 0) {
      SetErrorFromErrno();
      return 0;
    }
    const uint32_t moved = static_cast<uint32_t>(put);
    record->position += static_cast<int32_t>(moved);
    // Only writing past the old end grows the size: 20 bytes at position 40 of a 100-byte file
    // leave it at 100.
    record->size = std::max(record->size, record->position);
    total += moved;
    if (moved < chunk) break;
  }
  return total;
}

// Two separate steps on the handle's one position, so threads sharing a handle must keep each
// other out. A position past the end is clamped by the seek, and a clipped read there returns 0.
uint32_t HOSTFILE_seekread(int32_t handle, void* buffer, uint32_t position, uint32_t count,
                           bool noHooks) {
  if (!HOSTFILE_seek(handle, position)) return 0;
  return HOSTFILE_read(handle, buffer, count, noHooks);
}

bool HOSTFILE_seek(int32_t handle, int64_t position) {
  if (QueueLoader_IsTrackHandle(handle)) return QueueLoader_Seek(handle, position);
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return false;
  // The target stays between 0 and the recorded size, so a seek cannot go past the end to leave a
  // gap.
  const int32_t target = ClampPosition(position, record->size);
  // Plain files move the system's offset, which read and write use; mapped and memory files have
  // only the record's position.
  if (record->osHandle >= 0 && !record->memoryBase) {
    const off_t at = lseek(record->osHandle, target, SEEK_SET);
    if (at < 0) {
      SetErrorFromErrno();
      return false;
    }
    record->position = static_cast<int32_t>(at);
    return true;
  }
  record->position = target;
  return true;
}

// Returns 0 on failure too, which looks the same as the start of the file.
int32_t HOSTFILE_tell(int32_t handle) {
  if (QueueLoader_IsTrackHandle(handle)) return QueueLoader_Tell(handle);
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return 0;
  if (record->osHandle >= 0 && !record->memoryBase) {
    const off_t at = lseek(record->osHandle, 0, SEEK_CUR);
    return at < 0 || at > INT32_MAX ? 0 : static_cast<int32_t>(at);
  }
  return record->position;
}

bool HOSTFILE_getsize(int32_t handle, uint32_t* outMode, uint32_t* outSize) {
  if (outMode) *outMode = 0;
  if (outSize) *outSize = 0;
  if (QueueLoader_IsTrackHandle(handle)) {
    if (!QueueLoader_GetSize(handle, outSize)) return false;
    if (outMode) *outMode = kHostModeReadOnly;
    return true;
  }
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return false;
  if (outMode) *outMode = record->mode;
  // The size recorded at open and updated by this layer's own writes; growth by another process
  // does not show.
  if (outSize) *outSize = static_cast<uint32_t>(record->size);
  return true;
}

// Cuts or extends the file at its current offset, not at `position`, which is only where the
// handle is left afterwards. Example: after writing 30 bytes from the start of a 100-byte file, a
// call with position 0 leaves 30 bytes and the offset at 0.
bool HOSTFILE_setend(int32_t handle, int64_t position) {
  tHostError = 0;
  if (QueueLoader_IsTrackHandle(handle)) return true;  // a track is never written
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return false;
  if (record->osHandle < 0) {
    tHostError = EINVAL;
    return false;
  }
  if (record->memoryBase) {
    // The mapped bytes would no longer match the file; Windows refuses too.
    tHostError = EBUSY;
    return false;
  }
  const off_t end = lseek(record->osHandle, 0, SEEK_CUR);
  bool ended = end >= 0 && ftruncate(record->osHandle, end) == 0;
  if (!ended) {
    SetErrorFromErrno();
  } else {
    // Must come before the seek below, which clamps to this size.
    record->size = static_cast<int32_t>(end);
  }
  // The seek may set an error of its own; the result and error reported are those of the
  // truncation.
  const uint32_t error = tHostError;
  HOSTFILE_seek(handle, position);
  tHostError = error;
  return ended;
}

bool HOSTFILE_close(int32_t handle) {
  if (QueueLoader_IsTrackHandle(handle)) return QueueLoader_Close(handle);
  // Before the record is freed, because the same handle value can be handed out again right
  // afterwards.
  if (QueueLoader_IsTracking()) QueueLoader_UntrackHandle(handle);
  std::lock_guard<std::mutex> lock(gHostFileTableMutex);
  HostFile* record = RecordOf(handle);
  if (record == nullptr) return false;
  // The record is still in use for its views, but its owner has already closed it, so a second
  // close fails as it would on a free record.
  if (record->closePending) {
    tHostError = kHostErrorInvalidHandle;
    return false;
  }
  if (record->views > 0) {
    // Memory files still show its bytes: they stay mapped until the last of them is closed.
    record->closePending = true;
    return true;
  }
  ReleaseLocked(record);
  return true;
}

// Returns 1 when a read was under way and 0 otherwise. It affects only a running read; one that
// starts later sets busy again.
uint8_t HOSTFILE_cancel(int32_t handle) {
  HostFile* record = RecordOf(handle);
  return record ? record->busy.exchange(0) : 0;
}

// The address is good only while the handle, or the file it views, stays open; a plain file gives
// null.
uint8_t* HOSTFILE_mappedbase(int32_t handle) {
  HostFile* record = RecordOf(handle);
  return record ? record->memoryBase : nullptr;
}

uint32_t FILE_handledevice(int32_t handle) {
  HostFile* record = RecordOf(handle);
  return record ? record->device : 0;
}

// True for handles from HOSTFILE_openmemory. A mapped file keeps its descriptor and so answers
// false.
bool FILE_ismemoryhandle(int32_t handle) {
  HostFile* record = RecordOf(handle);
  return record && record->osHandle < 0;
}

bool HOSTFILE_delete(const char* name) {
  tHostError = 0;
  std::string path;
  if (int error = DataPath_Resolve(name, DataPathUse::kExistingFile, &path)) {
    tHostError = static_cast<uint32_t>(error);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool HOSTFILE_replace(const char* temporaryName, const char* name) {
  tHostError = 0;
  std::string from;
  std::string to;
  int error = DataPath_Resolve(temporaryName, DataPathUse::kExistingFile, &from);
  if (error == 0) {
    error = DataPath_Resolve(name, DataPathUse::kFileToCreate, &to);
    if (error == 0) {
      // The commit of every crash-safe rewrite: a crash leaves the old file or the new one,
      // never a part of it, and the new one keeps the old one's mode.
      error = CommitTemporaryFile(from, to);
    } else {
      // The target name was refused, so the temporary file can no longer be committed and is
      // removed. The error reported stays that of the name.
      unlink(from.c_str());
    }
  }
  if (error != 0) {
    tHostError = static_cast<uint32_t>(error);
    return false;
  }
  return true;
}

bool HOSTFILE_isseparator(char character) { return character == '\\' || character == '/'; }

char HOSTFILE_driveletter(const char* name) {
  if (name && std::strchr(name, '|')) return 0;
  if (DataPath_HasDrive(name)) return AsciiToUpper(name[0]);
  return 'C';
}

uint32_t HOSTFILE_drivedevice(const char* name) {
  const char letter = HOSTFILE_driveletter(name);
  // Numbers drives from 1: 'A' gives 1 and the default 'C' gives 3, while 0 means a name without a
  // drive.
  return letter ? static_cast<uint32_t>(letter - ('A' - 1)) : 0;
}

// Cuts a path after its root: "C:\data\a.bin" gives "C:\", and a network path keeps its server and
// share. Text with no closing separator is left whole. The out buffer must hold kVolumeRootLength
// + 1 bytes.
void HOSTFILE_volumeroot(const char* path, char* out) {
  CopyText(path, out, kVolumeRootLength + 1);
  std::size_t at = 0;
  if (HOSTFILE_isseparator(out[0]) && HOSTFILE_isseparator(out[1])) {
    // "\\server\share\"
    at = 2;
    for (int part = 0; part < 2; ++part) {
      while (out[at] != '\0' && !HOSTFILE_isseparator(out[at])) ++at;
      if (out[at] == '\0') return;
      ++at;
    }
  } else {
    while (out[at] != '\0' && !HOSTFILE_isseparator(out[at])) ++at;
    if (out[at] == '\0') return;
    ++at;
  }
  out[at] = '\0';
}

bool HOSTFILE_fullpath(const char* path, char* out, std::size_t outSize) {
  std::string relative;
  char directory[PATH_MAX];
  if (DataPath_Resolve(path, DataPathUse::kCanonical, &relative) == 0 &&
      getcwd(directory, sizeof directory) != nullptr) {
    std::string full = directory;
    // "." is the current directory itself, so nothing is appended. The check below avoids a double
    // slash when that directory is "/".
    if (relative != ".") {
      if (full.back() != '/') full += '/';
      full += relative;
    }
    // Strictly less, to leave room for the null. If it does not fit, the path is copied as given,
    // cut if need be, and the result is false.
    if (full.size() < outSize) {
      std::memcpy(out, full.c_str(), full.size() + 1);
      return true;
    }
  }
  CopyText(path, out, outSize);
  return false;
}

void setdirectory(const char* path) {
  std::string mapped = path ? path : "";
  // Separators are turned for chdir, which takes a backslash as an ordinary character.
  std::replace(mapped.begin(), mapped.end(), '\\', '/');
  if (mapped.empty() || chdir(mapped.c_str()) != 0) {
    PRINT_raise("setdirectory - FAILED ON '%s'\n", path ? path : "");
  }
}

// The buffer must hold kDirectoryBufferSize bytes, since no size is passed.
void getdirectory(char* buffer) {
  if (getcwd(buffer, kDirectoryBufferSize) != nullptr) return;
  // Lets the C library allocate a buffer of the needed size, only to report the real length in the
  // message.
  char* whole = getcwd(nullptr, 0);
  const int length = whole ? static_cast<int>(std::strlen(whole)) : 0;
  std::free(whole);
  PRINT_raise("getdirectory - FAILED TO FETCH, OR WAS TOO LONG (%d CHAR).\n", length);
}

// An error of 0 stands for this thread's last one.
void HOSTFILE_printerror(uint32_t error) {
  if (error == 0) error = tHostError;
  char text[256];
  // This form of strerror_r returns the message, which need not lie in `text`, so the returned
  // pointer is what gets printed.
  const char* message = strerror_r(static_cast<int>(error), text, sizeof text);
  HostDebugOutput(message);
}
