/*
 * Checks the reading and writing of binary images whose records refer to each other by 32-bit
 * offsets, with 0 as null. ImageView gives bounds-checked reads. RelocContext walks the offsets in
 * stored order and keeps an end mark: an offset at or beyond it is new data, one below it refers
 * back to something already met. Polymorphic records begin with a class-name hash, through which
 * SerialTypeRegistry creates the object that then relocates its own fields. Serializer does the
 * reverse, laying out objects and patching offsets once their places are known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/image/reloc_context.h"
#include "engine/image/serial_record.h"
#include "engine/image/serializer.h"
#include "engine/string_hash.h"
#include "loading/generated_archive.h"
#include "support/data_root.h"
#include <fstream>
#include <iterator>

namespace {

// A little-endian image built word by word.
struct Image {
  std::vector<uint8_t> bytes;
  explicit Image(std::size_t size) : bytes(size, 0) {}
  // Copies the host's bytes, so the image is little-endian only on a little-endian host. The place
  // must lie within the given size, as nothing grows here.
  void Put(uint32_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
  void PutText(uint32_t at, const char* text) { std::memcpy(&bytes[at], text, std::strlen(text) + 1); }
  // The view points into bytes, so the image must outlive it and must not be resized while the
  // view is in use.
  ImageView view() const { return ImageView(bytes.data(), bytes.size()); }
};

TEST(ImageView, ReadsAtAnyAlignmentAndRefusesWhatPassesTheEnd) {
  const uint8_t data[7] = {1, 0x78, 0x56, 0x34, 0x12, 9, 0};
  const ImageView view(data, sizeof data);
  EXPECT_EQ(view.Get<uint32_t>(1), 0x12345678u);
  EXPECT_FALSE(view.Get<uint32_t>(4));
  EXPECT_FALSE(view.Get<uint8_t>(7));
  EXPECT_FALSE(view.Sub(0xFFFFFFFFFFFFFFF0ull, 0x20));  // no wrap-around
  EXPECT_TRUE(view.Sub(7, 0));
  EXPECT_STREQ(view.CString(5), "\t");
  const uint8_t open[2] = {'a', 'b'};
  EXPECT_EQ(ImageView(open, 2).CString(0), nullptr);
  EXPECT_FALSE(Offset32<uint32_t>{0}.Resolve(view));
  EXPECT_EQ(Offset32<uint32_t>{1}.Resolve(view), 0x12345678u);
  EXPECT_FALSE(Offset32<uint32_t>{4}.Resolve(view));
  // Three 16-bit items from 2 end at 8, past the 7 bytes; from 1 they end at 7 and fit.
  EXPECT_FALSE((Offset32<uint16_t>{2}.ResolveArray(view, 3)));
  EXPECT_TRUE((Offset32<uint16_t>{1}.ResolveArray(view, 3)));
  // Counts whose bytes wrap 64 bits to a size that would fit.
  EXPECT_FALSE((Offset32<uint32_t>{1}.ResolveArray(view, (uint64_t{1} << 62) + 1)));
  EXPECT_FALSE((Offset32<uint64_t>{1}.ResolveArray(view, (uint64_t{1} << 61) | 0)));
  // 0x5555555555555556 * 3 is 2^64 + 2, which would wrap to 2 bytes.
  EXPECT_FALSE((Offset32<uint8_t[3]>{1}.ResolveArray(view, 0x5555555555555556ull)));
}

TEST(RelocContext, EndMovesByEachOperationsRuleAndBackReferencesLeaveIt) {
  Image image(1024);
  RelocContext walk(image.view(), 16);
  // Null stays null and leaves end alone.
  Resolved null = walk.ResolveSized(0, 100);
  EXPECT_TRUE(null.ok);
  EXPECT_EQ(null.offset, 0u);
  EXPECT_EQ(walk.end(), 16u);

  image.PutText(16, "hello");
  Resolved text = walk.ResolveString(16, 5);
  EXPECT_TRUE(text.fresh);
  EXPECT_EQ(walk.end(), 24u);  // 5 + 1 rounded up to 8
  // The same text again is a back-reference.
  EXPECT_FALSE(walk.ResolveString(16, 5).fresh);
  EXPECT_EQ(walk.end(), 24u);

  EXPECT_TRUE(walk.ResolveSized(24, 3).fresh);
  EXPECT_EQ(walk.end(), 27u);
  EXPECT_TRUE(walk.ResolveAligned(27, 6, 16).fresh);
  // 27 + 6 = 33, and the next multiple of 16 is 48.
  EXPECT_EQ(walk.end(), 48u);
  EXPECT_TRUE(walk.ResolveAligned(48, 1, 1).fresh);  // at least 4
  EXPECT_EQ(walk.end(), 52u);

  Resolved object = walk.ResolveObject(64);
  EXPECT_TRUE(object.fresh);
  EXPECT_EQ(walk.end(), 52u);  // the caller claims it
  EXPECT_TRUE(walk.Claim(64, 64));
  EXPECT_EQ(walk.end(), 128u);

  // A table {count 2: (128, 1), (0, 7)} at offset 4 of the root: one entry of 1 byte takes 128.
  Image tables(1024);
  tables.Put(4, 2);
  tables.Put(8, 128);
  tables.Put(12, 1);
  RelocContext second(tables.view(), 128);
  ASSERT_TRUE(second.ResolveTable(4));
  EXPECT_EQ(second.end(), 256u);
  EXPECT_FALSE(walk.failed());
}

// Each case runs one call on a 64-byte image with a 16-byte root. Failure is sticky: once a field
// is refused, the walk stays failed, carries an error text and keeps its end mark within the
// image.
TEST(RelocContext, TheFirstBadFieldFailsTheWholeWalk) {
  struct Case {
    const char* name;
    bool (*run)(RelocContext&, Image&);
  };
  // In the wrapping case 8 + 0xFFFFFFFF is 7 in 32 bits, so a sum of that width would seem to fit.
  const Case cases[] = {
      {"past the end", [](RelocContext& w, Image&) { return w.ResolveSized(60, 8).ok; }},
      {"wrapping size", [](RelocContext& w, Image&) { return w.ResolveSized(8, 0xFFFFFFFF).ok; }},
      {"bad alignment", [](RelocContext& w, Image&) { return w.ResolveAligned(16, 4, 12).ok; }},
      {"unterminated text", [](RelocContext& w, Image& i) {
         i.PutText(16, "abcdef");
         return w.ResolveString(16, 3).ok;
       }},
      {"text past the end", [](RelocContext& w, Image&) { return w.ResolveString(60, 4).ok; }},
      {"negative table count", [](RelocContext& w, Image& i) {
         i.Put(4, 0xFFFFFFFF);
         return w.ResolveTable(4);
       }},
      {"table longer than the image", [](RelocContext& w, Image& i) {
         i.Put(4, 100);
         return w.ResolveTable(4);
       }},
      {"table entry past the end", [](RelocContext& w, Image& i) {
         i.Put(4, 1);
         i.Put(8, 32);
         i.Put(12, 33);
         return w.ResolveTable(4);
       }},
      {"claim past the end", [](RelocContext& w, Image&) { return w.Claim(32, 33); }},
  };
  for (const Case& c : cases) {
    Image image(64);
    RelocContext walk(image.view(), 16);
    EXPECT_FALSE(c.run(walk, image)) << c.name;
    EXPECT_TRUE(walk.failed()) << c.name;
    EXPECT_FALSE(walk.error().empty()) << c.name;
    EXPECT_LE(walk.end(), 64u) << c.name;
    // Every later call fails as well, even a sound one.
    EXPECT_FALSE(walk.ResolveSized(16, 4).ok) << c.name;
  }
  Image tiny(8);
  EXPECT_TRUE(RelocContext(tiny.view(), 16).failed());
}

// Polymorphic test records. A node: {hash, value, child (polymorphic), name, name length}; a
// leaf: {hash, value}.
constexpr uint32_t kNodeSize = 20;
constexpr uint32_t kLeafSize = 8;

// Base of the test records. It reads its fields from the image on demand, while child, name and
// the counter live in the object. The context owns the objects, so child is a plain pointer, and
// name points into the image's bytes, which must outlive the record.
class TestRecord : public SerialRecord {
 public:
  TestRecord(const ImageView& image, uint32_t offset, uint32_t size)
      : image_(image), offset_(offset), size_(size) {}
  uint32_t StoredSize() const override { return size_; }
  // Reads 0 past the end, which then counts as a null offset.
  uint32_t Word(uint32_t index) const { return image_.Get<uint32_t>(offset_ + 4 * index).value_or(0); }
  uint32_t offset() const { return offset_; }
  SerialRecord* child = nullptr;
  const char* name = nullptr;
  int references = 0;  // runtime state lives in the object

 protected:
  ImageView image_;
  uint32_t offset_;
  uint32_t size_;
};

class Node : public TestRecord {
 public:
  using TestRecord::TestRecord;
  // Resolves the child before the name because the walk expects data in stored order: in the
  // shared-leaf image the leaf lies at 28 and the name at 36. Taking the name first would move the
  // end mark to 40, and 28 would then look like a reference back to an object that does not exist.
  bool Relocate(RelocContext& context) override {
    bool ok = false;
    child = context.ResolvePolymorphic(Word(2), &ok);
    // A null child is valid, so the returned pointer alone cannot tell null from failure.
    if (!ok) return false;
    if (child) ++static_cast<TestRecord*>(child)->references;
    const Resolved text = context.ResolveString(Word(3), Word(4));
    if (!text.ok) return false;
    name = text.offset ? reinterpret_cast<const char*>(context.image().At(text.offset, 1)) : nullptr;
    return true;
  }
};

class Leaf : public TestRecord {
 public:
  using TestRecord::TestRecord;
  bool Relocate(RelocContext&) override { return true; }
};

// Factory for one record type. kSize is what StoredSize reports, and so how many bytes the walk
// claims for the record.
template <typename T, uint32_t kSize>
class TestType : public SerialType {
 public:
  std::unique_ptr<SerialRecord> Create(const ImageView& image, uint32_t offset) const override {
    return std::make_unique<T>(image, offset, kSize);
  }
};

const TestType<Node, kNodeSize> kNodeType;
const TestType<Leaf, kLeafSize> kLeafType;

// The registry is shared by the whole process, so each test registers the two classes and takes
// them out again.
class Polymorphic : public ::testing::Test {
 protected:
  void SetUp() override {
    SerialTypeRegistry::Register("TestNode", &kNodeType);
    SerialTypeRegistry::Register("TestLeaf", &kLeafType);
  }
  void TearDown() override {
    SerialTypeRegistry::Unregister("TestNode");
    SerialTypeRegistry::Unregister("TestLeaf");
  }
};

// Root (a plain 8-byte record: two polymorphic offsets) -> node A at 8 -> leaf at 28, name
// "ab" at 36; the root's second offset refers to the leaf again.
Image SharedLeafImage() {
  Image image(40);
  image.Put(0, 8);
  image.Put(4, 28);
  image.Put(8, HashString("TestNode"));
  image.Put(12, 7);
  image.Put(16, 28);
  image.Put(20, 36);
  image.Put(24, 2);
  image.Put(28, HashString("TestLeaf"));
  image.Put(32, 5);
  image.PutText(36, "ab");
  return image;
}

TEST_F(Polymorphic, ASharedRecordGivesOneObjectAndTheWalkReachesTheEnd) {
  const Image image = SharedLeafImage();
  RelocContext walk(image.view(), 8);
  bool ok = false;
  auto* node = static_cast<Node*>(walk.ResolvePolymorphic(image.view().Get<uint32_t>(0).value(), &ok));
  ASSERT_TRUE(ok) << walk.error();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Word(1), 7u);
  EXPECT_STREQ(node->name, "ab");
  auto* leaf = static_cast<TestRecord*>(walk.ResolvePolymorphic(28, &ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(leaf, node->child);
  EXPECT_EQ(leaf->Word(1), 5u);
  // The node takes 8 + 20 = 28, the leaf 28 + 8 = 36, and "ab" with its terminator 3 bytes,
  // rounded up to 4, which gives 40.
  EXPECT_EQ(walk.end(), 40u);
  EXPECT_EQ(walk.TakeObjects().size(), 2u);
  EXPECT_EQ(walk.ResolvePolymorphic(0, &ok), nullptr);
  EXPECT_TRUE(ok);
}

TEST_F(Polymorphic, UnknownClassesBackReferencesToNothingAndCutRecordsAreRefused) {
  struct Case {
    const char* name;
    void (*damage)(Image&);
    uint32_t first;
  };
  // Offset 12 lies inside node A, where no object starts. The cut image ends at 32, four bytes
  // short of the leaf's end at 36; its name fields are zeroed so that only the cut leaf can fail.
  const Case cases[] = {
      {"unknown class hash", [](Image& i) { i.Put(28, HashString("NoSuchClass")); }, 8},
      {"back-reference into the middle of a record", [](Image& i) { i.Put(16, 12); }, 8},
      {"record cut by the image's end", [](Image& i) { i.bytes.resize(32); i.Put(24, 0); i.Put(20, 0); }, 8},
      {"back-reference to the root", [](Image&) {}, 4},
  };
  for (const Case& c : cases) {
    Image image = SharedLeafImage();
    c.damage(image);
    RelocContext walk(image.view(), 8);
    bool ok = true;
    SerialRecord* record = walk.ResolvePolymorphic(c.first, &ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(record, nullptr) << c.name;
    EXPECT_TRUE(walk.failed()) << c.name;
  }
}

// Root {first node, 0} -> node 1 -> node 2 -> ... -> node n, each the child of the one before.
Image RelocChainImage(uint32_t nodes) {
  Image image(8 + std::size_t{kNodeSize} * nodes);
  image.Put(0, 8);
  for (uint32_t i = 0; i < nodes; ++i) {
    const uint32_t at = 8 + kNodeSize * i;
    image.Put(at, HashString("TestNode"));
    image.Put(at + 4, i);
    image.Put(at + 8, i + 1 < nodes ? at + kNodeSize : 0);
  }
  return image;
}

TEST_F(Polymorphic, ChainsNestedDeeperThanTheLimitAreRefusedWithoutExhaustingTheStack) {
  // The limit itself passes and one more node fails. The long chain would need 100000 nested
  // Relocate calls if the depth were not checked on the way down.
  const struct {
    uint32_t nodes;
    bool walks;
  } cases[] = {{kRelocMaxDepth, true}, {kRelocMaxDepth + 1, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes);
    const Image image = RelocChainImage(c.nodes);
    RelocContext walk(image.view(), 8);
    bool ok = false;
    auto* first = static_cast<Node*>(walk.ResolvePolymorphic(8, &ok));
    EXPECT_EQ(ok, c.walks);
    EXPECT_EQ(walk.failed(), !c.walks);
    if (c.walks) {
      ASSERT_NE(first, nullptr);
      uint32_t depth = 1;
      for (auto* node = first; node->child != nullptr; node = static_cast<Node*>(node->child)) ++depth;
      EXPECT_EQ(depth, c.nodes);
      EXPECT_EQ(walk.end(), image.bytes.size());
    } else {
      EXPECT_EQ(first, nullptr);
      EXPECT_NE(walk.error().find("nests deeper than"), std::string::npos) << walk.error();
    }
  }
}

TEST(SerialTypeRegistry, ASecondRegistrationReplacesTheFirst) {
  const TestType<Leaf, 8> first;
  const TestType<Leaf, 12> second;
  auto& entry = SerialTypeRegistry::Register("ReplacedType", &first);
  EXPECT_EQ(entry.first, HashString("ReplacedType"));
  SerialTypeRegistry::Register("ReplacedType", &second);
  Image image(16);
  auto record = SerialTypeRegistry::Invoke(HashString("ReplacedType"), image.view(), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->StoredSize(), 12u);
  // Both types are locals of this test, so the name must leave the registry before they go out of
  // scope.
  EXPECT_TRUE(SerialTypeRegistry::Unregister("ReplacedType"));
  EXPECT_EQ(SerialTypeRegistry::Invoke(HashString("ReplacedType"), image.view(), 0), nullptr);
}

// Source records laid out as stored: pointer slots are 32-bit words.
struct SourceNode {
  uint32_t hash;
  uint32_t value;
  // The slots stay 0 here: the serializer uses their addresses to know where an offset belongs and
  // fills it in the output.
  uint32_t childSlot;
  uint32_t nameSlot;
  uint32_t nameLength;
};
struct SourceLeaf {
  uint32_t hash;
  uint32_t value;
};

// Writes root {node, leaf} -> node {leaf, name}; the leaf is shared.
Serializer WriteSharedLeafTree(bool swap) {
  // The serializer tells objects apart by address, so the sources are static and their addresses
  // stay valid after the return.
  static const SourceLeaf leaf{HashString("TestLeaf"), 5};
  static const char name[4] = "ab";
  static const SourceNode node{HashString("TestNode"), 7, 0, 0, 2};
  static const uint32_t root[2] = {0, 0};
  Serializer out(swap);
  EXPECT_TRUE(out.BeginObject(root, 8, 4));
  // True means the target has not been written yet, and the caller has to write it now, inside the
  // object still open. BeginObject has set aside the parent's whole size, so the node lands at 8
  // although the root's second word is still to come.
  EXPECT_TRUE(out.WritePointer(&root[0], &node));
  EXPECT_TRUE(out.BeginObject(&node, sizeof node, 4));
  // Writes hash and value together as two 4-byte elements; the element size decides what byte
  // swapping reverses.
  out.Write(&node.hash, 4, 2);
  EXPECT_TRUE(out.WritePointer(&node.childSlot, &leaf));
  EXPECT_TRUE(out.BeginObject(&leaf, sizeof leaf, 4));
  out.Write(&leaf, 4, 2);
  out.EndObject();
  EXPECT_TRUE(out.WritePointer(&node.nameSlot, name));
  EXPECT_TRUE(out.BeginObject(name, 3, 4));
  out.Write(name, 1, 3);
  out.EndObject();
  out.Write(&node.nameLength, 4);
  out.EndObject();
  EXPECT_FALSE(out.WritePointer(&root[1], &leaf));  // already written: a reference
  out.EndObject();
  // Offsets can be filled in only after every target has a place.
  EXPECT_TRUE(out.ResolveFixups());
  return out;
}

TEST(Serializer, WritesTheImageTheWalkReadsAndCountsSharedReferences) {
  Serializer out = WriteSharedLeafTree(false);
  const Image expected = SharedLeafImage();
  ASSERT_GE(out.bytes().size(), 39u);
  EXPECT_EQ(out.size(), 39u);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin(), out.bytes().begin() + 39),
            std::vector<uint8_t>(expected.bytes.begin(), expected.bytes.begin() + 39));
}

// The generator lays the same tree out from its own description of the format.
TEST(Serializer, WritesTheSameImageAsTheGenerator) {
  TemporaryDataRoot root;
  const char* description = R"({"tree.img": {"reloc": {"records": [
    {"id": "root", "items": [{"ref": "node"}, {"ref": "leaf"}]},
    {"id": "node", "items": [{"hash": "TestNode"}, {"u32": 7}, {"ref": "leaf"}, {"ref": "name"}, {"u32": 2}]},
    {"id": "leaf", "items": [{"hash": "TestLeaf"}, {"u32": 5}]},
    {"id": "name", "items": [{"text": "ab"}]}]}}})";
  ASSERT_TRUE(generated::Write(description, root.path()));
  std::ifstream file(root.PathOf("tree.img"), std::ios::binary);
  const std::vector<uint8_t> generated((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Serializer out = WriteSharedLeafTree(false);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin(), out.bytes().begin() + out.size()), generated);
}

TEST(Serializer, ByteSwapReversesElementsAndOffsets) {
  Serializer out = WriteSharedLeafTree(true);
  const auto& bytes = out.bytes();
  const uint8_t offsetOfNode[4] = {0, 0, 0, 8};
  EXPECT_EQ(0, std::memcmp(bytes.data(), offsetOfNode, 4));
  const uint8_t seven[4] = {0, 0, 0, 7};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 12, seven, 4));
  EXPECT_EQ(bytes[36], 'a');  // single bytes are unchanged
}

TEST(Serializer, FixupsToUnrecordedTargetsOrOffsetZeroFail) {
  const uint32_t root[2] = {0, 0};
  const uint32_t elsewhere = 0;
  Serializer unrecorded;
  ASSERT_TRUE(unrecorded.BeginObject(root, 8, 4));
  // WritePointer accepts a target it has not seen; the error shows only when the fixups are
  // resolved, as no object was begun there.
  EXPECT_TRUE(unrecorded.WritePointer(&root[0], &elsewhere));
  unrecorded.EndObject();
  EXPECT_FALSE(unrecorded.ResolveFixups());

  Serializer toRoot;
  ASSERT_TRUE(toRoot.BeginObject(root, 8, 4));
  // The root is already begun, so this counts as a reference, but its offset 0 would read as null,
  // so the fixup fails.
  EXPECT_FALSE(toRoot.WritePointer(&root[1], &root[0]));
  EXPECT_EQ(toRoot.ReferenceCount(root), 1u);
  toRoot.EndObject();
  EXPECT_FALSE(toRoot.ResolveFixups());

  Serializer misaligned;
  EXPECT_FALSE(misaligned.BeginObject(root, 8, 3));
  // BeginObject refused the alignment of 3, so no object is open to write into.
  EXPECT_FALSE(misaligned.Write(&root[0], 4));
}

}  // namespace
