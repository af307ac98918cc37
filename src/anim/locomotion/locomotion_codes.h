/*
 * Numbers the segment kinds, gaits, sides, angle classes and stances as uint32_t, the type in
 * which AnimState stores them and the name functions take them.
 */
#pragma once

// The codes the locomotion planner and its state table share.

#include <cstdint>

namespace Kesta {
namespace Character {

// Order matters: clip measuring tests the ranges from kSegmentTurn to kSegmentLinearEnd and from
// kSegmentMove to kSegmentExit.
enum LocomotionSegmentKind : uint32_t {
  kSegmentNone = 0,
  kSegmentTurn = 1,
  kSegmentLinearStart = 2,
  kSegmentLinearEnd = 3,
  kSegmentMove = 4,
  kSegmentMovePhaseAdjust = 5,
  kSegmentEntry = 6,
  kSegmentExit = 7,
};

enum LocomotionGait : uint32_t { kGaitRun = 2, kGaitWalk = 3 };
enum LocomotionSide : uint32_t { kSideLeft = 0, kSideRight = 1 };
enum LocomotionAngleClass : uint32_t { kAngleClass90 = 0, kAngleClass180 = 1 };
enum LocomotionStance : uint32_t { kStanceStandAim = 0, kStanceStandAlert = 1, kStanceRun = 2 };

const char* LocomotionSegmentKindName(uint32_t kind);
const char* GaitName(uint32_t gait);
const char* SideName(uint32_t side);
const char* AngleClassName(uint32_t angleClass);
const char* StanceName(uint32_t stance);

}  // namespace Character
}  // namespace Kesta
