/*
 * Finds tactics by hash and owns the objects it hands out. File-level pointers hold the tactics,
 * while the look-up object has no state, so deleting it leaves them alone. Two tactics exist only
 * between registration and unregistration, seven are made when first asked for, and the dummy is a
 * static object. The rest implements the small tactics, which queue a pose or narrow what the
 * mounted-gun tactic accepts.
 */
#include "ai/tactic_set.h"

#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/death_from_above_tactic.h"
#include "ai/grenade_reactions_tactic.h"
#include "ai/interaction_spot_tactics.h"
#include "ai/pursue_player_tactic.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "engine/math/vector.h"
#include "object/entity/ai_tracked_objects.h"
#include "anim/runtime_rigs/rig_user.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

CExtraTacticLookup* gLookup = nullptr;
CTactic* gPursuePlayer = nullptr;
CTactic* gGrenadeReactions = nullptr;
// The seven made at their first look-up.
CTactic* gDeathFromAbove = nullptr;
CTactic* gFixedFireIdle = nullptr;
CTactic* gLocomotion = nullptr;
CTactic* gDistanceLocomotion = nullptr;
CTactic* gLowResolutionAmbient = nullptr;
CTactic* gStandAndFire = nullptr;
CTactic* gStayOnGun = nullptr;

// Made at the first look-up of their hash and kept for the program; a failed allocation leaves
// the pointer null, and the next look-up tries again.
template <typename T>
CTactic* FirstLookup(CTactic*& tactic, const char* fullName) {
  // The parameter is a reference to the file-level pointer, so the new tactic is remembered there
  // for the next look-up.
  if (tactic == nullptr) tactic = Tactic_Make<T>(fullName);
  return tactic;
}

}  // namespace

// Because this is noexcept, a null return makes the whole new expression null and skips the
// constructor. TacticSet_Create relies on that for its check.
void* CTacticLookup::operator new(std::size_t size) noexcept {
  if (Tactics_AllocationRefused("CExtraTacticLookup")) return nullptr;
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16, 0);
}

void CTacticLookup::operator delete(void* memory) noexcept {
  if (memory != nullptr) PoolFree(kPoolAi, memory);
}

CTactic* CExtraTacticLookup::FindTactic(uint32_t lookupHash) {
  switch (lookupHash) {
    case TacticHash::kPursuePlayer:
      // Returned as it stands, with no attempt to make it: null before registration and after
      // unregistration.
      return gPursuePlayer;
    case TacticHash::kGrenadeReactions:
      return gGrenadeReactions;
    case TacticHash::kDummy:
      return &DummyTactic_Get();
    case TacticHash::kDeathFromAbove:
      return FirstLookup<CDeathFromAboveTactic>(gDeathFromAbove, "Tactic:DeathFromAboveTactic");
    case TacticHash::kFixedFireIdle:
      return FirstLookup<CFixedFireIdleTactic>(gFixedFireIdle, "Tactic:FixedFireIdleTactic");
    case TacticHash::kLocomotionICS:
      return FirstLookup<CLocomotionICSTactic>(gLocomotion, "Tactic:LocomotionICSTactic");
    case TacticHash::kDistanceLocomotionICS:
      return FirstLookup<CDistanceBasedLocomotionICSTactic>(
          gDistanceLocomotion, "Tactic:DistanceBasedLocomotionICSTactic");
    case TacticHash::kLowResolutionAmbient:
      return FirstLookup<CLowResolutionAmbientICS>(gLowResolutionAmbient,
                                                   "Tactic:LowResolutionAmbientICS");
    case TacticHash::kStandAndFireICS:
      return FirstLookup<CStandAndFireICSTactic>(gStandAndFire, "Tactic:StandAndFireICSTactic");
    case TacticHash::kStayOnGun:
      return FirstLookup<CStayOnMMGTactic>(gStayOnGun, "Tactic:StayOnMMGTactic");
    default:
      return nullptr;
  }
}

bool TacticSet_Create() {
  // A second call keeps the existing look-up and still answers true.
  if (gLookup == nullptr) gLookup = new CExtraTacticLookup();
  return gLookup != nullptr;
}

bool TacticSet_Destroy() {
  delete gLookup;
  gLookup = nullptr;
  return true;
}

CTacticLookup* TacticSet_GetLookup() { return gLookup; }

bool TacticSet_LevelInit() { return true; }
bool TacticSet_LevelRestart() { return true; }
bool TacticSet_LevelShutdown() { return true; }

void TacticSet_RegisterTactics() {
  // The two pointers are tested separately, so another call makes only what is absent, such as a
  // tactic that found no room before.
  if (gGrenadeReactions == nullptr) {
    gGrenadeReactions = Tactic_Make<CGrenadeReactionsTactic>("Tactic:GrenadeReactionsTactic");
  }
  if (gPursuePlayer == nullptr) {
    gPursuePlayer = Tactic_Make<CPursuePlayerTactic>("Tactic:PursuePlayerTactic");
  }
}

void TacticSet_UnregisterTactics() {
  delete gGrenadeReactions;
  // Nulled so that FindTactic stops handing out the deleted tactic and a later registration makes
  // a new one. Pointers fetched earlier must not be used after this.
  gGrenadeReactions = nullptr;
  delete gPursuePlayer;
  gPursuePlayer = nullptr;
}

void TacticSet_ForgetFirstLookupTactics() {
  // The list holds the addresses of the file-level pointers, so the loop can null them as well as
  // delete the tactics. A tactic added to the first-look-up group must be added here too.
  for (CTactic** tactic : {&gDeathFromAbove, &gFixedFireIdle, &gLocomotion, &gDistanceLocomotion,
                           &gLowResolutionAmbient, &gStandAndFire, &gStayOnGun}) {
    delete *tactic;
    *tactic = nullptr;
  }
}

CDummyTactic& DummyTactic_Get() {
  // Built on the first call and never deleted by the functions here, so its address stays good
  // across registration and unregistration.
  static CDummyTactic dummy;
  return dummy;
}

bool CFixedFireIdleTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  // The answer is true even without a soldier AI, and below also when no rig was found and nothing
  // was queued.
  if (a == nullptr) return true;
  CSoldierRigUser* user = a->GetRigUser();
  CRuntimeRig* rig = user->SelectRig(kAIIdleRigFlag, user->GetOwner());
  // The parity of a draw from the program's generator; no state action without a rig.
  const bool odd = (AIRandom_Range(0, 2) & 1) != 0;
  if (rig != nullptr) PushStateAction(a, rig, odd ? kOddPose : kEvenPose, nullptr, kNoVoiceEvent);
  return true;
}

bool CLowResolutionAmbientICS::RunAmbient(CSoldierAIInterface* ai) { return Run(ai); }

bool CStayOnMMGTactic::CanUseGun(CSoldierAI* a, CRuntimeRig* gun) {
  const SquadMember* member = a != nullptr ? a->GetSquadMember() : nullptr;
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  if (squad == nullptr || gun == nullptr) return false;
  const RQ::Vector3 squadAt = member->GetPosition();
  const float radius = squad->GetDistanceForLevel(0);
  float at[3] = {0.0f, 0.0f, 0.0f};
  gun->GetPosition(at);
  const float dx = at[0] - squadAt.x;
  const float dy = at[1] - squadAt.y;
  // Squares are compared, which saves the root, and height is ignored. With a radius of 8, a gun 6
  // and 5 units away gives 61 against 64 and is accepted; one 6 and 6 away gives 72 and is
  // refused.
  return dx * dx + dy * dy <= radius * radius;
}

bool CStayOnMMGTactic::FireGun(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* gun) {
  if (a == nullptr || target == nullptr) return false;
  RQ::Vector3 eye(0.0f, 0.0f, 0.0f);
  a->GetHeadPosition(eye);
  // Starts at the eye so that it holds a defined point before GetAimPoint is given its address.
  RQ::Vector3 p = eye;
  target->GetAimPoint(0.0f, eye, &p);
  // The arc test uses the aim point as seen from the soldier's head, not the target's position.
  if (!GunCoversPoint(gun, p)) return false;
  // The base class is named explicitly; an unqualified call would come back to this override and
  // never end.
  return CMountedGunTactic::FireGun(a, target, gun);
}
