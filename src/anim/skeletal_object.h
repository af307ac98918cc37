#pragma once

// The base of every game object that carries a posed skeleton. Code that only knows a game
// object reaches its skeleton instance and its joints' global matrices through these
// operations. The object layer cannot see the skeleton instance, so the base lives here.

#include <cstdint>

#include "anim/skeleton.h"
#include "object/scene/game_object.h"

class CSkeletalObject : public CGameObject {
 public:
  CSkeletalObject() = default;
  ~CSkeletalObject() override = default;

  // The posed skeleton instance; null for an object without one.
  virtual Kesta::Character::SkeletonInstance* GetSkeleton() = 0;

  // The joints of the mask (all for null) join the skeleton's level-of-detail mask; the global
  // matrices (16 floats a joint, row-major), or null without a skeleton.
  virtual const float* GetJointMatrices(const Kesta::Character::JointSet* mask) {
    Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
    return skeleton != nullptr ? skeleton->AddToLodMask(mask) : nullptr;
  }
  // One joint's global matrix; null without a skeleton or for an index outside the skeleton
  // (the matrices end there).
  virtual const float* GetJointMatrix(int32_t joint) {
    Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
    if (skeleton == nullptr || joint < 0) return nullptr;
    return skeleton->MatrixOf(static_cast<uint32_t>(joint));
  }
  // The same matrix: every class answers the same instance through both.
  virtual const float* GetJointMatrixAlt(int32_t joint) { return GetJointMatrix(joint); }
  // Skinned characters and soldiers answer their fade.
  virtual float GetFadeValue() { return 1.0f; }
  // The avatar body's and soldier's near-fade factor; 1.0 elsewhere.
  virtual float GetAuxValue() { return 1.0f; }

  // The joint's global matrix by its name hash; null when the skeleton lacks it (the
  // level-of-detail mask is then unchanged).
  const float* GetJointMatrixByHash(uint32_t hash) {
    Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
    if (skeleton == nullptr) return nullptr;
    const int32_t joint = skeleton->FindJointByHash(hash);
    return joint < 0 ? nullptr : GetJointMatrix(joint);
  }
  // As by hash, with the name's hash; no other names are tried.
  const float* GetJointMatrixByName(const char* name) {
    Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
    if (skeleton == nullptr || name == nullptr) return nullptr;
    const int32_t joint = skeleton->FindJointByName(name);
    return joint < 0 ? nullptr : GetJointMatrix(joint);
  }
};
