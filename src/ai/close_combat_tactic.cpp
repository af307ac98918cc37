#include "ai/close_combat_tactic.h"

bool CCloseCombatTactic::Run(CSoldierAIInterface*) { return false; }
bool CCloseCombatTactic::CloseCombat_InReach(CSoldierAI*, CAITrackedObject*) { return false; }
bool CCloseCombatTactic::CloseCombat_Step(CSoldierAI*, CAITrackedObject*) { return false; }
bool CCloseCombatTactic::CloseCombat_ApproachViaRigPoint(CSoldierAI*, const RQ::Vector3&) {
  return false;
}
