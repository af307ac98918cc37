#include "anim/level_anim.h"

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/skeleton.h"
#include "engine/resource_table.h"

bool AnimRelocation_Apply() {
  ResourceRecord record;
  record.key = kLevelAnimationTableKey;
  if (!ResourceTable::Find(record) || record.data == nullptr) return true;
  return Kesta::Character::RelocateLevelAnimationTable(record.data, record.size);
}

void AnimPlayback_LevelEnd() {
  if (AnimSystem* system = AnimSystem_Get()) system->ShutdownTransitions();
}

void AnimData_LevelEnd() {
  if (AnimSystem* system = AnimSystem_Get()) system->ClearAnimations();
  Kesta::Character::ClearAnimObjectRegistry();
  Kesta::Character::ClearSkeletonRegistry();
  Kesta::Character::ResetLevelAnimationTable();
}

void AnimBanks_LevelEnd() { Kesta::Character::ClearAnimationRegistries(); }

void AnimTracks_LevelEnd() {}
void AnimTracks_Reset() {}

void AnimFrame_Begin() { Kesta::Character::ClearJointMaskInForce(); }
