#include "ai/path_finder_tactic.h"

#include <cfloat>

#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "ai/test_report_pace.h"
#include "platform/print.h"

namespace {

#if defined(AGFX_TEST_HOOKS)
// The test build says, at most once a second of full updates, where a soldier the tactic walks
// stands and where its squad wants it.
void ReportWalk(CSoldierAI* a, const RQ::Vector3& to) {
  static const char kReport = 0;
  if (!TestReport_Due(&kReport, a, 60)) return;
  const RQ::Vector3 at = a->GetOwnerPosition();
  PRINT_print(kPrintChannelGeneral,
              "CPathFinderTactic - soldier '%s' at (%.2f, %.2f, %.2f) after %d full updates, "
              "its squad position (%.2f, %.2f, %.2f)\n",
              a->OwnerName(), at.x, at.y, at.z, a->FullUpdates(), to.x, to.y, to.z);
}
#endif

}  // namespace

bool CPathFinderTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  const SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  CAIParamBlock* block = a->GetTimerBlock();
  if (block->GetKey() != kPathFinderTimerKey) block->Reset(kPathFinderTimerKey, 0);
  const RQ::Vector3 to = member->GetPosition();
#if defined(AGFX_TEST_HOOKS)
  ReportWalk(a, to);
#endif
  return SoldierAI_MoveToPoint(a, to, Tactic_GetMoveSpeed(a), false, 15.0f, FLT_MAX);
}
