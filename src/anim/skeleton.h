#pragma once

// Skeletons (the shared joint hierarchy of a model, from a relocatable block), one character's
// use of a skeleton (global matrices, joint look-ups, bounds), joint sets and joint masks.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/channels.h"
#include "anim/character_object.h"
#include "engine/image/image_view.h"

namespace Kesta {
namespace Character {

constexpr uint32_t kMaxSkeletonJoints = 64;
constexpr uint32_t kSkeletonJointBytes = 96;

class Skeleton;

// At most 64 joints of one skeleton as two bit words, with the [first, end) range of its set
// bits (first == end: empty). Every set bit lies in the range, and first and end - 1 are set
// whenever the set is not empty. Names are looked up among the bound skeleton's joint hashes.
struct JointSet {
  uint32_t words[2] = {0, 0};
  int32_t first = 0;
  int32_t end = 0;
  const Skeleton* skeleton = nullptr;

  // Empty, bound to the skeleton (null: names find nothing, complements span 64 joints).
  void Init(const Skeleton* bound);
  void Clear() {
    words[0] = words[1] = 0;
    first = end = 0;
  }
  bool IsEmpty() const { return first == end; }
  // False for an index outside 0 to 63.
  bool Add(int32_t joint);
  bool Remove(int32_t joint);
  bool Contains(int32_t joint) const {
    return joint >= 0 && joint < static_cast<int32_t>(kMaxSkeletonJoints) &&
           (words[joint >> 5] & (1u << (joint & 31))) != 0;
  }
  // A name or hash the bound skeleton lacks changes nothing (false).
  bool AddJointByHash(uint32_t hash);
  bool AddJointByName(const char* name);
  bool RemoveJointByHash(uint32_t hash);
  bool RemoveJointByName(const char* name);
  void Assign(const JointSet& other) { *this = other; }
  // Every joint of the bound skeleton that the other lacks.
  void SetComplement(const JointSet& other);
  void Intersect(const JointSet& other);
  void Union(const JointSet& other);
  // The joint count the set spans: the bound skeleton's, or 64.
  int32_t SpanCount() const;

 private:
  // The range of the set bits within [lo, hi].
  void Recompute(int32_t lo, int32_t hi);
};

class Skeleton {
 public:
  struct Joint {
    float inverseBind[16];
    TextField name;
    uint32_t hash = 0;
    int32_t parent = -1;
    const Channel* rotation = nullptr;     // null: the identity
    const Channel* translation = nullptr;  // null: the origin
  };

  // Walks a skeleton block; null with the reason when it is damaged.
  static std::unique_ptr<Skeleton> Relocate(const ImageView& block, std::string* error);

  uint32_t JointCount() const { return static_cast<uint32_t>(joints_.size()); }
  const Joint& GetJoint(uint32_t i) const { return joints_[i]; }
  // The first joint with the hash, or -1.
  int32_t FindJoint(uint32_t hash) const;
  uint32_t referenceCount = 0;

 private:
  std::vector<Joint> joints_;
  std::vector<std::unique_ptr<SerialRecord>> objects_;
};

// The joints' default channels at the first key into a pose buffer (of kPoseJoints records).
void SampleBindPose(const Skeleton& skeleton, JointPose* pose, const JointSet* mask);
// Each joint's inverse bind matrix times its global matrix.
void ComputeSkinningMatrices(const Skeleton& skeleton, const float* globals, float* out, const JointSet* mask);

// One joint's global matrix. The matrices of an instance come 64-aligned from the ANIM pool,
// or from a block cache whose blocks keep the pool's 16.
struct JointMatrix {
  float m[16];
};

// The block cache that serves global matrices when its block size is a skeleton's n x 64 bytes.
constexpr int kGlobalMatricesBlockCache = 4;

class SkeletonInstance;

// A subset of a skeleton's joints for a layer. `priority` and `keepWeight` belong to the
// layers that use the mask.
class JointMask {
 public:
  void Init(const SkeletonInstance& instance, uint32_t priority, uint8_t keepWeight);
  bool IsInitialised() const { return skeleton_ != nullptr; }
  const Skeleton* GetSkeleton() const { return skeleton_; }
  JointSet& Joints() { return joints_; }
  const JointSet& Joints() const { return joints_; }
  uint32_t Priority() const { return priority_; }
  uint8_t KeepWeight() const { return keepWeight_; }

 private:
  const Skeleton* skeleton_ = nullptr;
  JointSet joints_;
  uint32_t priority_ = 0;
  uint8_t keepWeight_ = 0;
};

class SkeletonInstance {
 public:
  SkeletonInstance() = default;
  ~SkeletonInstance();
  SkeletonInstance(const SkeletonInstance&) = delete;
  SkeletonInstance& operator=(const SkeletonInstance&) = delete;

  // Binds a skeleton and computes its bind pose; the same skeleton again changes nothing. An
  // exhausted ANIM pool leaves the skeleton bound without matrices (GlobalMatrices null).
  void SetSkeleton(const Skeleton* skeleton);
  const Skeleton* GetSkeleton() const { return skeleton_; }
  uint32_t JointCount() const { return jointCount_; }

  int32_t FindJointByHash(uint32_t hash) const;
  int32_t FindJointByName(const char* name) const;
  // The joint's global matrix; null when absent or when there are no matrices.
  const float* GetJointMatrixByHash(uint32_t hash) const;
  // As by hash, falling back from "lt_hand"/"rt_hand" to the object joints, then to
  // "character_root".
  const float* GetJointMatrixByName(const char* name) const;
  const float* GlobalMatrices() const { return matrices_ != nullptr ? matrices_[0].m : nullptr; }
  const float* MatrixOf(uint32_t joint) const {
    return matrices_ != nullptr && joint < jointCount_ ? matrices_[joint].m : nullptr;
  }
  bool IsAttachmentJoint(int32_t index) const;
  // The box around the posed joints (attachments left out), widened by 0.1; false without
  // matrices.
  bool GetBounds(float* min, float* max) const;

  // The instance's own mask (empty until a layer fills it).
  JointMask& OwnMask() { return mask_; }
  void SetLodMask(JointMask* mask) { lodMask_ = mask; }
  JointMask* GetLodMask() const { return lodMask_; }
  // Adds the joints (all for null) to the level-of-detail mask when there is one.
  const float* AddToLodMask(const JointSet* joints);
  const float* MergeLodMask(const JointSet* joints);

  void ComputeBindPose(const JointMask* mask);
  void ComputePose(JointPose* pose, const JointMask* mask);
  float scale = 1.0f;

 private:
  const JointSet* EffectiveSet(const JointMask* mask) const;
  void MatricesFromPose(const JointPose* pose, const JointSet* set);
  void ReleaseMatrices();

  const Skeleton* skeleton_ = nullptr;
  JointMatrix* matrices_ = nullptr;  // jointCount_ records, or null
  uint32_t jointCount_ = 0;
  JointMask mask_;
  JointMask* lodMask_ = nullptr;
};

// The joint mask whose joints the task operations of this moment respect; null: every joint.
void SetJointMaskInForce(const JointMask* mask);
const JointMask* GetJointMaskInForce();
void ClearJointMaskInForce();

// Sets the mask in force for a scope and restores the one before it at the scope's end, so
// that a temporary mask never stays in force after it is gone.
class JointMaskInForceScope {
 public:
  explicit JointMaskInForceScope(const JointMask* mask) : previous_(GetJointMaskInForce()) {
    SetJointMaskInForce(mask);
  }
  ~JointMaskInForceScope() { SetJointMaskInForce(previous_); }
  JointMaskInForceScope(const JointMaskInForceScope&) = delete;
  JointMaskInForceScope& operator=(const JointMaskInForceScope&) = delete;

 private:
  const JointMask* previous_;
};

// The process-wide masks that the soldier's controller fills; callers ask for the count.
uint32_t GlobalJointMaskCount();
JointMask* GlobalJointMask(uint32_t index);

// The pose buffer shared by everything that computes matrices on the main thread.
JointPose* ScratchPose();

}  // namespace Character
}  // namespace Kesta
