#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The disk file cache: data files read from a slow install folder are copied once into a
// cache folder, and later opens of the same relative name are served from the copy
// (HOSTFILE_open). The database "cache.dat" in the cache folder lists the cached names; a
// background writer copies queued files. The folders and limits come from the file layer's
// configuration block (HOSTFILE_setconfig); both folders are names under the data root.
//
// A cached name is relative to its folder and stays inside it: no leading separator, no drive,
// no '|', and ".." never climbs above the folder. Names compare without regard to case, with
// '/' read as '\'.
//
// No lock of the cache is held across a file operation: the device threads look names up
// (HOSTFILE_iscached) for every open.

constexpr const char* kCacheDatabaseName = "cache.dat";
constexpr const char* kCacheTemporaryName = "C_TMP00_.DAT";
constexpr const char* kCacheInstallerMessage =
    "A fatal error has occurred in the installer.  Try deleting the file cache.dat in the Game "
    "Install Directory and run the game again.\n";

constexpr uint32_t kCacheHeaderSize = 296;
constexpr uint32_t kCacheVersion = 1;
constexpr std::size_t kCachePathLength = 260;
constexpr uint32_t kCacheRecordSize = 261;
constexpr std::size_t kCacheQueueEntryLength = 268;  // entries of FCACHE_queuefiles
constexpr std::size_t kCacheJobNameLength = 264;
constexpr uint32_t kCacheCopyPriority = 200;
constexpr uint32_t kCacheCrc16Start = 0xFBEA;
constexpr uint32_t kCacheCopyPiece = 8192;
// The most records whose database still fits the 32-bit sizes of the file layer.
constexpr uint32_t kCacheMaxRecords = (UINT32_MAX - kCacheHeaderSize) / kCacheRecordSize;

// One record as stored: the relative path, NUL-terminated, and whether the copy is whole.
struct CacheRecord {
  char path[kCachePathLength];
  uint8_t complete;
};
static_assert(sizeof(CacheRecord) == kCacheRecordSize, "records are stored as they lie in memory");

// The database, header fields by name; records sorted by path (FCACHE_comparenames).
struct CacheDatabase {
  uint64_t totalBytes = 0;
  // An interrupted copy: the bytes already in the temporary file, and their CRC-16.
  uint32_t interruptedLength = 0;
  char interruptedName[kCachePathLength] = {};
  uint16_t interruptedCrc = 0;
  std::vector<CacheRecord> records;
};

// The checksums live in the engine, above this layer: whoever starts the cache installs
// CRC32_msb and CRC16_update first. Without them no database is read or written.
using CacheCrc32Function = uint32_t (*)(const void* buffer, std::size_t length);
using CacheCrc16Function = uint32_t (*)(const void* buffer, std::size_t length, uint32_t previous);
void FCACHE_sethashes(CacheCrc32Function crc32Msb, CacheCrc16Function crc16);

// <0, 0, >0 as a sorts before, equal to or after b.
int FCACHE_comparenames(const char* a, const char* b);
// Whether a name may be cached (see above); false for null, empty or 260 characters and more.
bool FCACHE_isgoodname(const char* name);

// Reads a "cache.dat" image. False, with a reason, unless the header size is 296, the version
// 1, the records fit the image, their CRC-32 matches, every name ends within its field, is good
// and comes after the one before it.
bool FCACHE_parsedatabase(const uint8_t* bytes, std::size_t size, CacheDatabase* out,
                          const char** reason);
// The image of a database, with header size, version and the CRC-32 of its records.
std::vector<uint8_t> FCACHE_imagedatabase(const CacheDatabase& database);

// Starts the cache: the writer thread, look-ups, and the database when "cache.dat" is sound.
// False (nothing started) without a cache folder or without the checksums.
bool FCACHE_init();
// Stops the writer (a copy in progress stops after its present piece and is recorded for a
// resume), frees the queued jobs, disables look-ups and saves the database.
void FCACHE_shutdown();
bool FCACHE_isstarted();

// True when look-ups are on, the name is relative (a leading "./" is skipped) and its record
// is complete.
bool HOSTFILE_iscached(const char* name);
// The copy that stands in for an open of `name` (a cached name): its path and its device.
bool FCACHE_cachedcopy(const char* name, std::string* path, uint32_t* device);

// Makes sure a record exists and adds the size of the cached file to the total; true when
// the file exists in the cache folder.
bool FCACHE_register(const char* name);
// For each name not cached: a file already in the cache folder is entered in the database,
// any other is queued for the writer. Entries are kCacheQueueEntryLength bytes; bad names are
// skipped. Wakes the writer; returns the jobs queued.
int32_t FCACHE_queuefiles(const char (*names)[kCacheQueueEntryLength], int32_t count);
// The same for a list file of lines "number,list number,name" (CR LF ends a line): names of
// lists above 1 are queued at priority 200. Returns the jobs queued.
int32_t FCACHE_queuelist(const char* listFile);
// Stores loaded data as the cached copy of `name`; without data the file is copied from the
// install folder (FCACHE_cachefilestream).
bool CacheDataFile(const char* name, const void* data, uint32_t size, uint32_t priority);
// Copies install folder + name into the cache through "C_TMP00_.DAT", resuming an interrupted
// copy of the same name whose temporary file still has the recorded length and CRC-16.
bool FCACHE_cachefilestream(const char* name, uint32_t priority);
// Writes "cache.dat" when the database changed; false when that failed (it stays changed).
bool FCACHE_savedatabase();
// A copy of the database; false when there is none.
bool FCACHE_snapshot(CacheDatabase* out);
// Jobs waiting for the writer.
int32_t FCACHE_queuedcount();

// The writer: 2 while it has work it was given, else 1.
int32_t FCACHE_writerstate();
// The writer takes no further job in its present pass.
void FCACHE_pause();
// Marks the writer running and wakes it.
void FCACHE_kick();

// Free bytes for the caller on the volume of a name under the data root (of its nearest
// existing folder); 0 when unknown.
uint64_t FCACHE_freespace(const char* path);
// The drive letter of a name, as HOSTFILE_driveletter gives it.
char FCACHE_driveof(const char* path);
// Creates each folder along the name (each part followed by a separator); failures other
// than an existing folder go to the debugger output. True when every folder exists.
bool FCACHE_makedirs(const char* path);
