#pragma once

// A soldier fighting from a cover rig: what moves the rig offers toward the target, the walk
// along a wall's chain of cover rigs, the peek cycle and its visibility check ("CVTA"), and the
// decision that picks the next move (reload, peek, fire, throw, hold the aim, shift along the
// cover or settle) each time the previous one has ended. The soldier AI's cover state keeps the
// last move as a posture and a step hash. Main thread only.

#include <cstdint>

#include "ai/ai_actions.h"

class CAITrackedObject;
class CRuntimeRig;
class CSoldierAI;

// The cover cycle's posture: the cover tactic's own lookup hash.
constexpr uint32_t kCoverCyclePosture = 0x68CD9E10u;
namespace CoverStep {
constexpr uint32_t kSettled = 0xE9D18E64u;
constexpr uint32_t kEntered = 0x35186197u;
constexpr uint32_t kReloading = 0xACD91A75u;
constexpr uint32_t kShifted = 0x315134A6u;
constexpr uint32_t kPeeked = 0x4AA97CADu;
constexpr uint32_t kFired = 0xD4FA241Bu;
constexpr uint32_t kGrenadeThrown = 0xF5CF531Fu;
constexpr uint32_t kHeldAim = 0x4ECBD1E3u;
}  // namespace CoverStep

// The move kinds: bits of a cover rig's flags, in the order a move takes the first present.
namespace CoverMove {
constexpr uint32_t kLeftLow = 0x400u;
constexpr uint32_t kLeftHigh = 0x10000u;
constexpr uint32_t kRightLow = 0x100u;
constexpr uint32_t kRightHigh = 0x4000u;
constexpr uint32_t kOver = 0x800u;
}  // namespace CoverMove

// What a kind plays: the peek state, the aim and follow states, the two grenade states and the
// hold-aim code; a mask without any kind gives null.
struct CoverMoveStates {
  uint32_t kind;
  uint32_t peek, aim, follow, grenadeFirst, grenadeSecond;
  uint32_t holdAimCode;
};
const CoverMoveStates* CoverMove_StatesFor(uint32_t mask);
// The aim state of a hold-aim code (the stance table's firing pose; 0 past it).
uint32_t CoverHoldAimState(uint32_t code);

// The rig flag of a cover rig a soldier holds, and of a rig placed for use.
constexpr uint32_t kCoverRigHeldFlag = 0x100000u;
constexpr uint32_t kRigUsableFlag = 0x2u;

// "CVTA": one look at the current target. Seen: with cancelRest the queue is cut to the front
// level. No target: a full sensing pass is asked for. Always finished after one update.
class CAIVisibilityCheckAction final : public CAIAction {
 public:
  uint32_t GetTypeCode() const override { return AIActionCode::kCoverVisibility; }
  bool Update(float dt, CSoldierAI* ai) override;
  void SetCancelRest(bool cancel) { m_cancelRest = cancel ? 1 : 0; }
  bool CancelRest() const { return m_cancelRest != 0; }

 private:
  uint8_t m_cancelRest = 0;
};

// ---- the small operations ----

// The rig's flags masked with 0xFFF00 intersect 0x14500 or hold 0x800.
bool HasCoverMoves(const CRuntimeRig* rig);
// The moves the rig offers toward the target: where both sides are offered, the side nearer
// the target's aim point (a draw of the generator without a target).
uint32_t CoverPoint_AvailableMoves(CSoldierAI* ai, CRuntimeRig* const* rigHolder,
                                   CAITrackedObject* target);
// From start along link 0 (towardsFirstLink) or link 1: the first rig with cover moves; null at
// the first rig that is missing, occupied, not usable, beyond the squad's radius of the member's
// position or not facing the threat. Null without a squad.
CRuntimeRig* FindCoverAlongChain(CSoldierAI* ai, uint32_t ignored, CRuntimeRig* start,
                                 bool towardsFirstLink);
// The aimer is within its cone, or the target lets the soldier engage it.
bool CoverPoint_CanEngage(CSoldierAI* ai, CAITrackedObject* target);
// A random float in [1.5, 2.5).
float CoverPoint_RandomPeekTime();
void QueueVisibilityCheck(CSoldierAI* ai, CAITrackedObject* target, bool cancelRest);
// Four times a timed stance of a quarter peek time and a visibility check that cuts the rest
// once the target shows; the cover state becomes held aim.
void QueuePeekCycle(uint32_t stanceCode, CSoldierAI* ai, CAITrackedObject* target,
                    CRuntimeRig* rig);

// ---- the decisions ----

// The current target t is seen recently: its time since seen is below 5, or the current target
// was visible at the previous look.
bool CoverPoint_SeenRecently(CSoldierAI* ai, CAITrackedObject* t);
bool CoverPoint_Decide(CSoldierAI* ai);
bool CoverPoint_CheckReload(CSoldierAI* ai);
bool CoverPoint_TryPeek(CSoldierAI* ai, CAITrackedObject* t);
bool CoverPoint_TryFire(CSoldierAI* ai, CAITrackedObject* t);
bool CoverPoint_TryGrenade(CSoldierAI* ai, CAITrackedObject* t);
bool CoverPoint_TryHoldAim(CSoldierAI* ai, CAITrackedObject* t);
// Mode 0 peek, 1 aim and fire, 2 grenade, 3 hold aim; an empty mask queues nothing.
void CoverPoint_PerformMove(CSoldierAI* ai, int32_t mode, CRuntimeRig* rig, CAITrackedObject* t);
// Kind 0 settle, 1 and 2 move to the neighbour on side 0 or 1 (played on the alternative),
// 3 reload.
void CoverPoint_BasicAction(CSoldierAI* ai, int32_t kind, CRuntimeRig* rig, CRuntimeRig* alternative);
bool CoverPoint_ShiftAlongCover(CSoldierAI* ai);
// One rig toward the side whose nearest usable cover lies nearer the threat (without one, the
// point 10 ahead of the squad's order position by its facing).
bool CoverPoint_Reposition(CSoldierAI* ai, CAITrackedObject* threat);
