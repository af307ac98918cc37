#include "ai/cover_point_tactic.h"

bool CCoverPointTactic::Run(CSoldierAIInterface*) { return false; }
bool CCoverPointTactic::GoToCover(CSoldierAI*) { return false; }
bool CCoverPointTactic::FindCoverRig(CSoldierAI*, CRuntimeRig**, const RQ::Vector3&, float,
                                     SquadMember*, uint32_t) {
  return false;
}
bool CoverRig_FacesPoint(const CRuntimeRig*, const RQ::Vector3&, int32_t) { return false; }
