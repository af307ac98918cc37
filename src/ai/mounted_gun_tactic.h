#pragma once

// "Tactic:MMGTactic": puts a soldier behind a mounted machine gun near its squad position and
// fires it at the soldier's target in bursts. The guns are found as runtime rigs of the
// mounted-gun kind; each gun's level object says which groups may use it and gives its arc.
// Bursts run for a window of timer time, then one aiming pause starts the next window. Not
// used in multiplayer games (no soldier lives there). Main thread only.

#include <cstdint>

#include "ai/tactics.h"

class CAITrackedObject;
class CMountedGun;
class CRuntimeRig;
class CSoldierAI;
namespace RQ {
struct Vector3;
}

class CMountedGunTactic : public CTactic {
 public:
  static constexpr uint32_t kGunRigKind = 0x2A6C22FAu;
  // The flags of the rig a soldier occupies when it is a gun.
  static constexpr uint32_t kGunRigFlag = 0x4000000u;
  static constexpr uint32_t kIdleGunPose = 0xCAC38865u;
  static constexpr uint32_t kTimerKey = 8;
  static constexpr float kFiringWindow = 2.0f;
  static constexpr float kPause = -1000.0f;
  // Seconds a target may stay hidden after having been seen at the previous update.
  static constexpr float kSeenLimit = 5.0f;
  static constexpr uint32_t kIdleVoice = 34;

  explicit CMountedGunTactic(const char* fullName) : CTactic(fullName) {}

  bool Run(CSoldierAIInterface* ai) override;
  // Whether the soldier may man this gun from where its squad stands (slots after RunAmbient).
  virtual bool CanUseGun(CSoldierAI* a, CRuntimeRig* gun);
  // One burst (or the window's end): true when a burst was queued.
  virtual bool FireGun(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* gun);

  // A burst, an aiming pause or the idle gun pose; always true.
  bool OperateGun(CSoldierAI* a, CRuntimeRig* gun);
  bool GoToGun(CSoldierAI* a);
  // The nearest usable gun to the soldier within its squad point's radius.
  bool FindMountedGun(CSoldierAI* a, CRuntimeRig** out);
  // Free, answered by a gun, and the gun's filter takes the soldier's groups.
  bool GunAvailable(CSoldierAI* a, CRuntimeRig* gun);

  // The arc tests (strict at the limits); a rig whose listener is no gun covers nothing.
  static bool GunCoversYaw(CRuntimeRig* gun, float heading);
  static bool GunCoversPitch(CRuntimeRig* gun, float angle);
  static bool GunCoversPoint(CRuntimeRig* gun, const RQ::Vector3& point);
  // The gun that answers the mounted-gun query of the rig's listener, or null.
  static CMountedGun* GunOfRig(CRuntimeRig* gun);
  // The squad point's arrival radius (8.0 without a point or a radius above 0); false for a
  // soldier without a squad.
  static bool SquadArrival(CSoldierAI* a, RQ::Vector3* position, float* radius);
};
