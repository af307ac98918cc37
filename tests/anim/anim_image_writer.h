#pragma once

// Writes small relocatable animation images for the tests: records one after another, pointer
// fields patched once their targets are placed, every record 4-byte aligned.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/character_object.h"
#include "engine/image/reloc_context.h"
#include "engine/string_hash.h"

class AnimImageWriter {
 public:
  uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
  void Align() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
  // Starts a record of the class at an aligned offset; returns the offset.
  uint32_t Begin(const char* typeName) {
    Align();
    const uint32_t at = Here();
    U32(HashString(typeName));
    return at;
  }
  uint32_t U32(uint32_t v) { return Put(&v, 4); }
  uint32_t I32(int32_t v) { return Put(&v, 4); }
  uint32_t U16(uint16_t v) { return Put(&v, 2); }
  uint32_t I16(int16_t v) { return Put(&v, 2); }
  uint32_t U8(uint8_t v) { return Put(&v, 1); }
  uint32_t F32(float v) { return Put(&v, 4); }
  uint32_t Raw(const void* data, size_t size) { return Put(data, size); }
  // A NUL-terminated text, padded to 4; returns its offset.
  uint32_t Text(const char* text) {
    Align();
    const uint32_t at = Put(text, std::strlen(text) + 1);
    Align();
    return at;
  }
  void Patch32(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  void Patch16(uint32_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
  void PatchF32(uint32_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); }

  std::vector<uint8_t> bytes;

 private:
  uint32_t Put(const void* data, size_t size) {
    const uint32_t at = Here();
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return at;
  }
};

// The walk of one record: the image starts with a 4-byte root word naming the record, so that
// the record itself lies past the walked part. Keeps the walk's objects.
struct AnimRecordWalk {
  bool ok = false;
  std::string error;
  Kesta::Character::Object* root = nullptr;
  std::vector<std::unique_ptr<SerialRecord>> objects;
};

inline AnimRecordWalk WalkAnimRecord(const std::vector<uint8_t>& bytes) {
  AnimRecordWalk walk;
  Kesta::Character::RegisterCharacterTypes();
  const ImageView view(bytes.data(), bytes.size());
  RelocContext context(view, 4);
  context.LimitDepth(Kesta::Character::kImageMaxDepth);
  uint32_t rootOffset = 0;
  std::memcpy(&rootOffset, bytes.data(), 4);
  bool ok = false;
  SerialRecord* record = context.ResolvePolymorphic(rootOffset, &ok);
  walk.ok = ok && !context.failed();
  walk.error = context.error();
  walk.root = dynamic_cast<Kesta::Character::Object*>(record);
  walk.objects = context.TakeObjects();
  return walk;
}

// A writer whose first word will name the root record.
inline AnimImageWriter AnimRootedWriter() {
  AnimImageWriter writer;
  writer.U32(0);
  return writer;
}
