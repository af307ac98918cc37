// Fuzz target for "cache.dat": over any bytes the reader stays inside them, and a database it
// accepts has sound names in order and reads back the same from its own image. Half of the
// inputs get their checksum mended first, so that the checks behind it are reached.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/checksums.h"
#include "engine/name_hash.h"
#include "platform/file_cache_format.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "cache.dat check failed: %s\n", what);
    abort();
  }
}

void Parse(const std::vector<uint8_t>& bytes) {
  CacheDatabase database;
  const char* reason = nullptr;
  const bool accepted =
      FCACHE_parsedatabase(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &database, &reason);
  Check(accepted == (reason == nullptr), "a reason exactly when refused");
  if (!accepted) return;
  Check(kCacheHeaderSize + database.records.size() * kCacheRecordSize <= bytes.size(), "fits");
  for (std::size_t i = 0; i < database.records.size(); ++i) {
    Check(FCACHE_isgoodname(database.records[i].path), "good names");
    if (i > 0) {
      Check(FCACHE_comparenames(database.records[i - 1].path, database.records[i].path) < 0, "order");
    }
  }
  const std::vector<uint8_t> image = FCACHE_imagedatabase(database);
  CacheDatabase again;
  Check(FCACHE_parsedatabase(image.data(), image.size(), &again, nullptr), "own image reads");
  Check(again.records.size() == database.records.size() && again.totalBytes == database.totalBytes &&
            again.interruptedLength == database.interruptedLength &&
            (database.records.empty() ||
             std::memcmp(again.records.data(), database.records.data(),
                         database.records.size() * kCacheRecordSize) == 0),
        "own image reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FCACHE_sethashes(CRC32_msb, CRC16_update);
  // An exact-size copy, so that the sanitizers see any read past the file.
  std::vector<uint8_t> bytes(data, data + size);
  Parse(bytes);
  if (size >= kCacheHeaderSize) {
    uint32_t count = 0;
    std::memcpy(&count, &bytes[12], 4);
    const uint64_t area = uint64_t{count} * kCacheRecordSize;
    if (area <= size - kCacheHeaderSize) {
      const uint32_t crc = CRC32_msb(bytes.data() + kCacheHeaderSize, static_cast<std::size_t>(area));
      std::memcpy(&bytes[8], &crc, 4);
      Parse(bytes);
    }
  }
  return 0;
}
