/*
 * Builds objects from the partition nodes stored in a compartment image. The serial registry holds
 * one factory per node kind; Create runs a constructor that copies the node's fixed fields, and
 * Relocate later turns the stored offsets into child pointers or group views. A node's children
 * and groups are therefore empty until its Relocate has succeeded, and a false return means the
 * image was refused.
 */
#include "object/compartments/partition_tree.h"

#include <memory>
#include <string>

#include "engine/image/reloc_context.h"
#include "engine/string_hash.h"

namespace {

// The box follows the 4-byte type word. Its two words and 15 floats take 68 bytes, so the node's
// own data starts at 4 + 68 = 72.
constexpr uint32_t kPartitionBoxAt = 4;
constexpr uint32_t kPartitionChildrenAt = 72;

template <typename Node>
class PartitionNodeType final : public SerialType {
 public:
  std::unique_ptr<SerialRecord> Create(const ImageView& image, uint32_t offset) const override {
    return std::make_unique<Node>(image, offset);
  }
};

// These objects need static lifetime because the registry is given their addresses, and
// PartitionNodes_Registered compares against the same addresses.
const PartitionNodeType<PartitionNode> kPartitionNodeType;
const PartitionNodeType<BranchNode> kBranchNodeType;
const PartitionNodeType<LeafNode> kLeafNodeType;

// A zeroed prototype names its type, as the stored hash word expects.
template <typename Node>
void PartitionNodeRegister(const SerialType& type) {
  const Node prototype;
  SerialTypeRegistry::Register(prototype.Name(), &type);
}

template <typename Node>
bool PartitionNodeIsRegistered(const SerialType& type) {
  const Node prototype;
  return SerialTypeRegistry::Find(HashString(prototype.Name())) == &type;
}

}  // namespace

PartitionNode::PartitionNode(const ImageView& image, uint32_t offset) : image_(image), offset_(offset) {
  // A node that does not fit is refused by the walk from its size; until then it reads as zero.
  image.Read(uint64_t{offset} + kPartitionBoxAt, &box_);
}

BranchNode::BranchNode(const ImageView& image, uint32_t offset) : PartitionNode(image, offset) {
  // The offset is widened before the addition so that it cannot wrap: 0xFFFFFFF0 + 72 in 32 bits
  // would give 0x38, a place near the image's start.
  image.Read(uint64_t{offset} + kPartitionChildrenAt, &stored_);
}

bool BranchNode::Relocate(RelocContext& context) {
  for (int i = 0; i < 2; ++i) {
    bool ok = false;
    // The flag tells a failed resolve from a null child: null with ok set is accepted and leaves
    // the child pointer null.
    SerialRecord* child = context.ResolvePolymorphic(stored_[i], &ok);
    if (!ok) return false;
    if (child == nullptr) continue;
    // The resolver returns the general record type, so the cast checks that the child really is a
    // partition node before it is stored.
    children_[i] = dynamic_cast<PartitionNode*>(child);
    if (children_[i] == nullptr) {
      return context.Fail("a branch node's child at " + std::to_string(stored_[i]) +
                          " is not a partition node");
    }
  }
  return true;
}

LeafNode::LeafNode(const ImageView& image, uint32_t offset) : PartitionNode(image, offset) {
  image.Read(uint64_t{offset} + kPartitionChildrenAt, &listOffset_);
}

bool LeafNode::Relocate(RelocContext& context) {
  // A zero offset is a leaf without a list, which is valid and leaves groups_ empty.
  if (listOffset_ == 0) return true;
  const ImageView& image = context.image();
  const auto listCount = image.Get<int32_t>(listOffset_);
  if (!listCount || *listCount < 0) {
    return context.Fail("a leaf's group list at " + std::to_string(listOffset_) + " has no valid count");
  }
  // A count word is followed by one 4-byte offset per group, so 3 groups take 16 bytes. The sum is
  // done in 64 bits: a count of 2^30 gives 4294967300, which is refused here, where a 32-bit sum
  // would wrap to 4.
  const uint64_t listBytes = 4 + 4 * uint64_t(*listCount);
  if (listBytes > UINT32_MAX) return context.Fail("a leaf's group list passes the image's end");
  // This must pass before the loop, which dereferences its offset reads without testing them.
  if (!context.ResolveSized(listOffset_, static_cast<uint32_t>(listBytes)).ok) return false;
  groups_.clear();
  groups_.reserve(static_cast<size_t>(*listCount));
  for (int32_t i = 0; i < *listCount; ++i) {
    const uint32_t groupOffset = *image.Get<uint32_t>(uint64_t{listOffset_} + 4 + 4 * uint64_t(i));
    // Null entries are skipped, so an index in groups_ can differ from the list's: offsets {A, 0,
    // B} give two groups.
    if (groupOffset == 0) continue;
    const auto count = image.Get<int32_t>(groupOffset);
    if (!count || *count < 0) {
      return context.Fail("a leaf group at " + std::to_string(groupOffset) + " has no valid count");
    }
    // Three records make 4 + 60 = 64 bytes; the view below skips the count word and covers the
    // remaining 60.
    const uint64_t groupBytes = 4 + kLeafRecordBytes * uint64_t(*count);
    if (groupBytes > UINT32_MAX) return context.Fail("a leaf group passes the image's end");
    if (!context.ResolveSized(groupOffset, static_cast<uint32_t>(groupBytes)).ok) return false;
    LeafGroup group;
    group.offset = groupOffset;
    group.count = static_cast<uint32_t>(*count);
    group.records = *image.Sub(uint64_t{groupOffset} + 4, groupBytes - 4);
    groups_.push_back(group);
  }
  return true;
}

void PartitionNodes_Register() {
  PartitionNodeRegister<PartitionNode>(kPartitionNodeType);
  PartitionNodeRegister<BranchNode>(kBranchNodeType);
  PartitionNodeRegister<LeafNode>(kLeafNodeType);
}

bool PartitionNodes_Registered() {
  return PartitionNodeIsRegistered<PartitionNode>(kPartitionNodeType) &&
         PartitionNodeIsRegistered<BranchNode>(kBranchNodeType) &&
         PartitionNodeIsRegistered<LeafNode>(kLeafNodeType);
}
