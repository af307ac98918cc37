#pragma once

// What the hit zones read of a character's skeleton: joint look-up by name hash and each
// joint's current global matrix (4x4 floats, row vectors, in the animation convention). An
// interface, so that tests can pose a skeleton of their own.

#include <cstdint>

namespace Kesta {
namespace Character {
class SkeletonInstance;
}
}  // namespace Kesta

class HitZoneJoints {
 public:
  virtual ~HitZoneJoints() = default;
  // The joint's index, -1 when the skeleton lacks it.
  virtual int32_t FindJoint(uint32_t nameHash) const = 0;
  // The joint's 16 floats; null for an index it does not hold or before it has matrices.
  virtual const float* JointMatrix(int32_t joint) const = 0;
};

// The joints of a character's skeleton instance; the instance must outlive the adapter.
class SkeletonInstanceJoints final : public HitZoneJoints {
 public:
  explicit SkeletonInstanceJoints(const Kesta::Character::SkeletonInstance& skeleton)
      : skeleton_(skeleton) {}
  int32_t FindJoint(uint32_t nameHash) const override;
  const float* JointMatrix(int32_t joint) const override;

 private:
  const Kesta::Character::SkeletonInstance& skeleton_;
};
