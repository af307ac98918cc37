#pragma once

// The soldier's locomotion state table: its 56 rows in the order the planner relies on, and
// the builder that measures them into the shared tuning table.

#include <cstdint>
#include <memory>
#include <vector>

#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_tuning.h"

namespace Kesta {
namespace Character {

class SkeletonInstance;

struct SoldierStateRow {
  uint32_t nameHash;
  uint32_t kind;
  uint32_t gait;
  uint32_t side;
  uint32_t angleClass;
  uint32_t stance;
  std::vector<AnimState::Animation> extras;  // {slot, entry hash}
  int32_t startStance;  // -1: none
  int32_t endStance;
};

const std::vector<SoldierStateRow>& SoldierStateRows();

// Makes and measures one state, its own clip first in slot 0; null when the clip is not
// registered.
using SoldierStateFactory = std::unique_ptr<AnimState> (*)(uint32_t nameHash, SkeletonInstance* skeleton,
                                                            uint32_t kind, uint32_t gait, uint32_t side,
                                                            uint32_t angleClass, uint32_t stance);

// Fills the table once, measuring each row with CreateAnimState (or with `factory` when one is
// given). A row whose clip is missing is left out with one alert line. Without a
// RUN and a WALK of positive length and duration the table stays unbuilt and is tried afresh on
// the next call. Answers true in every case.
bool BuildSoldierStateTable(LocomotionTuning* table, SkeletonInstance* skeleton,
                            SoldierStateFactory factory = nullptr);

}  // namespace Character
}  // namespace Kesta
