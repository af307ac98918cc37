#pragma once

// The second tactic set: the look-up that the tactics' search asks for every hash outside the
// first set, and the set's small tactics (the dummy, the fixed-fire idle, the low-resolution
// ambient and the stay-on-gun tactic). The pursue-player and grenade-reactions tactics are made
// with the tactics-list registration; the others at their first look-up, kept for the rest of
// the program. Main thread only.

#include <cstdint>

#include "ai/ambient_tactic.h"
#include "ai/mounted_gun_tactic.h"
#include "ai/tactics.h"

class CRuntimeRig;
class CSoldierAI;

// Lookup hashes of the second set: the name hashes of the full names without "Tactic:", but
// for the pursue-player tactic, whose hash is not that of its name.
namespace TacticHash {
constexpr uint32_t kDeathFromAbove = 0xD3D23358u;       // "DeathFromAboveTactic"
constexpr uint32_t kFixedFireIdle = 0xD14D00F0u;        // "FixedFireIdleTactic"
constexpr uint32_t kGrenadeReactions = 0x08FC78A2u;     // "GrenadeReactionsTactic"
constexpr uint32_t kLocomotionICS = 0xB8D84AA0u;        // "LocomotionICSTactic"
constexpr uint32_t kDistanceLocomotionICS = 0x5A559637u;  // "DistanceBasedLocomotionICSTactic"
constexpr uint32_t kLowResolutionAmbient = 0x61473B43u;  // "LowResolutionAmbientICS"
constexpr uint32_t kPursuePlayer = 0x88478DE2u;
constexpr uint32_t kStandAndFireICS = 0x2BD0F147u;      // "StandAndFireICSTactic"
constexpr uint32_t kStayOnGun = 0x6EA7C44Cu;            // "StayOnMMGTactic"
constexpr uint32_t kDummy = 0xABE6BF4Du;                // "DummyTactic"
}  // namespace TacticHash

class CTacticLookup {
 public:
  virtual ~CTacticLookup() = default;
  virtual CTactic* FindTactic(uint32_t lookupHash) = 0;

  // From the AI pool; null when it has no room.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
};

class CExtraTacticLookup final : public CTacticLookup {
 public:
  // The two registration-time tactics, the static dummy, the seven first-look-up tactics
  // (made now when they do not exist yet; a failed allocation is tried again next time), else
  // null.
  CTactic* FindTactic(uint32_t lookupHash) override;
};

// The AI start-up makes the look-up after the tactics-list type (false when there is no
// room for it); the shut-down deletes it.
bool TacticSet_Create();
bool TacticSet_Destroy();
CTacticLookup* TacticSet_GetLookup();
// The set's three level steps: nothing to do.
bool TacticSet_LevelInit();
bool TacticSet_LevelRestart();
bool TacticSet_LevelShutdown();

// The tactics-list registration's share: the pursue-player and grenade-reactions tactics
// made (each null when there was no room), then deleted.
void TacticSet_RegisterTactics();
void TacticSet_UnregisterTactics();
// Tests: the first-look-up tactics deleted, so that the next look-ups make them again (the
// program keeps them to its end).
void TacticSet_ForgetFirstLookupTactics();

// Never acts.
class CDummyTactic final : public CTactic {
 public:
  CDummyTactic() : CTactic("Tactic:DummyTactic") {}
  bool Run(CSoldierAIInterface*) override { return m_answer; }
  bool RunAmbient(CSoldierAIInterface*) override { return false; }

 private:
  bool m_answer = false;
};
// The one dummy, which exists from program start.
CDummyTactic& DummyTactic_Get();

// One of two idle poses in the soldier's idle rig, every time it is asked.
class CFixedFireIdleTactic final : public CTactic {
 public:
  static constexpr uint32_t kOddPose = 0xC2F8E197u;
  static constexpr uint32_t kEvenPose = 0x671209F5u;
  CFixedFireIdleTactic() : CTactic("Tactic:FixedFireIdleTactic") {}
  bool Run(CSoldierAIInterface* ai) override;
};

// Declines at every combat level: its ambient decision is its full one, the ambient tactic's.
class CLowResolutionAmbientICS final : public CAmbientTactic {
 public:
  CLowResolutionAmbientICS() : CAmbientTactic("Tactic:LowResolutionAmbientICS") {}
  bool Run(CSoldierAIInterface* ai) override { return CAmbientTactic::Run(ai); }
  bool RunAmbient(CSoldierAIInterface* ai) override;
};

// The mounted-gun tactic for a soldier kept on its gun: any gun near the squad position will
// do, whichever way it points, and it fires only at targets inside the gun's arcs.
class CStayOnMMGTactic final : public CMountedGunTactic {
 public:
  CStayOnMMGTactic() : CMountedGunTactic("Tactic:StayOnMMGTactic") {}
  // Within the squad point's arrival radius of the squad position (x and y); false without a
  // squad.
  bool CanUseGun(CSoldierAI* a, CRuntimeRig* gun) override;
  bool FireGun(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* gun) override;
};
