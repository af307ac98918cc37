/*
 * Describes the soldier's locomotion states as rows and turns them into a measured tuning table.
 * SoldierMakeRows lists the rows once; BuildSoldierStateTable makes a state from each row, adds
 * its extra clips and stances, then derives speeds and half strides from the run and walk cycles.
 * The table's m_built flag ends the work: until it is set, a further call clears the table and
 * starts again, and CreateTransition falls back to the plain path follower.
 */
#include "anim/soldier/soldier_state_table.h"

#include "engine/name_hash.h"
#include "platform/print.h"

namespace Kesta {
namespace Character {

namespace {

// Each of these two hashes names a row and is also the key the builder uses to find that state
// again, so row and lookup must share the constant.
constexpr uint32_t kSoldierRunHash = 0xC6D1E64Au;
constexpr uint32_t kSoldierWalkHash = 0xBB0497E1u;

// Adds four rows that differ only in clip, side and angle class. The hashes go by position: the
// third one, for example, gets side 0 and angle class 1. When slotOne is given, its entries follow
// the same order and become slot 1 clips.
void SoldierAddFour(std::vector<SoldierStateRow>& rows, const uint32_t (&hashes)[4], uint32_t kind, uint32_t gait,
                    uint32_t stance, int32_t start, int32_t end, const uint32_t* slotOne = nullptr) {
  static const uint32_t kKeys[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    SoldierStateRow row{hashes[i], kind, gait, kKeys[i][0], kKeys[i][1], stance, {}, start, end};
    if (slotOne != nullptr) row.extras.push_back({1, slotOne[i]});
    rows.push_back(row);
  }
}

// The slots are those CreateActionPlayer looks up for the aim clips, in the same order: forward 1,
// left 3, right 4.
std::vector<AnimState::Animation> SoldierAimClips(const char* forward, const char* left, const char* right) {
  return {{1, Crc32String(forward)}, {3, Crc32String(left)}, {4, Crc32String(right)}};
}

std::vector<SoldierStateRow> SoldierMakeRows() {
  // Rows are handed to the table in this order, so moving one changes the order of the states.
  std::vector<SoldierStateRow> rows;
  const uint32_t run = kGaitRun, walk = kGaitWalk;
  // Four extra slot 0 clips beside the state's own. CreateActionPlayer may pick one as the main
  // clip and falls back to the own clip if that variant is not registered.
  std::vector<AnimState::Animation> runClips = {{0, Crc32String("RUN_VAR1")}, {0, Crc32String("RUN_VAR2")},
                                                {0, Crc32String("RUN_VAR3")}, {0, Crc32String("RUN_VAR4")}};
  for (const AnimState::Animation& a : SoldierAimClips("RUN_AIM_FORWARD", "RUN_AIM_LEFT", "RUN_AIM_RIGHT"))
    runClips.push_back(a);
  // A start stance of -1 makes the builder skip SetStartStance, while the end stance is set to 5.
  rows.push_back({kSoldierRunHash, kSegmentMove, run, 0, 0, kStanceRun, runClips, -1, 5});
  rows.push_back({0x6E0AB2BAu, kSegmentMovePhaseAdjust, run, 0, 0, kStanceRun,
                  SoldierAimClips("RUN_PHASE_ADJUST_AIM_FORWARD", "RUN_PHASE_ADJUST_AIM_LEFT",
                                  "RUN_PHASE_ADJUST_AIM_RIGHT"),
                  -1, 5});
  // The two turn rows differ in side: 0 turns left here, and 1 turns right in the next row. Both
  // have angle class 0.
  rows.push_back({0xABF8A614u, kSegmentTurn, run, 0, 0, kStanceRun,
                  SoldierAimClips("RUN_AIM_FORWARD_TURN_LEFT_90", "RUN_AIM_LEFT_TURN_LEFT_90",
                                  "RUN_AIM_RIGHT_TURN_LEFT_90"),
                  -1, 5});
  rows.push_back({0x64EE986Bu, kSegmentTurn, run, 1, 0, kStanceRun,
                  SoldierAimClips("RUN_AIM_FORWARD_TURN_RIGHT_90", "RUN_AIM_LEFT_TURN_RIGHT_90",
                                  "RUN_AIM_RIGHT_TURN_RIGHT_90"),
                  -1, 5});
  // One slot 1 clip for each of the four run starts below, in the same order. Slots 3 and 4 stay
  // empty for them, so those aim quadrants show the main clip.
  static const uint32_t kRunStartAim[4] = {0x0D05EEC5u, 0x28E10018u, 0x37E9898Eu, 0xCFAEC309u};
  SoldierAddFour(rows, {0x1335B519u, 0xA79AAEBCu, 0xB892272Au, 0x1E9ADF56u}, kSegmentLinearStart, run, kStanceRun, 5,
                 5, kRunStartAim);
  SoldierAddFour(rows, {0x46C8A281u, 0xBD19268Fu, 0x8D5C7815u, 0x6A1F8496u}, kSegmentLinearEnd, run, kStanceRun, 0, 0);
  rows.push_back({0x77A1FB3Fu, kSegmentEntry, run, 0, 0, kStanceStandAlert, {}, 0, 0});
  SoldierAddFour(rows, {0xA199DDF6u, 0x2BE0F1C5u, 0xD16261ACu, 0x6E387996u}, kSegmentLinearStart, run,
                 kStanceStandAlert, 0, 0);
  rows.push_back({0xA8D9EE46u, kSegmentExit, run, 0, 0, kStanceStandAlert, {}, 0, 0});
  SoldierAddFour(rows, {0xA67A9A8Eu, 0x292FE89Bu, 0x1A31F111u, 0x77634088u}, kSegmentLinearEnd, run,
                 kStanceStandAlert, 0, 0);
  // For the aiming stance, entries and linear starts go from stance 1 to 0, and the exits and
  // linear ends that follow go back from 0 to 1. The walk rows repeat this pattern.
  rows.push_back({0xC8B542BDu, kSegmentEntry, run, 0, 0, kStanceStandAim, {}, 1, 0});
  SoldierAddFour(rows, {0x265DF4B8u, 0x7882D093u, 0xDD853B8Cu, 0x71671DE8u}, kSegmentLinearStart, run,
                 kStanceStandAim, 1, 0);
  rows.push_back({0x51E8140Fu, kSegmentExit, run, 0, 0, kStanceStandAim, {}, 0, 1});
  SoldierAddFour(rows, {0x064B412Fu, 0x756F10E6u, 0xC61019F6u, 0x24DB47B3u}, kSegmentLinearEnd, run,
                 kStanceStandAim, 0, 1);

  // The walk gait has no turn rows and no slot 0 variants, so its main clip is the state's own.
  rows.push_back({kSoldierWalkHash, kSegmentMove, walk, 0, 0, kStanceRun,
                  SoldierAimClips("WALK_AIM_FORWARD", "WALK_AIM_LEFT", "WALK_AIM_RIGHT"), -1, 5});
  rows.push_back({0x5887E4B1u, kSegmentMovePhaseAdjust, walk, 0, 0, kStanceRun,
                  SoldierAimClips("WALK_PHASE_ADJUST_AIM_FORWARD", "WALK_PHASE_ADJUST_AIM_LEFT",
                                  "WALK_PHASE_ADJUST_AIM_RIGHT"),
                  -1, 5});
  // Entry and exit each set one stance: the entry only its start, the exit in the next row only
  // its end.
  rows.push_back({0xD5232FF5u, kSegmentEntry, walk, 0, 0, kStanceRun, {}, 0, -1});
  rows.push_back({0x1DF893E6u, kSegmentExit, walk, 0, 0, kStanceRun, {}, -1, 0});
  rows.push_back({0x8D843857u, kSegmentEntry, walk, 0, 0, kStanceStandAlert, {}, 0, 0});
  SoldierAddFour(rows, {0x6A460F88u, 0x9C96722Cu, 0x6614E245u, 0xB75955C9u}, kSegmentLinearStart, walk,
                 kStanceStandAlert, 0, 0);
  rows.push_back({0x39F964BDu, kSegmentExit, walk, 0, 0, kStanceStandAlert, {}, 0, 0});
  SoldierAddFour(rows, {0x4E18BD3Du, 0x7BAF688Au, 0x48B17100u, 0x1D81E0FAu}, kSegmentLinearEnd, walk,
                 kStanceStandAlert, 0, 0);
  rows.push_back({0xFA573011u, kSegmentEntry, walk, 0, 0, kStanceStandAim, {}, 1, 0});
  SoldierAddFour(rows, {0xE50B87EDu, 0x6340239Bu, 0xC647C884u, 0x7FA75729u}, kSegmentLinearStart, walk,
                 kStanceStandAim, 1, 0);
  rows.push_back({0xFAF6F66Eu, kSegmentExit, walk, 0, 0, kStanceStandAim, {}, 0, 1});
  SoldierAddFour(rows, {0x279BD1C9u, 0x3C27873Bu, 0x8F588E2Bu, 0xDCF0A14Du}, kSegmentLinearEnd, walk,
                 kStanceStandAim, 0, 1);
  return rows;
}

bool SoldierUsableMove(const AnimState* state) {
  // The duration is a divisor below, and a positive length keeps the gait speed above 0, which
  // AdvanceAction divides by in turn.
  return state != nullptr && state->m_duration > 0.0f && state->m_pathLength > 0.0f;
}

}  // namespace

const std::vector<SoldierStateRow>& SoldierStateRows() {
  // Built on the first call and kept, so repeated build attempts read the same rows.
  static const std::vector<SoldierStateRow> rows = SoldierMakeRows();
  return rows;
}

bool BuildSoldierStateTable(LocomotionTuning* table, SkeletonInstance* skeleton, SoldierStateFactory factory) {
  // A built table is left untouched, so calling this again costs nothing and keeps pointers to its
  // states valid.
  if (table == nullptr || table->m_built) return true;
  // A try that came up short left its rows behind.
  table->Clear();
  for (const SoldierStateRow& row : SoldierStateRows()) {
    AnimState* state = nullptr;
    std::unique_ptr<AnimState> made;
    if (factory != nullptr) {
      // A factory's state belongs to `made` until it is added to the table at the end of the loop.
      // CreateAnimState receives the table itself, so its result needs no adding.
      made = factory(row.nameHash, skeleton, row.kind, row.gait, row.side, row.angleClass, row.stance);
      state = made.get();
    } else {
      state = CreateAnimState(table, row.nameHash, skeleton, row.kind, row.gait, row.side, row.angleClass, row.stance);
    }
    if (state == nullptr) {
      PRINT_alert("Locomotion state %08x left out: its clip is not registered\n", row.nameHash);
      // One missing clip costs just its own row; only the run and walk rows can stop the build.
      continue;
    }
    for (const AnimState::Animation& extra : row.extras) state->AddAnimation(extra.entryHash, extra.slot);
    if (row.startStance >= 0) SetStartStance(*state, static_cast<uint32_t>(row.startStance));
    if (row.endStance >= 0) SetEndStance(*state, static_cast<uint32_t>(row.endStance));
    if (made) table->AddEntry(std::move(made));
  }
  // Looks the states up again by hash, because a row may have been left out; the null that gives
  // is rejected by SoldierUsableMove.
  const AnimState* runState = table->FindByAnimation(kSoldierRunHash);
  const AnimState* walkState = table->FindByAnimation(kSoldierWalkHash);
  if (!SoldierUsableMove(runState) || !SoldierUsableMove(walkState)) {
    PRINT_alert("Locomotion state table not built: RUN and WALK must both have a length and a duration\n");
    // m_built is still 0 here. The states made so far stay in the table until the next call clears
    // them.
    return true;
  }
  // Speed is path length over duration, and the half stride is half the length: 3 units in 0.75
  // seconds give a speed of 4 and a half stride of 1.5.
  table->m_runSpeed = runState->m_pathLength / runState->m_duration;
  table->m_runHalfStride = 0.5f * runState->m_pathLength;
  table->m_walkSpeed = walkState->m_pathLength / walkState->m_duration;
  table->m_walkHalfStride = 0.5f * walkState->m_pathLength;
  // Set last, once the speeds and strides are in place, since CreateTransition takes the flag as
  // leave to use them.
  table->m_built = 1;
  return true;
}

}  // namespace Character
}  // namespace Kesta
