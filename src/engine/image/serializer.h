#pragma once

// Writes a tree of in-memory records as a relocatable image: each object is placed at the
// cursor (rounded up to its alignment) in depth-first order, its fields copied to the matching
// output positions, and every pointer recorded as a fix-up that ResolveFixups turns into the
// target's output offset. A pointer field holds 0 until then (never a host address).

#include <cstdint>
#include <map>
#include <vector>

class Serializer {
 public:
  explicit Serializer(bool byteSwap = false) : byteSwap_(byteSwap) {}

  // Places an object of size bytes; false (and nothing placed) when the alignment is not a
  // power of two or the image would pass 32 bits.
  bool BeginObject(const void* source, uint32_t size, uint32_t alignment, uint32_t flag = 0);
  void EndObject();
  // Copies count elements of elementSize bytes from a field of the current object; false when
  // the field does not lie inside it.
  bool Write(const void* field, uint32_t elementSize, uint32_t count = 1);
  // Records the pointer field's fix-up (for a non-null target) and writes 0. Returns false
  // when the target lies in a recorded object (a reference is counted), true when the caller
  // must still write it.
  bool WritePointer(const void* field, const void* target);
  // Writes every fix-up's target offset; false when a target was never recorded or would be
  // written as offset 0 (which reads back as null).
  bool ResolveFixups();

  const std::vector<uint8_t>& bytes() const { return buffer_; }
  uint32_t size() const { return cursor_; }
  // References counted to the object starting at source (0 when not recorded).
  uint32_t ReferenceCount(const void* source) const;

 private:
  struct ObjectRecord {
    uint32_t offset;
    uint32_t size;
    uint32_t flag;
    uint32_t references;
  };
  struct Context {
    uintptr_t source = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  // The object holding the address, or null.
  const std::pair<const uintptr_t, ObjectRecord>* Holding(uintptr_t address) const;
  void Put32(uint32_t position, uint32_t value);

  bool byteSwap_;
  uint32_t cursor_ = 0;
  std::vector<uint8_t> buffer_;
  std::map<uint32_t, uintptr_t> fixups_;  // output position -> target address
  std::map<uintptr_t, ObjectRecord> objects_;
  std::vector<Context> saved_;
  Context current_;
  bool inObject_ = false;
};
