/*
 * Hashes names and compares them through the DataPath helpers, keeping no state; a null name
 * hashes like an empty one but equals only another null.
 */
#include "platform/queue_loader_names.h"

#include "platform/data_path.h"
#include "platform/host_file.h"

namespace {

constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kPrime = 16777619u;
constexpr uint32_t kZeroHash = 0x4567;

const char* SkipSeparator(const char* name) { return HOSTFILE_isseparator(*name) ? name + 1 : name; }

}  // namespace

uint32_t QueueLoader_NameHash(const char* name) {
  uint32_t hash = kOffsetBasis;
  for (const char* at = name ? name : ""; *at != '\0'; ++at) {
    // The cast limits the xor to the low eight bits, even for negative characters.
    hash = (hash ^ static_cast<unsigned char>(DataPath_FoldChar(*at))) * kPrime;
  }
  hash &= 0xFFFF;
  return hash == 0 ? kZeroHash : hash;
}

bool QueueLoader_NameEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  a = SkipSeparator(a);
  b = SkipSeparator(b);
  return DataPath_CompareNames(a, b) == 0;
}
