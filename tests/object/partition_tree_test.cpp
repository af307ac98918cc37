// Partition trees as the data-set generator lays them out in a relocatable image: a branch
// holding a leaf and a branch, leaves with groups, and the damaged forms the walk refuses.

#include "object/compartments/partition_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/reloc_context.h"
#include "engine/string_hash.h"
#include "loading/datagen_files.h"
#include "object/compartments/occluders.h"

namespace {

// Builds JSON descriptions of partition trees, has the generator turn them into relocatable
// images, and restores the nodes from those bytes through the type registry. The Partition helpers
// each add one layer: box words, a node record, a reference, then a whole image walked by
// PartitionWalkImage. The tests read the restored nodes, or the error text when the walk refuses
// the image. The node types live in a registry shared by the tests, so they must be registered
// before a walk.
uint32_t PartitionFloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The 68 bytes after the type word: kind, flags, half extents, axes, centre; every float
// different, so that a field read from the wrong place shows.
std::string PartitionBoxItems(uint32_t kind, float base) {
  // Two words and 15 floats make 17 * 4 = 68 bytes. Float i holds base + i: 0 to 2 are the half
  // extents, 3 to 11 the axes, and 12 to 14 the centre.
  std::string items = "{\"u32\": " + std::to_string(kind) + "}, {\"u32\": 7}";
  for (int i = 0; i < 15; ++i) {
    // The float goes in as its bit pattern in a u32 item, so the image holds exactly the value
    // that the tests compare with ==.
    items += ", {\"u32\": " + std::to_string(PartitionFloatBits(base + static_cast<float>(i))) + "}";
  }
  return items;
}

std::string PartitionNodeRecord(const std::string& id, const std::string& type, uint32_t kind,
                                float base, const std::string& tail) {
  // A leaf's stored size keeps 4 bytes of padding after its list offset.
  const char* size = type == "PartitionNode" ? "72" : "80";
  return "{\"id\": \"" + id + "\", \"size\": " + size + ", \"items\": [{\"hash\": \"" + type + "\"}, " +
         PartitionBoxItems(kind, base) + (tail.empty() ? "" : ", " + tail) + "]}";
}

std::string PartitionRef(const std::string& id) {
  // An empty id becomes offset 0, which the walk restores as a null child.
  return id.empty() ? "{\"u32\": 0}" : "{\"ref\": \"" + id + "\"}";
}

// Keeps the image and the restored records together, so a test can inspect the tree after the
// walk's context is gone. The records are owned by objects; root is a bare pointer and must not
// outlive this struct.
struct PartitionWalk {
  std::vector<uint8_t> bytes;
  std::vector<std::unique_ptr<SerialRecord>> objects;
  SerialRecord* root = nullptr;
  bool ok = false;
  std::string error;
};

// The image's first record is a 4-byte word holding the tree's offset.
PartitionWalk PartitionWalkImage(const std::string& records, uint32_t maxDepth = kRelocMaxDepth) {
  PartitionWalk walk;
  walk.bytes = datagen::GenerateBlock(
      "reloc", "{\"records\": [{\"id\": \"head\", \"items\": [{\"ref\": \"tree\"}]}, " + records + "]}");
  EXPECT_GE(walk.bytes.size(), 4u);
  const ImageView image(walk.bytes.data(), walk.bytes.size());
  RelocContext context(image, 4);
  context.LimitDepth(maxDepth);
  uint32_t tree = 0;
  image.Read(0, &tree);
  walk.root = context.ResolvePolymorphic(tree, &walk.ok);
  // Both signs of failure count: the flag set by the resolve call and the context's own failed
  // state.
  walk.ok = walk.ok && !context.failed();
  // The error text and the records are taken out here because the context is destroyed on return.
  walk.error = context.error();
  walk.objects = context.TakeObjects();
  return walk;
}

class PartitionTree : public ::testing::Test {
 protected:
  // Runs before each test because the first test unregisters the node types, and the others need
  // them whatever the order.
  void SetUp() override { PartitionNodes_Register(); }
};

TEST_F(PartitionTree, TheStartUpCallRegistersTheThreeNodeTypesUnderTheirNames) {
  for (const char* name : {"PartitionNode", "BranchNode", "LeafNode"}) {
    ASSERT_TRUE(SerialTypeRegistry::Unregister(name)) << name;
  }
  EXPECT_FALSE(PartitionNodes_Registered());
  // The occluder type's start-up step brings the node types with it.
  SphericalCardOccluderType_Register();
  EXPECT_TRUE(PartitionNodes_Registered());
  for (const char* name : {"PartitionNode", "BranchNode", "LeafNode"}) {
    EXPECT_NE(SerialTypeRegistry::Find(HashString(name)), nullptr) << name;
  }
  // The node types must outlast the occluder type that brought them in, so removing it may not
  // take them along.
  SphericalCardOccluderType_Unregister();
  EXPECT_TRUE(PartitionNodes_Registered());
  const PartitionNode partition;
  const BranchNode branch;
  const LeafNode leaf;
  EXPECT_EQ(partition.StoredSize(), 72u);
  EXPECT_EQ(branch.StoredSize(), 80u);
  EXPECT_EQ(leaf.StoredSize(), 80u);
}

TEST_F(PartitionTree, ABranchRestoresALeafAndABranchThroughTheirTypeWords) {
  // The tree has two children, leaf and inner. The leaf's list names two groups, one with a
  // 20-byte record and one empty; inner has a plain node as first child and no second. Bases 10,
  // 30, 50 and 70 keep the four boxes apart.
  const std::string records =
      PartitionNodeRecord("tree", "BranchNode", 1, 10.0f, PartitionRef("leaf") + ", " + PartitionRef("inner")) +
      ", " + PartitionNodeRecord("leaf", "LeafNode", 2, 30.0f, PartitionRef("list")) +
      ", {\"id\": \"list\", \"items\": [{\"u32\": 2}, {\"ref\": \"g0\"}, {\"ref\": \"g1\"}]}"
      ", {\"id\": \"g0\", \"items\": [{\"u32\": 1}, {\"hex\": \"0102030405060708090a0b0c0d0e0f1011121314\"}]}"
      ", {\"id\": \"g1\", \"items\": [{\"u32\": 0}]}, " +
      PartitionNodeRecord("inner", "BranchNode", 3, 50.0f, PartitionRef("plain") + ", " + PartitionRef("")) +
      ", " + PartitionNodeRecord("plain", "PartitionNode", 4, 70.0f, "");
  const PartitionWalk walk = PartitionWalkImage(records);
  ASSERT_TRUE(walk.ok) << walk.error;
  auto* tree = dynamic_cast<BranchNode*>(walk.root);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->box().kind, 1u);
  EXPECT_EQ(tree->box().flags, 7u);
  // With base 10, the first axis value is float 3 (13), the last is float 11 (21), and centre[2]
  // is float 14 (24).
  EXPECT_EQ(tree->box().halfExtents[0], 10.0f);
  EXPECT_EQ(tree->box().axes[0][0], 13.0f);
  EXPECT_EQ(tree->box().axes[2][2], 21.0f);
  EXPECT_EQ(tree->box().centre[2], 24.0f);
  EXPECT_EQ(tree->Self(), tree);

  auto* leaf = dynamic_cast<LeafNode*>(tree->first());
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(leaf->Name(), "LeafNode");
  EXPECT_EQ(leaf->box().kind, 2u);
  // Base 30 plus float index 12, the first centre value, gives 42.
  EXPECT_EQ(leaf->box().centre[0], 42.0f);
  ASSERT_EQ(leaf->groups().size(), 2u);
  EXPECT_EQ(leaf->groups()[0].count, 1u);
  // A count of 1 gives 20 bytes, so the length comes from the count, at 20 bytes a record.
  ASSERT_EQ(leaf->groups()[0].records.length, 20u);
  EXPECT_EQ(leaf->groups()[0].records.bytes[0], 0x01);
  EXPECT_EQ(leaf->groups()[0].records.bytes[19], 0x14);
  EXPECT_EQ(leaf->groups()[1].count, 0u);

  auto* inner = dynamic_cast<BranchNode*>(tree->second());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->box().halfExtents[1], 51.0f);
  ASSERT_NE(inner->first(), nullptr);
  EXPECT_STREQ(inner->first()->Name(), "PartitionNode");
  EXPECT_EQ(inner->first()->box().kind, 4u);
  EXPECT_EQ(inner->second(), nullptr);
  // The four objects are tree, leaf, inner and plain. The leaf's list and groups are not records
  // of their own.
  EXPECT_EQ(walk.objects.size(), 4u);
}

// A child that is a registered record of another kind cannot be walked as a node.
class PartitionForeignRecord final : public SerialRecord {
 public:
  uint32_t StoredSize() const override { return 4; }
  // Relocation succeeds, so the refusal has to come from the check that a child is a node.
  bool Relocate(RelocContext&) override { return true; }
};
class PartitionForeignType final : public SerialType {
 public:
  std::unique_ptr<SerialRecord> Create(const ImageView&, uint32_t) const override {
    return std::make_unique<PartitionForeignRecord>();
  }
};

struct PartitionDamageCase {
  const char* what;
  std::string records;
  const char* reason;  // a part of the walk's error
};

TEST_F(PartitionTree, DamagedTreesAreRefusedWithAReason) {
  const PartitionForeignType foreign;
  // The registry is handed the address of a local, so the type must be unregistered before this
  // test returns. The checks in the loop are EXPECTs for that reason: an ASSERT would leave early
  // and skip it.
  SerialTypeRegistry::Register("PartitionTestForeign", &foreign);
  // Refers to a record named "list", which each case using this head must add.
  const std::string leafHead = PartitionNodeRecord("tree", "LeafNode", 2, 1.0f, PartitionRef("list"));
  // The u32 4294967295 is -1 when read as signed. A count of 2 needs 40 bytes where one is
  // present, and 2147483647 * 20 does not fit in 32 bits, so a wrapped product must not pass as a
  // small size. The offsets 4096 and 65536 lie beyond these small images.
  const PartitionDamageCase cases[] = {
      {"a group list outside the image", PartitionNodeRecord("tree", "LeafNode", 2, 1.0f, "{\"u32\": 4096}"), "no valid count"},
      {"a negative group count",
       leafHead + ", {\"id\": \"list\", \"items\": [{\"u32\": 1}, {\"ref\": \"g\"}]}, "
                  "{\"id\": \"g\", \"items\": [{\"u32\": 4294967295}]}", "no valid count"},
      {"a group whose records pass the end",
       leafHead + ", {\"id\": \"list\", \"items\": [{\"u32\": 1}, {\"ref\": \"g\"}]}, "
                  "{\"id\": \"g\", \"items\": [{\"u32\": 2}, {\"hex\": \"00\"}]}", "passes the image's end"},
      {"a group count whose bytes pass 32 bits",
       leafHead + ", {\"id\": \"list\", \"items\": [{\"u32\": 1}, {\"ref\": \"g\"}]}, "
                  "{\"id\": \"g\", \"items\": [{\"u32\": 2147483647}]}", "passes the image's end"},
      {"a list count past the image", leafHead + ", {\"id\": \"list\", \"items\": [{\"u32\": 1000}]}", "passes the image's end"},
      {"a child outside the image",
       PartitionNodeRecord("tree", "BranchNode", 1, 1.0f, "{\"u32\": 65536}, {\"u32\": 0}"), "passes the image's end"},
      {"a child of an unknown class",
       PartitionNodeRecord("tree", "BranchNode", 1, 1.0f, PartitionRef("odd") + ", {\"u32\": 0}") +
           ", {\"id\": \"odd\", \"items\": [{\"hash\": \"NoSuchNode\"}]}", "unknown class hash"},
      {"a child that is not a node",
       PartitionNodeRecord("tree", "BranchNode", 1, 1.0f, PartitionRef("odd") + ", {\"u32\": 0}") +
           ", {\"id\": \"odd\", \"items\": [{\"hash\": \"PartitionTestForeign\"}]}", "not a partition node"},
      {"a branch cut short", "{\"id\": \"tree\", \"items\": [{\"hash\": \"BranchNode\"}, {\"u32\": 0}]}", "passes the image's end"},
  };
  for (const PartitionDamageCase& c : cases) {
    const PartitionWalk walk = PartitionWalkImage(c.records);
    EXPECT_FALSE(walk.ok) << c.what;
    // Matching the reason shows that the walk stopped at the intended damage and not at some other
    // flaw in the description.
    EXPECT_NE(walk.error.find(c.reason), std::string::npos) << c.what << ": " << walk.error;
  }
  SerialTypeRegistry::Unregister("PartitionTestForeign");
}

TEST_F(PartitionTree, AChainDeeperThanTheBoundIsRefusedAndOneWithinItIsNot) {
  // Each branch's first child is the next branch: depth = number of branches.
  auto chain = [](int depth) {
    std::string records;
    for (int i = 0; i < depth; ++i) {
      // The first branch must be called "tree", the id that the image's head word refers to. A
      // depth of 3 gives tree, b1, b2, and b2 ends the chain with offset 0.
      const std::string id = i == 0 ? "tree" : "b" + std::to_string(i);
      const std::string next = i + 1 < depth ? "b" + std::to_string(i + 1) : "";
      records += (i ? ", " : "") + PartitionNodeRecord(id, "BranchNode", 1, 0.0f,
                                                      PartitionRef(next) + ", {\"u32\": 0}");
    }
    return records;
  };
  // The bound is passed explicitly, so these two depths sit on either side of it whatever the
  // default is: 256 branches pass, 257 do not.
  EXPECT_TRUE(PartitionWalkImage(chain(256), 256).ok);
  const PartitionWalk deep = PartitionWalkImage(chain(257), 256);
  EXPECT_FALSE(deep.ok);
  EXPECT_NE(deep.error.find("deeper"), std::string::npos) << deep.error;
}

}  // namespace
