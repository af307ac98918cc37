/*
 * Checks the stored offsets of an image and tracks how far the walk has come. The resolvers share
 * Target, which tests the bounds and compares the offset with end, and differ in how far they then
 * move end. Fields must therefore be resolved in stream order. ResolvePolymorphic makes native
 * objects and may be entered again through their Relocate; TakeObjects hands them over when the
 * walk is done.
 */
#include "engine/image/reloc_context.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint64_t kMinimumAlignment = 4;
constexpr uint64_t kTableAlignment = 128;
constexpr uint64_t kTablePairBytes = 8;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

}  // namespace

RelocContext::RelocContext(const ImageView& image, uint32_t rootSize)
    : image_(image), end_(std::min<uint64_t>(rootSize, image.length)) {
  if (!image_.Contains(0, rootSize)) Fail("the root record passes the image's end");
}

// Keeps the first reason, so callers further up can report their own failure without hiding the
// cause.
bool RelocContext::Fail(const std::string& reason) {
  if (!failed_) {
    failed_ = true;
    error_ = reason;
  }
  return false;
}

// Rounding may point past the image: with length 10, a record ending at 9 and rounded to 12 leaves
// end at 10. The max keeps end from going back.
void RelocContext::MoveEnd(uint64_t newEnd) { end_ = std::max(end_, std::min<uint64_t>(newEnd, image_.length)); }

bool RelocContext::Claim(uint32_t target, uint64_t size) {
  if (failed_) return false;
  if (!image_.Contains(target, size)) return Fail("a record at " + Hex(target) + " passes the image's end");
  MoveEnd(uint64_t{target} + size);
  return true;
}

Resolved RelocContext::Target(uint32_t stored, uint64_t size) {
  Resolved result;
  if (failed_) return result;
  if (stored == 0) {
    result.ok = true;
    return result;
  }
  if (!image_.Contains(stored, size)) {
    Fail("offset " + Hex(stored) + " (" + std::to_string(size) + " bytes) passes the image's end");
    return result;
  }
  result.ok = true;
  result.fresh = stored >= end_;
  result.offset = stored;
  return result;
}

// The size is unknown here, so one byte is checked and end stays put; the caller has to Claim the
// object's bytes before resolving what lies behind it.
Resolved RelocContext::ResolveObject(uint32_t stored) { return Target(stored, 1); }

Resolved RelocContext::ResolveSized(uint32_t stored, uint32_t size) {
  Resolved result = Target(stored, size);
  if (result.fresh) MoveEnd(uint64_t{stored} + size);
  return result;
}

Resolved RelocContext::ResolveAligned(uint32_t stored, uint32_t size, uint32_t alignment) {
  if (!IsPowerOfTwo(alignment)) {
    Fail("alignment " + std::to_string(alignment) + " is not a power of two");
    return Resolved{};
  }
  Resolved result = Target(stored, size);
  if (result.fresh) {
    MoveEnd(AlignUp(uint64_t{stored} + size, std::max<uint64_t>(alignment, kMinimumAlignment)));
  }
  return result;
}

Resolved RelocContext::ResolveString(uint32_t stored, uint32_t length) {
  // The sum is 64-bit, since a length of 0xFFFFFFFF would wrap to 0 in 32 bits. A fresh
  // 5-character text at 16 has its NUL at 21, and its end at 22 is rounded up to 24.
  Resolved result = Target(stored, uint64_t{length} + 1);
  if (result.offset != 0 && image_.bytes[uint64_t{stored} + length] != 0) {
    Fail("the text at " + Hex(stored) + " is not terminated at its length");
    return Resolved{};
  }
  if (result.fresh) MoveEnd(AlignUp(uint64_t{stored} + length + 1, kMinimumAlignment));
  return result;
}

bool RelocContext::ResolveTable(uint32_t tableOffset) {
  if (failed_) return false;
  const auto count = image_.Get<int32_t>(tableOffset);
  if (!count || *count < 0) return Fail("the table at " + Hex(tableOffset) + " has no valid count");
  const uint64_t pairs = uint64_t{tableOffset} + 4;
  // Checking all pairs at once lets the loop read them without testing each Get. A fresh entry of
  // 100 bytes at 256 ends at 356 and moves end to 384.
  if (!image_.Contains(pairs, uint64_t(*count) * kTablePairBytes)) {
    return Fail("the table at " + Hex(tableOffset) + " passes the image's end");
  }
  for (int32_t i = 0; i < *count; ++i) {
    const uint64_t at = pairs + uint64_t(i) * kTablePairBytes;
    const uint32_t offset = *image_.Get<uint32_t>(at);
    const uint32_t size = *image_.Get<uint32_t>(at + 4);
    const Resolved entry = Target(offset, size);
    if (!entry.ok) return false;
    if (entry.fresh) MoveEnd(AlignUp(uint64_t{offset} + size, kTableAlignment));
  }
  return true;
}

SerialRecord* RelocContext::ResolvePolymorphic(uint32_t stored, bool* ok) {
  *ok = false;
  const Resolved target = Target(stored, 4);
  if (!target.ok) return nullptr;
  *ok = true;
  if (target.offset == 0) return nullptr;
  if (!target.fresh) {
    // Offsets are matched exactly: one that points inside a walked record, not at its start,
    // fails.
    const auto known = objects_.find(stored);
    if (known != objects_.end()) return known->second;
    *ok = Fail("the back-reference " + Hex(stored) + " names no record");
    return nullptr;
  }
  if (depth_ >= maxDepth_) {
    *ok = Fail("the record at " + Hex(stored) + " nests deeper than " + std::to_string(maxDepth_) +
               " records");
    return nullptr;
  }
  const uint32_t hash = *image_.Get<uint32_t>(stored);
  std::unique_ptr<SerialRecord> record = SerialTypeRegistry::Invoke(hash, image_, stored);
  if (!record) {
    *ok = Fail("the record at " + Hex(stored) + " has the unknown class hash " + Hex(hash));
    return nullptr;
  }
  const uint64_t size = AlignUp(record->StoredSize(), kMinimumAlignment);
  if (size < 4 || !image_.Contains(stored, size)) {
    *ok = Fail("the record at " + Hex(stored) + " passes the image's end");
    return nullptr;
  }
  // End moves and the object is listed before Relocate runs, so nested records behind it count as
  // fresh and a child's reference back to it finds this object instead of failing.
  MoveEnd(uint64_t{stored} + size);
  SerialRecord* object = record.get();
  objects_[stored] = object;
  owned_.push_back(std::move(record));
  ++depth_;
  const bool walked = object->Relocate(*this);
  --depth_;
  if (!walked) {
    *ok = Fail("the record at " + Hex(stored) + " could not be walked");
    return nullptr;
  }
  return object;
}

// The lookup map is emptied too, as its pointers do not own the objects; a back-reference resolved
// afterwards would find nothing.
std::vector<std::unique_ptr<SerialRecord>> RelocContext::TakeObjects() {
  objects_.clear();
  return std::move(owned_);
}
