/*
 * Passes a level's start, its teardown and the start of a frame on to the animation system and the
 * module's registries. The calls on the system are skipped when there is none, while the
 * registries are cleared regardless.
 */
#include "anim/level_anim.h"

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/anim_loading_hooks.h"
#include "anim/body_masks.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_masks.h"

bool AnimRelocation_Apply(const void* table, uint32_t size) {
  // Both results are taken before they are combined, so the table is relocated even when a bank
  // was refused; joining the calls with && would skip it.
  const bool banksSound = !AnimLoadingHooks_TakeBankRefusal();
  const bool tableSound = Kesta::Character::RelocateLevelAnimationTable(table, size);
  return banksSound && tableSound;
}

void AnimPlayback_LevelEnd() {
  if (AnimSystem* system = AnimSystem_Get()) system->ShutdownTransitions();
}

void AnimData_LevelEnd() {
  if (AnimSystem* system = AnimSystem_Get()) system->ClearAnimations();
  Kesta::Character::ClearAnimObjectRegistry();
  Kesta::Character::ClearSkeletonRegistry();
  // The soldiers' masks are keyed by skeleton blocks that go with the level.
  Kesta::Character::ClearSoldierMasks();
  Kesta::Character::ClearAvatarBodyMasks();
  Kesta::Character::ResetLevelAnimationTable();
}

void AnimBanks_LevelEnd() {
  Kesta::Character::ClearAnimationRegistries();
  AnimLoadingHooks_TakeBankRefusal();
}

void AnimTracks_LevelEnd() {}
void AnimTracks_Reset() {}

void AnimFrame_Begin() { Kesta::Character::ClearJointMaskInForce(); }
