#include "platform/queue_loader_names.h"

namespace {

constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kPrime = 16777619u;
constexpr uint32_t kZeroHash = 0x4567;

unsigned char Folded(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  if (c == '/') return '\\';
  return static_cast<unsigned char>(c);
}

const char* SkipSeparator(const char* name) { return (*name == '/' || *name == '\\') ? name + 1 : name; }

}  // namespace

uint32_t QueueLoader_NameHash(const char* name) {
  uint32_t hash = kOffsetBasis;
  for (const char* at = name ? name : ""; *at != '\0'; ++at) hash = (hash ^ Folded(*at)) * kPrime;
  hash &= 0xFFFF;
  return hash == 0 ? kZeroHash : hash;
}

bool QueueLoader_NameEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  a = SkipSeparator(a);
  b = SkipSeparator(b);
  for (;; ++a, ++b) {
    if (Folded(*a) != Folded(*b)) return false;
    if (*a == '\0') return true;
  }
}
