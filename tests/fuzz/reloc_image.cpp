// Fuzz target for the relocation walk: the input is a relocatable image whose root holds two
// polymorphic offsets, walked with two record classes (a node {hash, value, child, name,
// name length} and a leaf {hash, value}). A walk either fails or leaves its end inside the
// image, with every text it resolved terminated inside too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/image/reloc_context.h"
#include "engine/image/serial_record.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "reloc image check failed: %s\n", what);
    abort();
  }
}

class Record : public SerialRecord {
 public:
  Record(const ImageView& image, uint32_t offset, uint32_t size) : image_(image), offset_(offset), size_(size) {}
  uint32_t StoredSize() const override { return size_; }
  uint32_t Word(uint32_t index) const { return image_.Get<uint32_t>(uint64_t{offset_} + 4 * index).value_or(0); }

 protected:
  ImageView image_;
  uint32_t offset_;
  uint32_t size_;
};

class Node : public Record {
 public:
  using Record::Record;
  bool Relocate(RelocContext& context) override {
    bool ok = false;
    context.ResolvePolymorphic(Word(2), &ok);
    if (!ok) return false;
    const Resolved text = context.ResolveString(Word(3), Word(4));
    if (!text.ok) return false;
    if (text.offset) Check(context.image().At(uint64_t{text.offset} + Word(4), 1)[0] == 0, "text terminated");
    return true;
  }
};

class Leaf : public Record {
 public:
  using Record::Record;
  bool Relocate(RelocContext& context) override { return context.ResolveTable(offset_ + 4); }
};

template <typename T, uint32_t kSize>
class Type : public SerialType {
 public:
  std::unique_ptr<SerialRecord> Create(const ImageView& image, uint32_t offset) const override {
    return std::make_unique<T>(image, offset, kSize);
  }
};

const Type<Node, 20> kNode;
const Type<Leaf, 16> kLeaf;

bool SetUp() {
  SerialTypeRegistry::Register("FuzzNode", &kNode);
  SerialTypeRegistry::Register("FuzzLeaf", &kLeaf);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  const ImageView image(data, size);
  RelocContext walk(image, 8);
  for (uint32_t field = 0; field < 2 && !walk.failed(); ++field) {
    bool ok = false;
    walk.ResolvePolymorphic(image.Get<uint32_t>(4 * field).value_or(0), &ok);
    Check(ok != walk.failed(), "a failed field fails the walk");
  }
  Check(walk.end() <= size, "end inside the image");
  Check(walk.failed() == !walk.error().empty(), "a failed walk says why");
  walk.TakeObjects();
  return 0;
}
