#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The database "cache.dat" of the disk file cache (file_cache.h): a 296-byte header, then
// one record per cached name, sorted by name. Little-endian fields throughout.
//
// A cached name is relative to its folder and stays inside it: no leading separator, no drive,
// no '|', and ".." never climbs above the folder. Names compare without regard to case, with
// '/' read as '\' (DataPath_CompareNames).

constexpr uint32_t kCacheHeaderSize = 296;
constexpr uint32_t kCacheVersion = 1;
constexpr std::size_t kCachePathLength = 260;
constexpr uint32_t kCacheRecordSize = 261;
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
// Whether both checksums are installed.
bool FCACHE_hashesinstalled();
// The CRC-16 of the bytes, continued from `previous`; `previous` itself while none is installed.
uint32_t FCACHE_crc16(const void* buffer, std::size_t length, uint32_t previous);

// Whether a fixed-length name field holds its terminating NUL.
bool FCACHE_endswithin(const char* field, std::size_t length);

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
