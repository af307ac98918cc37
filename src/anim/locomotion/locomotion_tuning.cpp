/*
 * Keeps the animation states that movement is planned from, and answers lookups by gait, side,
 * angle class, stance or animation. AddEntry takes ownership of each state up to a fixed limit,
 * and Clear destroys them, so a raw pointer from a finder is good only until then. The finders
 * that match on keys return the first hit, so insertion order decides between duplicates, while
 * FindTurnByAngle scores the turning states against a corner. Speeds and strides are plain fields
 * that whoever fills the table must set; until then the answers drawn from them are 0.
 */
#include "anim/locomotion/locomotion_tuning.h"

#include <algorithm>
#include <cmath>

#include "engine/random.h"
#include "platform/print.h"

namespace Kesta {
namespace Character {

namespace {
constexpr float kTuningNoRoom = 0.1f;
constexpr float kTuningRoomPenalty = 1000.0f;
}  // namespace

// Kinds count from 1 and the name list from 0, so kind 1 reads index 0. The list has to keep the
// order of the segment kind values.
const char* LocomotionSegmentKindName(uint32_t kind) {
  static const char* const kNames[] = {"Turn", "LinearStart", "LinearEnd", "Move", "MovePhaseAdjust", "Entry", "Exit"};
  return kind >= 1 && kind <= 7 ? kNames[kind - 1] : "";
}
const char* GaitName(uint32_t gait) { return gait == kGaitRun ? "Run" : gait == kGaitWalk ? "Walk" : ""; }
const char* SideName(uint32_t side) { return side == 0 ? "Left" : side == 1 ? "Right" : ""; }
const char* AngleClassName(uint32_t c) { return c == 0 ? "90" : c == 1 ? "180" : ""; }
const char* StanceName(uint32_t s) {
  static const char* const kNames[] = {"STAND-AIM", "STAND-ALERT", "RUN"};
  return s <= 2 ? kNames[s] : "";
}

uint32_t AnimState::DefaultAnimation() const {
  for (const auto& a : m_animations) {
    if (a.slot == 0) return a.entryHash;
  }
  return m_animations.empty() ? 0 : m_animations.front().entryHash;
}

// Falls back to the state's first animation when the slot has none, and to 0 when the state has no
// animations at all.
uint32_t AnimState::PickAnimation(uint32_t slot, bool firstOnly) const {
  std::vector<uint32_t> inSlot;
  for (const auto& a : m_animations) {
    if (a.slot == slot) inSlot.push_back(a.entryHash);
  }
  if (inSlot.empty()) return m_animations.empty() ? 0 : m_animations.front().entryHash;
  if (firstOnly || inSlot.size() == 1) return inSlot.front();
  const size_t n = inSlot.size();
  const float r = RandomRangeFloat(0.0f, 1.0f);
  size_t index = 0;
  // With three animations in the slot, a draw of 0.4 gives 2 * 0.4 = 0.8, cut to 0, plus 1: index
  // 1. The min keeps the index inside the list.
  if (r < 1.0f) index = std::min(n - 1, static_cast<size_t>(static_cast<float>(n - 1) * r) + 1);
  return inSlot[index];
}

// Keeps only the owner; an override that needs the targets has to store them itself.
void MovementTransition::Begin(MovementOwner* owner, const MoveTarget*, const std::vector<AimTarget>*,
                               const MoveTarget*, SoldierAnimController*) {
  m_owner = owner;
}
void MovementTransition::SetAimEnabled(bool) {}
void MovementTransition::SetAimPoint(const float*) {}

LocomotionTuning* LocomotionTuning::Get() {
  // Built on first use; cleared at exit when the static goes.
  static LocomotionTuning table;
  return &table;
}

LocomotionTuning::~LocomotionTuning() { Clear(); }

// Speeds and strides keep their values here; only the states and the built mark are reset.
void LocomotionTuning::Clear() {
  m_entries.clear();
  m_built = 0;
}

// On refusal the state is destroyed together with the parameter, so the caller must not go on
// using a pointer to it.
bool LocomotionTuning::AddEntry(std::unique_ptr<AnimState> entry) {
  if (entry == nullptr) return false;
  if (m_entries.size() >= static_cast<size_t>(kMaxEntries)) {
    PRINT_alert("LocomotionTuning - state %08x refused: all %d entries are in use\n", entry->m_nameHash, kMaxEntries);
    return false;
  }
  // States are held by pointer, so growth of the vector does not move them and pointers already
  // handed out stay valid.
  m_entries.push_back(std::move(entry));
  return true;
}

template <typename Match>
AnimState* LocomotionTuning::FindFirst(Match match) const {
  for (const auto& e : m_entries) {
    if (match(*e)) return e.get();
  }
  return nullptr;
}

// Stance is not compared for a plain turn, unlike for the linear starts and ends below.
AnimState* LocomotionTuning::FindTurn(uint32_t gait, uint32_t side, uint32_t angleClass) const {
  return FindFirst([&](const AnimState& e) {
    return e.kind == kSegmentTurn && e.gait == gait && e.side == side && e.angleClass == angleClass;
  });
}
AnimState* LocomotionTuning::FindLinearStart(uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) const {
  return FindFirst([&](const AnimState& e) {
    return e.kind == kSegmentLinearStart && e.gait == gait && e.side == side && e.angleClass == angleClass &&
           e.stance == stance;
  });
}
AnimState* LocomotionTuning::FindLinearEnd(uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) const {
  return FindFirst([&](const AnimState& e) {
    return e.kind == kSegmentLinearEnd && e.gait == gait && e.side == side && e.angleClass == angleClass &&
           e.stance == stance;
  });
}
AnimState* LocomotionTuning::FindMove(uint32_t gait) const {
  return FindFirst([&](const AnimState& e) { return e.kind == kSegmentMove && e.gait == gait; });
}
AnimState* LocomotionTuning::FindMovePhaseAdjust(uint32_t gait) const {
  return FindFirst([&](const AnimState& e) { return e.kind == kSegmentMovePhaseAdjust && e.gait == gait; });
}
AnimState* LocomotionTuning::FindEntry(uint32_t gait, uint32_t stance) const {
  return FindFirst([&](const AnimState& e) { return e.kind == kSegmentEntry && e.gait == gait && e.stance == stance; });
}
AnimState* LocomotionTuning::FindExit(uint32_t gait, uint32_t stance) const {
  return FindFirst([&](const AnimState& e) { return e.kind == kSegmentExit && e.gait == gait && e.stance == stance; });
}

// The cost is the angle difference in degrees plus 1000 for each side whose room does not match. A
// state 10 degrees off with matching room costs 10 and beats an exact angle with one mismatch at
// 1000. Equal costs keep the earlier state, and the result is null when the table holds no turning
// state.
AnimState* LocomotionTuning::FindTurnByAngle(float turn, float roomBeforeSquared, float roomAfterSquared) const {
  // The room arrives squared, so the root is taken before comparing it with a threshold that is a
  // plain length.
  const bool noRoomBefore = std::sqrt(roomBeforeSquared) < kTuningNoRoom;
  const bool noRoomAfter = std::sqrt(roomAfterSquared) < kTuningNoRoom;
  AnimState* best = nullptr;
  float bestCost = 0.0f;
  for (const auto& e : m_entries) {
    if (e->kind != kSegmentTurn && e->kind != kSegmentLinearStart && e->kind != kSegmentLinearEnd) continue;
    float cost = std::fabs(RadiansToDegrees(SignedAngle(e->m_turn, turn)));
    if (noRoomBefore != (e->lengthBefore < kTuningNoRoom)) cost += kTuningRoomPenalty;
    if (noRoomAfter != (e->lengthAfter < kTuningNoRoom)) cost += kTuningRoomPenalty;
    if (best == nullptr || cost < bestCost) {
      best = e.get();
      bestCost = cost;
    }
  }
  return best;
}

// The check for an empty list matters: DefaultAnimation returns 0 there, so a search for hash 0
// would otherwise match a state without animations.
AnimState* LocomotionTuning::FindByAnimation(uint32_t animHash) const {
  return FindFirst([&](const AnimState& e) { return !e.m_animations.empty() && e.DefaultAnimation() == animHash; });
}

// Classes run from fastest to slowest; 0 and 4 equal GetMaxSpeed and GetMinSpeed.
float LocomotionTuning::GetSpeed(int32_t speedClass) const {
  switch (speedClass) {
    case 0: return m_runSpeed * 1.5f;
    case 1: return m_runSpeed * 1.2f;
    case 2: return m_runSpeed;
    case 3: return m_walkSpeed;
    case 4: return m_walkSpeed * 0.5f;
    default: return 0.0f;
  }
}

float LocomotionTuning::GetHalfStride(uint32_t gait) const {
  return gait == kGaitRun ? m_runHalfStride : gait == kGaitWalk ? m_walkHalfStride : 0.0f;
}

float LocomotionTuning::StepFraction(const LocomotionStretch& stretch) const {
  // A stretch of length 0 is already covered.
  if (stretch.length <= 0.0f) return 0.0f;
  const float count = static_cast<float>(stretch.count);
  // Without a walk or run gait each step counts as length 1. Otherwise 4 steps with a half stride
  // of 1.0 over a length of 5 cover 4 / 5 = 0.8 of the stretch.
  if (stretch.gait != kGaitRun && stretch.gait != kGaitWalk) return count / stretch.length;
  return count * GetHalfStride(stretch.gait) / stretch.length;
}

float GetTransitionLength(const AnimState& entry, bool before) { return before ? entry.lengthBefore : entry.lengthAfter; }
// The separate flag is needed because stance 0 is a real stance and cannot stand for "not set".
void SetStartStance(AnimState& entry, uint32_t value) {
  entry.m_startStance = value;
  entry.m_hasStartStance = 1;
}
void SetEndStance(AnimState& entry, uint32_t value) {
  entry.m_endStance = value;
  entry.m_hasEndStance = 1;
}
// When no stance is set, `value` is left untouched, so callers must test the result or preset it.
bool GetStartStance(const AnimState& entry, uint32_t& value) {
  if (!entry.m_hasStartStance) return false;
  value = entry.m_startStance;
  return true;
}
bool GetEndStance(const AnimState& entry, uint32_t& value) {
  if (!entry.m_hasEndStance) return false;
  value = entry.m_endStance;
  return true;
}

}  // namespace Character
}  // namespace Kesta
