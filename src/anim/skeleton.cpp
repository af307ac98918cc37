/*
 * Reads a character skeleton from its stored block, poses it, and limits that work to chosen
 * joints. Relocate checks the block once, so later steps can walk the joints in a single pass with
 * parents first. SetSkeleton gives an instance its matrices and fills them with the bind pose;
 * ComputePose and ComputeBindPose then rewrite the joints of an explicit mask, else of the
 * level-of-detail mask, else all. Joint sets are 64-bit maps with a cached range that their edits
 * must keep in step. The scratch pose, the mask in force and the global masks are shared
 * program-wide, with no locking here.
 */
#include "anim/skeleton.h"

#include <algorithm>
#include <cstring>

#include "engine/image/reloc_context.h"
#include "engine/math/matrix4.h"
#include "engine/name_hash.h"
#include "system/block_cache.h"
#include "system/pool_table.h"

namespace Kesta {
namespace Character {

namespace {

// GetBounds sees only joint origins, not the surface around them, so it grows the box by this much
// on every side.
constexpr float kSkeletonBoundsMargin = 0.1f;

// Borrowed, not owned: whoever sets it must clear or replace it before the mask goes away. Posing
// does not consult it; EffectiveSet looks only at the explicit and level-of-detail masks.
const JointMask* g_jointMaskInForce = nullptr;

// Five masks are named by the soldier's layers, a sixth by the locomotion tuning.
constexpr uint32_t kGlobalJointMasks = 6;

// Built on first use, so it does not depend on the order in which other globals are constructed.
// The pointers GlobalJointMask hands out stay valid for the rest of the run.
std::array<JointMask, kGlobalJointMasks>& GlobalMasks() {
  static std::array<JointMask, kGlobalJointMasks> masks;
  return masks;
}

bool SkeletonIsAttachmentHash(uint32_t hash) {
  static const uint32_t kAttachments[4] = {Crc32String("JO_gun"), Crc32String("JO_prop"),
                                           Crc32String("JO_object_L"), Crc32String("JO_object_R")};
  return std::find(std::begin(kAttachments), std::end(kAttachments), hash) != std::end(kAttachments);
}

// Row-vector rotation of a quaternion, row r scaled by scale[r], translation in row 3.
void SkeletonLocalMatrix(const JointPose& pose, float* m) {
  const float x = pose.rotation[0], y = pose.rotation[1], z = pose.rotation[2], w = pose.rotation[3];
  // A quarter turn about z has z = w = 0.7071, so row 0 becomes (0, 1, 0): the x axis goes to y.
  // With scale (2, 1, 1) that row is (0, 2, 0), which means the scale acts before the rotation.
  const float rows[3][3] = {
      {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)},
      {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)},
      {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)},
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[4 * r + c] = rows[r][c] * pose.scale[r];
    m[4 * r + 3] = 0.0f;
  }
  m[12] = pose.translation[0];
  m[13] = pose.translation[1];
  m[14] = pose.translation[2];
  m[15] = 1.0f;
}

bool SkeletonInSet(const JointSet* set, uint32_t joint) {
  return set == nullptr || set->Contains(static_cast<int32_t>(joint));
}

}  // namespace

// On any failure the result is null and *error holds the reason; the partly filled skeleton is
// dropped, so a caller never gets one with unchecked joints.
std::unique_ptr<Skeleton> Skeleton::Relocate(const ImageView& block, std::string* error) {
  RegisterCharacterTypes();
  auto fail = [&](const std::string& reason) {
    *error = reason;
    return nullptr;
  };
  const auto count = block.Get<uint16_t>(8);
  if (!count) return fail("the skeleton block is shorter than its header");
  const uint32_t n = *count;
  if (n == 0 || n > kMaxSkeletonJoints) {
    return fail("a skeleton of " + std::to_string(n) + " joints (1 to 64 are allowed)");
  }
  const uint64_t start = 16 + uint64_t{kSkeletonJointBytes} * (n - 1);
  // The second test covers the table of record offsets, 4 bytes a joint from byte 12: two joints
  // need 20 bytes. It is what lets the loop below read the table without testing each Get.
  if (!block.Contains(0, start) || !block.Contains(0, 12 + 4ull * n)) {
    return fail("the skeleton block is shorter than its " + std::to_string(n) + " joints");
  }
  RelocContext context(block, static_cast<uint32_t>(start));
  context.LimitDepth(kImageMaxDepth);
  auto skeleton = std::make_unique<Skeleton>();
  skeleton->joints_.resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t stored = *block.Get<uint32_t>(12 + 4ull * j);
    const Resolved record = context.ResolveSized(stored, kSkeletonJointBytes);
    if (!record.ok) return fail(context.error());
    if (record.offset == 0) return fail("joint " + std::to_string(j) + " has no record");
    // Every joint needs a record of its own; two table entries naming the same one are refused
    // here.
    if (!record.fresh) return fail("joint " + std::to_string(j) + "'s record lies inside the part already walked");
    Joint& joint = skeleton->joints_[j];
    const ImageView at = *block.Sub(record.offset, kSkeletonJointBytes);
    for (int i = 0; i < 16; ++i) joint.inverseBind[i] = *at.Get<float>(4ull * i);
    uint8_t name[8];
    std::memcpy(name, at.bytes + 64, 8);
    if (!ResolveTextField(context, name, &joint.name)) return fail(context.error());
    joint.hash = *at.Get<uint32_t>(72);
    joint.parent = *at.Get<int32_t>(76);
    // Parents must come earlier because MatricesFromPose goes through the joints once and reads
    // the parent's finished matrix. Joint 0 can therefore only have -1, while joint 3 may name -1,
    // 0, 1 or 2.
    if (joint.parent < -1 || joint.parent >= static_cast<int32_t>(j)) {
      return fail("joint " + std::to_string(j) + " names parent " + std::to_string(joint.parent) +
                  ", which does not come before it");
    }
    // Null alone is no error, since a joint may lack a bind channel; only the context's failed
    // state tells a bad reference from an absent one.
    joint.rotation = ResolveTyped<Channel>(context, *at.Get<uint32_t>(80), "bind rotation");
    if (context.failed()) return fail(context.error());
    joint.translation = ResolveTyped<Channel>(context, *at.Get<uint32_t>(84), "bind translation");
    if (context.failed()) return fail(context.error());
    // SampleBindPose evaluates these channels straight into the pose's rotation and translation
    // without looking at their kind, so the family and the presence of a first key have to be
    // settled here.
    if (joint.rotation != nullptr &&
        (joint.rotation->GetFamily() != Channel::Family::kF4 || !joint.rotation->CoversKeys(1, false))) {
      return fail("joint " + std::to_string(j) + "'s bind rotation is not a quaternion channel with a key");
    }
    if (joint.translation != nullptr &&
        (joint.translation->GetFamily() != Channel::Family::kF3 || !joint.translation->CoversKeys(1, false))) {
      return fail("joint " + std::to_string(j) + "'s bind translation is not a three-vector channel with a key");
    }
  }
  skeleton->objects_ = context.TakeObjects();
  return skeleton;
}

// A linear search in which the first match wins. The -1 for an unknown hash can go straight to
// JointSet::Add or Remove, which refuse it.
int32_t Skeleton::FindJoint(uint32_t hash) const {
  for (uint32_t j = 0; j < joints_.size(); ++j) {
    if (joints_[j].hash == hash) return static_cast<int32_t>(j);
  }
  return -1;
}

void SampleBindPose(const Skeleton& skeleton, JointPose* pose, const JointSet* mask) {
  const KeyPosition first{};
  const uint32_t n = std::min(skeleton.JointCount(), kPoseJoints);
  for (uint32_t j = 0; j < n; ++j) {
    if (!SkeletonInSet(mask, j)) continue;
    const Skeleton::Joint& joint = skeleton.GetJoint(j);
    JointPose& record = pose[j];
    // Resetting first gives a joint without channels the default pose instead of what the buffer
    // held before. Entries outside the mask are not touched and keep their old contents.
    record = JointPose{};
    if (joint.rotation != nullptr) joint.rotation->Evaluate(first, record.rotation);
    if (joint.translation != nullptr) joint.translation->Evaluate(first, record.translation);
  }
}

void ComputeSkinningMatrices(const Skeleton& skeleton, const float* globals, float* out, const JointSet* mask) {
  for (uint32_t j = 0; j < skeleton.JointCount(); ++j) {
    if (!SkeletonInSet(mask, j)) continue;
    RQ::Matrix4 inverseBind;
    RQ::Matrix4 global;
    RQ::Matrix4 product;
    inverseBind.Set(skeleton.GetJoint(j).inverseBind);
    global.Set(globals + 16 * j);
    // Vectors are rows, so the inverse bind on the left acts first: a vertex goes into the joint's
    // space and then out through its current global matrix.
    RQ::Matrix4::Product(inverseBind, global, product);
    std::memcpy(out + 16 * j, product.m, sizeof product.m);
  }
}

void JointSet::Init(const Skeleton* bound) {
  Clear();
  skeleton = bound;
}

// Without a skeleton the set spans all 64 possible joints.
int32_t JointSet::SpanCount() const {
  if (skeleton == nullptr) return static_cast<int32_t>(kMaxSkeletonJoints);
  return static_cast<int32_t>(std::min(skeleton->JointCount(), kMaxSkeletonJoints));
}

bool JointSet::Add(int32_t joint) {
  if (joint < 0 || joint >= static_cast<int32_t>(kMaxSkeletonJoints)) return false;
  const bool wasEmpty = IsEmpty();
  // Joint 37 is bit 5 of word 1 (37 >> 5 = 1, 37 & 31 = 5).
  words[joint >> 5] |= 1u << (joint & 31);
  // The cached range runs from first up to but not including end. An empty set's range says
  // nothing about joints, so the first joint replaces it instead of being merged.
  if (wasEmpty) {
    first = joint;
    end = joint + 1;
  } else {
    first = std::min(first, joint);
    if (joint >= end) end = joint + 1;
  }
  return true;
}

bool JointSet::Remove(int32_t joint) {
  if (joint < 0 || joint >= static_cast<int32_t>(kMaxSkeletonJoints)) return false;
  words[joint >> 5] &= ~(1u << (joint & 31));
  // Only losing an edge joint can shrink the range. Taking 37 out of {3, 10, 37} rescans 3 to 37
  // and leaves first 3, end 11; taking out 10 changes neither. True means the index was valid, not
  // that the joint was in the set.
  if (joint == first || joint == end - 1) Recompute(first, end - 1);
  return true;
}

// Bounds are inclusive, and the caller must pass a range that covers every joint still set, as
// bits outside it are not seen. An empty or reversed range gives first = end = 0.
void JointSet::Recompute(int32_t lo, int32_t hi) {
  lo = std::max(lo, 0);
  hi = std::min(hi, static_cast<int32_t>(kMaxSkeletonJoints) - 1);
  int32_t top = hi;
  while (top >= lo && !Contains(top)) --top;
  if (top < lo) {
    first = end = 0;
    return;
  }
  end = top + 1;
  // Needs no upper limit: top is known to be in the set, so the walk stops there at the latest.
  int32_t bottom = lo;
  while (!Contains(bottom)) ++bottom;
  first = bottom;
}

bool JointSet::AddJointByHash(uint32_t hash) {
  return skeleton != nullptr && Add(skeleton->FindJoint(hash));
}
bool JointSet::AddJointByName(const char* name) {
  return name != nullptr && *name != '\0' && AddJointByHash(Crc32String(name));
}
bool JointSet::RemoveJointByHash(uint32_t hash) {
  return skeleton != nullptr && Remove(skeleton->FindJoint(hash));
}
bool JointSet::RemoveJointByName(const char* name) {
  return name != nullptr && *name != '\0' && RemoveJointByHash(Crc32String(name));
}

void JointSet::SetComplement(const JointSet& other) {
  // Settled before SpanCount is asked, because the joint count decides which bits are cleared. The
  // complement of an empty set on a 40-joint skeleton keeps word 0 full and only the low 8 bits of
  // word 1.
  skeleton = other.skeleton != nullptr ? other.skeleton : skeleton;
  words[0] = ~other.words[0];
  words[1] = ~other.words[1];
  // Bits past the skeleton's joints belong to no joint.
  const int32_t count = SpanCount();
  for (int32_t j = count; j < static_cast<int32_t>(kMaxSkeletonJoints); ++j) words[j >> 5] &= ~(1u << (j & 31));
  Recompute(0, count - 1);
}

void JointSet::Intersect(const JointSet& other) {
  words[0] &= other.words[0];
  words[1] &= other.words[1];
  if (IsEmpty() || other.IsEmpty()) {
    Clear();
    return;
  }
  // Common joints can only lie where both ranges overlap: 3 to 20 and 10 to 40 leave 10 to 20 to
  // scan. Ranges that do not meet give a reversed range, which Recompute turns into an empty one.
  Recompute(std::max(first, other.first), std::min(end, other.end) - 1);
}

void JointSet::Union(const JointSet& other) {
  if (other.IsEmpty()) return;
  // Read before the words change. Merging an empty set's range would pull first down to 0 although
  // joint 0 is not a member.
  const bool wasEmpty = IsEmpty();
  words[0] |= other.words[0];
  words[1] |= other.words[1];
  first = wasEmpty ? other.first : std::min(first, other.first);
  end = wasEmpty ? other.end : std::max(end, other.end);
}

void JointMask::Init(const SkeletonInstance& instance, uint32_t priority, uint8_t keepWeight) {
  skeleton_ = instance.GetSkeleton();
  joints_.Init(skeleton_);
  priority_ = priority;
  keepWeight_ = keepWeight;
}

SkeletonInstance::~SkeletonInstance() { ReleaseMatrices(); }

void SkeletonInstance::ReleaseMatrices() {
  // Back to the cache it came from, or to its pool.
  BlockCache::Free(matrices_);
  matrices_ = nullptr;
}

// Setting the same skeleton again keeps the current matrices and mask. Any other call, null
// included, drops both, as the mask's joint indices belong to the old skeleton. If the allocation
// fails, jointCount_ is set but matrices_ stays null, so the posing methods test the matrices as
// well.
void SkeletonInstance::SetSkeleton(const Skeleton* skeleton) {
  if (skeleton == skeleton_ && skeleton != nullptr) return;
  ReleaseMatrices();
  lodMask_ = nullptr;
  skeleton_ = skeleton;
  jointCount_ = 0;
  if (skeleton == nullptr) return;
  jointCount_ = skeleton->JointCount();
  const uint64_t bytes = uint64_t{jointCount_} * sizeof(JointMatrix);
  if (bytes == 0 || bytes > static_cast<uint64_t>(INT32_MAX)) return;
  matrices_ = static_cast<JointMatrix*>(BlockCache::Alloc(kGlobalMatricesBlockCache, kPoolAnim, "GlobalMatrices",
                                                          static_cast<int32_t>(bytes), 0, 64, 0));
  if (matrices_ == nullptr) return;
  // Joints past the pose buffer get no pose: they stay zero.
  std::memset(static_cast<void*>(matrices_), 0, static_cast<size_t>(bytes));
  SampleBindPose(*skeleton, ScratchPose(), nullptr);
  MatricesFromPose(ScratchPose(), nullptr);
}

int32_t SkeletonInstance::FindJointByHash(uint32_t hash) const {
  return skeleton_ != nullptr ? skeleton_->FindJoint(hash) : -1;
}

int32_t SkeletonInstance::FindJointByName(const char* name) const {
  if (name == nullptr || *name == '\0') return -1;
  return FindJointByHash(Crc32String(name));
}

const float* SkeletonInstance::GetJointMatrixByHash(uint32_t hash) const {
  const int32_t joint = FindJointByHash(hash);
  return joint < 0 ? nullptr : MatrixOf(static_cast<uint32_t>(joint));
}

// Tries the exact name, then the attachment joint standing in for a hand, then the character root.
// A result may thus belong to another joint than the one asked for; null means that even the root
// is missing or there are no matrices.
const float* SkeletonInstance::GetJointMatrixByName(const char* name) const {
  if (matrices_ == nullptr || name == nullptr) return nullptr;
  if (const float* found = GetJointMatrixByHash(Crc32String(name))) return found;
  const char* fallback = name;
  if (std::strcmp(name, "lt_hand") == 0) fallback = "JO_object_L";
  if (std::strcmp(name, "rt_hand") == 0) fallback = "JO_object_R";
  if (const float* found = GetJointMatrixByHash(Crc32String(fallback))) return found;
  return GetJointMatrixByHash(Crc32String("character_root"));
}

bool SkeletonInstance::IsAttachmentJoint(int32_t index) const {
  if (skeleton_ == nullptr || index < 0 || static_cast<uint32_t>(index) >= skeleton_->JointCount()) return false;
  return SkeletonIsAttachmentHash(skeleton_->GetJoint(static_cast<uint32_t>(index)).hash);
}

bool SkeletonInstance::GetBounds(float* min, float* max) const {
  if (matrices_ == nullptr) return false;
  // Joint 0 seeds the box whatever the mask says, so the result is never an inverted box; without
  // a mask the loop can then start at 1.
  for (int c = 0; c < 3; ++c) min[c] = max[c] = matrices_[0].m[12 + c];
  const JointSet* lod = lodMask_ != nullptr ? &lodMask_->Joints() : nullptr;
  for (uint32_t j = lod != nullptr ? 0 : 1; j < jointCount_; ++j) {
    // Joints outside the level-of-detail mask may hold matrices from an earlier pose, and held
    // objects would swell the box, so both are left out.
    if (!SkeletonInSet(lod, j) || IsAttachmentJoint(static_cast<int32_t>(j))) continue;
    for (int c = 0; c < 3; ++c) {
      min[c] = std::min(min[c], matrices_[j].m[12 + c]);
      max[c] = std::max(max[c], matrices_[j].m[12 + c]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    min[c] -= kSkeletonBoundsMargin;
    max[c] += kSkeletonBoundsMargin;
  }
  return true;
}

// Null asks for all joints, whereas in MergeLodMask null adds none. Without a mask there is
// nothing to widen. The matrices come back as they stand: newly added joints are refreshed only by
// the next pose computed.
const float* SkeletonInstance::AddToLodMask(const JointSet* joints) {
  if (lodMask_ != nullptr) {
    if (joints != nullptr) {
      lodMask_->Joints().Union(*joints);
    } else {
      for (uint32_t j = 0; j < jointCount_; ++j) lodMask_->Joints().Add(static_cast<int32_t>(j));
    }
  }
  return GlobalMatrices();
}

const float* SkeletonInstance::MergeLodMask(const JointSet* joints) {
  if (lodMask_ != nullptr && joints != nullptr) lodMask_->Joints().Union(*joints);
  return GlobalMatrices();
}

// An explicit mask replaces the level-of-detail mask rather than being combined with it; null
// means all joints.
const JointSet* SkeletonInstance::EffectiveSet(const JointMask* mask) const {
  if (mask != nullptr) return &mask->Joints();
  if (lodMask_ != nullptr) return &lodMask_->Joints();
  return nullptr;
}

// Overwrites the shared scratch pose and, unlike ComputePose, does not apply the instance's scale.
void SkeletonInstance::ComputeBindPose(const JointMask* mask) {
  if (skeleton_ == nullptr || matrices_ == nullptr) return;
  const JointSet* set = EffectiveSet(mask);
  SampleBindPose(*skeleton_, ScratchPose(), set);
  MatricesFromPose(ScratchPose(), set);
}

void SkeletonInstance::ComputePose(JointPose* pose, const JointMask* mask) {
  if (skeleton_ == nullptr || matrices_ == nullptr || pose == nullptr) return;
  // The character's size acts through the root joint's scale.
  for (int c = 0; c < 3; ++c) pose[0].scale[c] *= scale;
  MatricesFromPose(pose, EffectiveSet(mask));
}

void SkeletonInstance::MatricesFromPose(const JointPose* pose, const JointSet* set) {
  const uint32_t n = std::min(jointCount_, kPoseJoints);
  for (uint32_t j = 0; j < n; ++j) {
    if (!SkeletonInSet(set, j)) continue;
    float* global = matrices_[j].m;
    // Only the root's scale is used; its rotation and translation are ignored, which keeps all
    // matrices relative to the character's root.
    if (j == 0) {
      std::memset(global, 0, sizeof matrices_[j].m);
      global[0] = pose[0].scale[0];
      global[5] = pose[0].scale[1];
      global[10] = pose[0].scale[2];
      global[15] = 1.0f;
      continue;
    }
    RQ::Matrix4 local;
    SkeletonLocalMatrix(pose[j], local.m);
    const int32_t parent = skeleton_->GetJoint(j).parent;
    if (parent >= 0) {
      RQ::Matrix4 parentGlobal;
      // A parent outside the set was not recomputed in this pass, so its last matrix is used. A
      // set should hold its joints' ancestors too if they are to follow the new pose.
      parentGlobal.Set(matrices_[static_cast<uint32_t>(parent)].m);
      RQ::Matrix4 product;
      RQ::Matrix4::Product(local, parentGlobal, product);
      std::memcpy(global, product.m, sizeof product.m);
    } else {
      std::memcpy(global, local.m, sizeof local.m);
    }
  }
}

void SetJointMaskInForce(const JointMask* mask) { g_jointMaskInForce = mask; }
const JointMask* GetJointMaskInForce() { return g_jointMaskInForce; }
void ClearJointMaskInForce() { g_jointMaskInForce = nullptr; }

uint32_t GlobalJointMaskCount() { return kGlobalJointMasks; }

JointMask* GlobalJointMask(uint32_t index) { return index < kGlobalJointMasks ? &GlobalMasks()[index] : nullptr; }

// One buffer for the whole program, which SetSkeleton and ComputeBindPose overwrite. A pose built
// here must be used up before either is called, on any instance.
JointPose* ScratchPose() {
  alignas(16) static JointPose pose[kPoseJoints];
  return pose;
}

}  // namespace Character
}  // namespace Kesta
