#include "ai/fixed_fire_tactic.h"

uint32_t FixedFire_TurnPose(float, int32_t) { return 0; }
float FixedFire_ArrivalRadius(float) { return 8.0f; }
float FixedFire_InnerRadius(float) { return 1.0f; }
bool CFixedFireTactic::Run(CSoldierAIInterface*) { return false; }
bool CFixedFireTactic::RunAmbient(CSoldierAIInterface*) { return false; }
bool CFixedFireTactic::MoveToSquadPosition(CSoldierAI*, bool, bool) { return false; }
bool CFixedFireTactic::TurnTowardTarget(CSoldierAI*, CAITrackedObject*, CRuntimeRig*) {
  return false;
}
bool FixedFire_CanEngage(CSoldierAI*, CAITrackedObject*) { return false; }
bool SnapRigToGround(CRuntimeRig*) { return false; }
