/*
 * Answers joint look-ups and matrix requests straight from the skeleton instance, turning a
 * negative index into null.
 */
#include "physics/hit_zone_joints.h"

#include "anim/skeleton.h"

int32_t SkeletonInstanceJoints::FindJoint(uint32_t nameHash) const {
  return skeleton_.FindJointByHash(nameHash);
}

const float* SkeletonInstanceJoints::JointMatrix(int32_t joint) const {
  if (joint < 0) return nullptr;
  return skeleton_.MatrixOf(static_cast<uint32_t>(joint));
}
