/*
 * Converts the cache database between its byte image and a CacheDatabase, and decides which names
 * may appear in it. Parsing checks sizes first, then the records' checksum, then each name and the
 * sort order, and hands over a result only when all of it passed. Building an image does no such
 * checks, so callers must supply good, sorted records. Both directions use the checksum functions
 * held in two process-wide atomics, which must be installed beforehand.
 */
#include "platform/file_cache_format.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/byte_fields.h"
#include "platform/data_path.h"
#include "platform/host_file.h"

namespace {

std::atomic<CacheCrc32Function> gCacheCrc32{nullptr};
std::atomic<CacheCrc16Function> gCacheCrc16{nullptr};

// Header layout.
constexpr std::size_t kAtHeaderSize = 0;
constexpr std::size_t kAtVersion = 4;
constexpr std::size_t kAtCrc = 8;
constexpr std::size_t kAtCount = 12;
constexpr std::size_t kAtTotal = 16;
constexpr std::size_t kAtInterruptedLength = 24;
constexpr std::size_t kAtInterruptedName = 28;
constexpr std::size_t kAtInterruptedCrc = 288;

}  // namespace

// The two stores are separate, so a thread running alongside can see one function installed and
// the other still null.
void FCACHE_sethashes(CacheCrc32Function crc32Msb, CacheCrc16Function crc16) {
  gCacheCrc32 = crc32Msb;
  gCacheCrc16 = crc16;
}

bool FCACHE_hashesinstalled() { return gCacheCrc32.load() != nullptr && gCacheCrc16.load() != nullptr; }

// A long file can be summed in pieces by passing each result as the next `previous`; the mask
// keeps that result within 16 bits.
uint32_t FCACHE_crc16(const void* buffer, std::size_t length, uint32_t previous) {
  const CacheCrc16Function crc16 = gCacheCrc16.load();
  return crc16 ? crc16(buffer, length, previous) & 0xFFFF : previous;
}

bool FCACHE_endswithin(const char* field, std::size_t length) {
  return std::memchr(field, '\0', length) != nullptr;
}

int FCACHE_comparenames(const char* a, const char* b) { return DataPath_CompareNames(a, b); }

bool FCACHE_isgoodname(const char* name) {
  // The length test comes before the calls that need a terminated string; 259 characters pass, 260
  // don't.
  if (name == nullptr || name[0] == '\0' || !FCACHE_endswithin(name, kCachePathLength)) return false;
  if (HOSTFILE_isseparator(name[0]) || DataPath_HasDrive(name) || std::strchr(name, '|')) return false;
  // Depth counts the folders entered so far. "a/../b.dat" goes 1, 0, 1 and is good;
  // "a/../../b.dat" reaches -1 and is refused, even though it names a file at the end.
  int depth = 0;
  const char* part = name;
  for (const char* at = name;; ++at) {
    if (*at != '\0' && !HOSTFILE_isseparator(*at)) continue;
    const std::string_view component(part, static_cast<std::size_t>(at - part));
    bool named = false;
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
      named = true;
    }
    // The name ends in a file's name, not in a folder.
    if (*at == '\0') return named;
    part = at + 1;
  }
}

bool FCACHE_parsedatabase(const uint8_t* bytes, std::size_t size, CacheDatabase* out,
                          const char** reason) {
  const char* ignored = nullptr;
  // Gives the refusals below somewhere to write when the caller wants no reason.
  if (reason == nullptr) reason = &ignored;
  *reason = nullptr;
  auto refuse = [reason](const char* why) {
    *reason = why;
    return false;
  };
  if (bytes == nullptr || size < kCacheHeaderSize) return refuse("shorter than its header");
  if (ReadLittleEndian32(bytes + kAtHeaderSize) != kCacheHeaderSize) return refuse("wrong header size");
  if (ReadLittleEndian32(bytes + kAtVersion) != kCacheVersion) return refuse("unknown version");
  const uint32_t count = ReadLittleEndian32(bytes + kAtCount);
  // The product is taken in 64 bits, so a huge count can't wrap to a small size and pass the next
  // test. The subtraction there can't wrap either, as the size was checked above. Bytes after the
  // last record are tolerated.
  const uint64_t recordBytes = uint64_t{count} * kCacheRecordSize;
  if (recordBytes > size - kCacheHeaderSize) return refuse("more records than the file holds");
  // Loaded once, so the pointer tested is the one called even if another is installed meanwhile.
  const CacheCrc32Function crc32 = gCacheCrc32.load();
  if (crc32 == nullptr) return refuse("no checksum installed");
  const uint8_t* records = bytes + kCacheHeaderSize;
  if (crc32(records, static_cast<std::size_t>(recordBytes)) != ReadLittleEndian32(bytes + kAtCrc)) {
    return refuse("checksum mismatch");
  }
  CacheDatabase database;
  const auto* interrupted = reinterpret_cast<const char*>(bytes + kAtInterruptedName);
  // The CRC-32 covers the records alone, so this header name gets checks of its own. An empty name
  // is accepted and skips the good-name test.
  if (!FCACHE_endswithin(interrupted, kCachePathLength)) return refuse("interrupted copy's name too long");
  if (interrupted[0] != '\0' && !FCACHE_isgoodname(interrupted)) {
    return refuse("interrupted copy's name leaves the cache folder");
  }
  std::memcpy(database.interruptedName, interrupted, kCachePathLength);
  database.interruptedLength = ReadLittleEndian32(bytes + kAtInterruptedLength);
  database.interruptedCrc = ReadLittleEndian16(bytes + kAtInterruptedCrc);
  database.totalBytes = ReadLittleEndian64(bytes + kAtTotal);
  database.records.resize(count);
  if (count > 0) std::memcpy(database.records.data(), records, static_cast<std::size_t>(recordBytes));
  for (uint32_t i = 0; i < count; ++i) {
    const CacheRecord& record = database.records[i];
    if (!FCACHE_endswithin(record.path, kCachePathLength)) return refuse("a name is too long");
    if (!FCACHE_isgoodname(record.path)) return refuse("a name leaves the cache folder");
    // Equal names are refused too, so "A.dat" and "a.dat" can't both be listed.
    if (i > 0 && FCACHE_comparenames(database.records[i - 1].path, record.path) >= 0) {
      return refuse("records out of order");
    }
  }
  // Reached only after every check, so a refusal leaves `out` untouched; a null `out` just
  // validates.
  if (out) *out = std::move(database);
  return true;
}

// Two records give 296 + 2 * 261 = 818 bytes. The zero fill also settles the header bytes that no
// field covers.
std::vector<uint8_t> FCACHE_imagedatabase(const CacheDatabase& database) {
  const std::size_t recordBytes = database.records.size() * kCacheRecordSize;
  std::vector<uint8_t> image(kCacheHeaderSize + recordBytes, 0);
  if (recordBytes > 0) std::memcpy(image.data() + kCacheHeaderSize, database.records.data(), recordBytes);
  const CacheCrc32Function crc32 = gCacheCrc32.load();
  WriteLittleEndian32(&image[kAtHeaderSize], kCacheHeaderSize);
  WriteLittleEndian32(&image[kAtVersion], kCacheVersion);
  // Summed over the copied records, so they must already be in the image. Without a checksum
  // function the field is 0.
  WriteLittleEndian32(&image[kAtCrc], crc32 ? crc32(image.data() + kCacheHeaderSize, recordBytes) : 0);
  WriteLittleEndian32(&image[kAtCount], static_cast<uint32_t>(database.records.size()));
  WriteLittleEndian64(&image[kAtTotal], database.totalBytes);
  WriteLittleEndian32(&image[kAtInterruptedLength], database.interruptedLength);
  std::memcpy(&image[kAtInterruptedName], database.interruptedName, kCachePathLength);
  // Forces a terminator, because the parser refuses a name that fills its whole field.
  image[kAtInterruptedName + kCachePathLength - 1] = 0;
  WriteLittleEndian16(&image[kAtInterruptedCrc], database.interruptedCrc);
  return image;
}
