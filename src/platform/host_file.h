#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The operating-system side of the file system: host files behind small negative handles,
// memory files over byte ranges (the files inside bigfile archives), path functions, the
// working directory and the file layer's configuration block. Names are those of the data
// files (platform/data_path.h): relative to the working directory, found regardless of case.
//
// Failures leave an error code (errno values) in the calling thread's host error, which
// HOSTFILE_geterror reads.

// Open mode bits.
constexpr uint32_t kHostModeReadOnly = 1;     // without it: read and write
constexpr uint32_t kHostModeCreate = 2;       // with kHostModeTruncate: always create anew
constexpr uint32_t kHostModeTruncate = 4;     // alone: truncate an existing file
constexpr uint32_t kHostModeMap = 8;          // map the whole file into memory
constexpr uint32_t kHostModeUnbuffered = 16;  // recorded only: Linux needs aligned buffers for it
constexpr uint32_t kHostModeSequential = 32;  // sequential-scan hint
constexpr uint32_t kHostModeNoCache = 64;     // no disk cache, reads not clipped at the size

constexpr uint32_t kHostChunkSize = 8192;
// Handles of the queue loader's tracks.
constexpr int32_t kQueueTrackHandleFirst = 0xCA4A00;
constexpr int32_t kQueueTrackHandleLast = 0xCA4B00;

// The host error of an invalid handle.
constexpr uint32_t kHostErrorInvalidHandle = 9;  // EBADF

struct HostFile {
  std::atomic<uint8_t> inUse;
  uint8_t device;               // the file device its operations use
  std::atomic<uint8_t> busy;    // set while a read transfers; cleared to stop it
  int osHandle;                 // descriptor, or -1 for a memory file
  uint32_t mode;                // kHostModeMap is cleared when no mapping was made
  uint32_t chunkSize;
  void* mapping;                // the mapped view, or null
  std::size_t mappingLength;
  uint8_t* memoryBase;          // the file's bytes in memory, or null
  int32_t position;
  int32_t size;
  uint32_t clip;                // 1: reads stop at the size
  int32_t viewOf;               // the handle whose bytes a memory file shows, or 0
  int32_t views;                // memory files open over this file's bytes
  bool closePending;            // closed while views remain: released with the last one
};

using FilesysAllocHook = void* (*)(const char* tag, std::size_t size, uint32_t flags);
using FilesysFreeHook = void (*)(void* address);

// The configuration block; `size` is the bytes of the block a caller hands over.
struct FileLayerConfig {
  uint32_t size;
  FilesysAllocHook allocate;
  FilesysFreeHook release;
  const char* cacheDirectory;  // null: no disk cache
  uint64_t maxCacheSize;
  const char* installDirectory;
  int64_t minimumFreeSpace;
};

// Copies the caller's block in (only its first `size` bytes; the rest is cleared when the block
// is smaller). The texts are copied too, the cache directory with its first letter upper-cased
// and a '\' appended when it does not end with one, the install directory with its first
// letter upper-cased. A size that ends inside a field is refused (false) and changes nothing.
bool HOSTFILE_setconfig(const FileLayerConfig* block);
// Copies the block out: the caller's `size` bytes of it (the rest of a larger block cleared).
void HOSTFILE_getconfig(FileLayerConfig* block);
// Whether the block's allocation hooks are the program's, not the C runtime's.
bool HOSTFILE_hasallochooks();
// The block in use.
const FileLayerConfig& HOSTFILE_config();
// The hooks through which the file layer allocates (the runtime's until installed).
void* HOSTFILE_allocate(const char* tag, std::size_t size, uint32_t flags);
void HOSTFILE_free(void* address);

// The bytes of `count` host-file records (their memory comes with the file system's block).
std::size_t HOSTFILE_memsize(int32_t count);
// Closes the files of a previous table, then prepares `count` records in `memory`.
void HOSTFILE_initall(int32_t count, void* memory);
// Closes every file in use and forgets the table.
void HOSTFILE_closeall();

uint32_t HOSTFILE_geterror();
void HOSTFILE_seterror(uint32_t error);

// False on failure. A file whose mapping could not be made gives false with its handle still
// in outHandle (mode without kHostModeMap); the caller closes it.
bool HOSTFILE_open(const char* name, uint32_t mode, int32_t* outHandle, bool noHooks);
// A memory file over size bytes at base. `viewOf` is the open file whose bytes they are, or 0;
// such a file stays open (its bytes mapped) until its last view is closed, and a view of a
// read-only file refuses writes.
bool HOSTFILE_openmemory(uint8_t* base, int32_t size, uint32_t device, int32_t* outHandle,
                         int32_t viewOf = 0);
uint32_t HOSTFILE_read(int32_t handle, void* buffer, uint32_t count, bool noHooks);
uint32_t HOSTFILE_write(int32_t handle, const void* buffer, uint32_t count);
uint32_t HOSTFILE_seekread(int32_t handle, void* buffer, uint32_t position, uint32_t count,
                           bool noHooks);
bool HOSTFILE_seek(int32_t handle, int64_t position);
int32_t HOSTFILE_tell(int32_t handle);
bool HOSTFILE_getsize(int32_t handle, uint32_t* outMode, uint32_t* outSize);
// Ends the file at the end of the last transfer, then moves to `position`.
bool HOSTFILE_setend(int32_t handle, int64_t position);
bool HOSTFILE_close(int32_t handle);
// Stops a read in progress after its present chunk; returns the previous busy value.
uint8_t HOSTFILE_cancel(int32_t handle);
uint8_t* HOSTFILE_mappedbase(int32_t handle);
uint32_t FILE_handledevice(int32_t handle);
bool FILE_ismemoryhandle(int32_t handle);
bool HOSTFILE_delete(const char* name);
// Puts the file written as `temporaryName` in place of `name` as the safe file writer's commit
// does (the old file's mode kept, the data on disk before the rename); on failure the
// temporary file is removed and `name` stays as it was.
bool HOSTFILE_replace(const char* temporaryName, const char* name);

bool HOSTFILE_isseparator(char character);
// 0 for a name with '|'; the drive letter of a name that gives one; else 'C', the drive of the
// data root, so that data files and archive members ("archive|file") use different devices.
char HOSTFILE_driveletter(const char* name);
uint32_t HOSTFILE_drivedevice(const char* name);
void HOSTFILE_volumeroot(const char* path, char* out);
// The absolute path of a data-file name, in the spelling on disk of its existing components;
// false (the name copied) when the name leads outside the data root or is too long.
bool HOSTFILE_fullpath(const char* path, char* out, std::size_t outSize);

// The working directory is the data root. A failure is fatal.
void setdirectory(const char* path);
constexpr std::size_t kDirectoryBufferSize = 512;
void getdirectory(char* buffer);

void HOSTFILE_printerror(uint32_t error);
