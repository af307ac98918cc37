#include "ai/mounted_gun_tactic.h"

#include "ai/mounted_gun.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/vector.h"

// TODO(pending): the decisions come next; until then the tactic declines.
bool CMountedGunTactic::Run(CSoldierAIInterface*) { return false; }
bool CMountedGunTactic::CanUseGun(CSoldierAI*, CRuntimeRig*) { return false; }
bool CMountedGunTactic::FireGun(CSoldierAI*, CAITrackedObject*, CRuntimeRig*) { return false; }
bool CMountedGunTactic::OperateGun(CSoldierAI*, CRuntimeRig*) { return true; }
bool CMountedGunTactic::GoToGun(CSoldierAI*) { return false; }
bool CMountedGunTactic::FindMountedGun(CSoldierAI*, CRuntimeRig**) { return false; }
bool CMountedGunTactic::GunAvailable(CSoldierAI*, CRuntimeRig*) { return false; }
bool CMountedGunTactic::GunCoversYaw(CRuntimeRig*, float) { return false; }
bool CMountedGunTactic::GunCoversPitch(CRuntimeRig*, float) { return false; }
bool CMountedGunTactic::GunCoversPoint(CRuntimeRig*, const RQ::Vector3&) { return false; }
CMountedGun* CMountedGunTactic::GunOfRig(CRuntimeRig*) { return nullptr; }
bool CMountedGunTactic::SquadArrival(CSoldierAI*, RQ::Vector3*, float*) { return false; }
