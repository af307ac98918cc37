#include "ai/path_finder_tactic.h"

#include <cfloat>
#include <unordered_map>

#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "platform/print.h"

namespace {

#if defined(AGFX_TEST_HOOKS)
// The test build says, at most once a second of full updates, where a soldier the tactic walks
// stands and where its squad wants it.
void ReportWalk(CSoldierAI* a, const RQ::Vector3& to) {
  constexpr int32_t kReportEvery = 60;
  // The full-update count of each AI's last report (a new AI at a released one's address starts
  // from a lower count). Main thread only.
  static std::unordered_map<const CSoldierAI*, int32_t> lastReport;
  const int32_t updates = a->FullUpdates();
  const auto last = lastReport.find(a);
  if (last != lastReport.end() && updates >= last->second &&
      updates < last->second + kReportEvery) {
    return;
  }
  lastReport[a] = updates;
  const ScriptObject* owner = a->GetOwnerInstance();
  const WorldEntry* entry = owner != nullptr ? owner->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  const RQ::Vector3 at = a->GetOwnerPosition();
  PRINT_print(kPrintChannelGeneral,
              "CPathFinderTactic - soldier '%s' at (%.2f, %.2f, %.2f) after %d full updates, "
              "its squad position (%.2f, %.2f, %.2f)\n",
              name != nullptr ? name : "", at.x, at.y, at.z, updates, to.x, to.y, to.z);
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
