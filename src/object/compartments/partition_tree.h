#pragma once

// The spatial partition tree a compartment's static geometry carries: oriented boxes, every
// branch with two children, every leaf a list of groups of 20-byte records. The nodes are
// polymorphic records of the compartment's component file; each object views its node's
// bytes and holds the resolved children. The server keeps the tree for the level's lifetime
// and reads nothing from it.

#include <cstdint>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/image/serial_record.h"

constexpr uint32_t kPartitionNodeBytes = 72;
constexpr uint32_t kBranchNodeBytes = 80;
constexpr uint32_t kLeafNodeBytes = 80;
constexpr uint32_t kLeafRecordBytes = 20;

// The stored 72 bytes after the type word.
struct PartitionBox {
  uint32_t kind = 0;
  uint32_t flags = 0;
  float halfExtents[3] = {};
  float axes[3][3] = {};
  float centre[3] = {};
};

class PartitionNode : public SerialRecord {
 public:
  PartitionNode() = default;
  PartitionNode(const ImageView& image, uint32_t offset);

  uint32_t StoredSize() const override { return kPartitionNodeBytes; }
  bool Relocate(RelocContext&) override { return true; }
  virtual const char* Name() const { return "PartitionNode"; }
  PartitionNode* Self() { return this; }

  const PartitionBox& box() const { return box_; }
  uint32_t offset() const { return offset_; }

 protected:
  ImageView image_;
  uint32_t offset_ = 0;

 private:
  PartitionBox box_;
};

class BranchNode final : public PartitionNode {
 public:
  BranchNode() = default;
  BranchNode(const ImageView& image, uint32_t offset);

  uint32_t StoredSize() const override { return kBranchNodeBytes; }
  // The first child, then the second, each a partition node of any kind (or null).
  bool Relocate(RelocContext& context) override;
  const char* Name() const override { return "BranchNode"; }

  PartitionNode* first() const { return children_[0]; }
  PartitionNode* second() const { return children_[1]; }

 private:
  uint32_t stored_[2] = {};
  PartitionNode* children_[2] = {};
};

// One group of a leaf: its records' place in the image.
struct LeafGroup {
  uint32_t offset = 0;  // of the group's count word
  uint32_t count = 0;
  ImageView records;    // count * 20 bytes
};

class LeafNode final : public PartitionNode {
 public:
  LeafNode() = default;
  LeafNode(const ImageView& image, uint32_t offset);

  uint32_t StoredSize() const override { return kLeafNodeBytes; }
  // The group list, then each group in list order.
  bool Relocate(RelocContext& context) override;
  const char* Name() const override { return "LeafNode"; }

  const std::vector<LeafGroup>& groups() const { return groups_; }

 private:
  uint32_t listOffset_ = 0;
  std::vector<LeafGroup> groups_;
};

// Registers the three node types with the serial type registry, under the names their
// prototypes give. Idempotent.
void PartitionNodes_Register();
// True once all three are registered (start-up check).
bool PartitionNodes_Registered();
