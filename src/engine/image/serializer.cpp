/*
 * Builds the image in one pass and settles its pointers in a second. BeginObject reserves the
 * whole object, Write and WritePointer place a field by its distance from the object's source
 * address, and ResolveFixups runs after the last object so that forward targets are known.
 * Starting an object inside another suspends the outer one until EndObject.
 */
#include "engine/image/serializer.h"

#include <algorithm>
#include <cstring>

#include "engine/image/image_view.h"
#include "platform/byte_fields.h"

bool Serializer::BeginObject(const void* source, uint32_t size, uint32_t alignment, uint32_t flag) {
  if (alignment == 0) alignment = 1;
  if (!IsPowerOfTwo(alignment)) return false;
  const uint64_t place = AlignUp(cursor_, alignment);
  if (place + size > UINT32_MAX) return false;
  const auto address = reinterpret_cast<uintptr_t>(source);
  if (inObject_) saved_.push_back(current_);
  inObject_ = true;
  current_ = Context{address, static_cast<uint32_t>(place), size};
  cursor_ = static_cast<uint32_t>(place + size);
  // The buffer may run ahead of the cursor, so size() gives the image's length, not
  // bytes().size(). New bytes are zero, which leaves alignment gaps zero.
  if (buffer_.size() < cursor_) buffer_.resize(std::max<std::size_t>(buffer_.size() * 2, cursor_));
  // An object starting inside a recorded one gets no record of its own: pointers to it resolve
  // through the enclosing object.
  if (Holding(address) == nullptr) objects_[address] = ObjectRecord{current_.offset, size, flag, 0};
  return true;
}

void Serializer::EndObject() {
  if (saved_.empty()) {
    inObject_ = false;
    current_ = Context{};
    return;
  }
  current_ = saved_.back();
  saved_.pop_back();
}

bool Serializer::Write(const void* field, uint32_t elementSize, uint32_t count) {
  const auto address = reinterpret_cast<uintptr_t>(field);
  const uint64_t bytes = uint64_t{elementSize} * count;
  if (!inObject_ || address < current_.source || address - current_.source + bytes > current_.size) {
    return false;
  }
  uint8_t* out = buffer_.data() + current_.offset + (address - current_.source);
  const auto* in = static_cast<const uint8_t*>(field);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t b = 0; b < elementSize; ++b) {
      const uint32_t from = byteSwap_ ? elementSize - 1 - b : b;
      out[uint64_t{i} * elementSize + b] = in[uint64_t{i} * elementSize + from];
    }
  }
  return true;
}

const std::pair<const uintptr_t, Serializer::ObjectRecord>* Serializer::Holding(uintptr_t address) const {
  auto after = objects_.upper_bound(address);
  if (after == objects_.begin()) return nullptr;
  const auto& candidate = *std::prev(after);
  // The candidate is the last object starting at or before the address. A size of 0 counts as 1,
  // so such an object is still found by its own address.
  return address - candidate.first < std::max<uint32_t>(candidate.second.size, 1) ? &candidate : nullptr;
}

bool Serializer::WritePointer(const void* field, const void* target) {
  const auto address = reinterpret_cast<uintptr_t>(field);
  if (!inObject_ || address < current_.source || address - current_.source + 4 > current_.size) {
    return true;
  }
  const uint32_t position = current_.offset + static_cast<uint32_t>(address - current_.source);
  Put32(position, 0);
  if (target == nullptr) return false;
  const auto to = reinterpret_cast<uintptr_t>(target);
  // Noted before the lookup, so a target that is not written yet gets its offset later too.
  fixups_[position] = to;
  if (const auto* held = Holding(to)) {
    // Only pointers to an already recorded target count: when the first of three pointers makes
    // the caller write the object, the count ends at 2.
    ++const_cast<ObjectRecord&>(held->second).references;
    return false;
  }
  return true;
}

void Serializer::Put32(uint32_t position, uint32_t value) {
  uint8_t bytes[4];
  if (byteSwap_) {
    WriteBigEndian32(bytes, value);
  } else {
    WriteLittleEndian32(bytes, value);
  }
  std::memcpy(buffer_.data() + position, bytes, 4);
}

bool Serializer::ResolveFixups() {
  bool complete = true;
  for (const auto& [position, target] : fixups_) {
    const auto* held = Holding(target);
    // A pointer into the middle of an object keeps its distance: 0x1008 in an object from 0x1000
    // placed at 64 becomes 72.
    const uint64_t offset = held ? held->second.offset + (target - held->first) : 0;
    if (held == nullptr || offset == 0) {
      complete = false;
      continue;
    }
    Put32(position, static_cast<uint32_t>(offset));
  }
  return complete;
}

uint32_t Serializer::ReferenceCount(const void* source) const {
  const auto found = objects_.find(reinterpret_cast<uintptr_t>(source));
  return found == objects_.end() ? 0 : found->second.references;
}
