#include "ai/path_finder_tactic.h"

#include <cfloat>

#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"

bool CPathFinderTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  const SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  CAIParamBlock* block = a->GetTimerBlock();
  if (block->GetKey() != kPathFinderTimerKey) block->Reset(kPathFinderTimerKey, 0);
  return SoldierAI_MoveToPoint(a, member->GetPosition(), Tactic_GetMoveSpeed(a), false, 15.0f,
                               FLT_MAX);
}
