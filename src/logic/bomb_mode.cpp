/*
 * Applies the bomb mode's round rules: an update first lets a living Allied soldier near the laid
 * bomb take it, then ends the round when a side is eliminated. SetBombPosition records the place,
 * the slot and the slot's object together, and LaidPickup answers the slot only while it still
 * holds that object. The constructor registers the mode as the active join view, through which
 * TargetCount and TargetAt report the bomb targets, and the destructor withdraws it.
 */
#include "logic/bomb_mode.h"

#include "logic/mp_bomb.h"
#include "object/spawning/spawned_objects.h"
#include "player/character/soldier.h"
#include "player/player_interface.h"

namespace {

const StateTransition kBombModeInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPGameModeBomb::kReady, nullptr, 0},
    {kLevelStartMessage, nullptr, &MPGameModeBomb::kReady, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kBombModeReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModeBomb::kReady, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Compares squares to spare the root: the limit of 4 means closer than 2 units. An offset of (1,
// 1, 1) gives 3 and is near; (2, 0, 0) gives 4 and is not.
bool NearLaidBomb(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz < kBombModeNearSquared;
}

}  // namespace

const StateDef MPGameModeBomb::kInactive = {"Inactive", nullptr, kBombModeInactiveRows, nullptr,
                                            nullptr, 0};
const StateDef MPGameModeBomb::kReady = {"Ready", nullptr, kBombModeReadyRows, nullptr, nullptr,
                                         0};

MPGameModeBomb* BombGameMode() { return dynamic_cast<MPGameModeBomb*>(CurrentGameMode()); }

MPGameModeBomb::MPGameModeBomb(ScriptObject* object) : MPGameMode(object) {
  // Only the starting value: the armed state replaces it with the target's scoreValue when a
  // carried bomb is planted.
  outcomeValue_ = FlexProp_GetInt(Node_Properties(object), kGameModePropAlliedWonValue);
  Start(&kInactive);
  SetActiveBombModeJoinView(this);
}

MPGameModeBomb::~MPGameModeBomb() {
  ClearBombTargetList();
  // Withdraws only itself, since another mode may have registered in the meantime.
  if (ActiveBombModeJoinView() == this) SetActiveBombModeJoinView(nullptr);
}

void MPGameModeBomb::SetBombPosition(const RQ::Vector3& at, SpawnedSlot* pickup) {
  bombPosition_ = at;
  bombPickup_ = pickup;
  bombPickupObject_ = pickup != nullptr ? pickup->object : nullptr;
  bombLaid_ = 1;
}

const SpawnedSlot* MPGameModeBomb::LaidPickup() const {
  const SpawnedSlot* slot = bombPickup_;
  if (bombLaid_ == 0 || slot == nullptr || !slot->InUse() || slot->object == nullptr ||
      slot->object != bombPickupObject_ || slot->description.category != kBombPickupKind) {
    return nullptr;
  }
  return slot;
}

void MPGameModeBomb::ClearLaidBomb() {
  bombLaid_ = 0;
  bombPickup_ = nullptr;
  bombPickupObject_ = nullptr;
}

void MPGameModeBomb::Update(float) {
  GameModeServices& services = Services();
  // Runs before the done_ test, so the bomb can still be taken while a round end is pending.
  if (bombLaid_ != 0) {
    const int32_t count = services.SoldierCount(kGameModeTeamAllied);
    for (int32_t i = 0; i < count; ++i) {
      CGameObject* object = services.SoldierAt(kGameModeTeamAllied, i);
      CSoldier* soldier = object != nullptr ? object->AsSoldier() : nullptr;
      if (soldier == nullptr || soldier->AI().IsDead()) continue;
      // The feet, beside the bomb on the ground.
      if (!NearLaidBomb(soldier->FootPosition(), bombPosition_)) continue;
      // Only while the slot still holds the bomb: a slot given to another object is not ours.
      if (LaidPickup() != nullptr) services.ReleasePickup(bombPickup_);
      if (MPBomb* target = ActiveBombCarrierTarget()) {
        target->OnPickedUpBySoldier(object);
      } else {
        ClearLaidBomb();
      }
      // One taker is enough; with several soldiers near, list order decides and not distance.
      break;
    }
  }
  // done_ is never cleared, so once a round end has been seen pending this mode ignores
  // eliminations for good.
  if (done_ != 0 || services.IsRoundEndPending()) {
    done_ = 1;
    return;
  }
  const bool alliedGone = services.TeamEliminated(kGameModeTeamAllied);
  const bool axisGone = services.TeamEliminated(kGameModeTeamAxis);
  // A missing target counts as not armed.
  bool armed = false;
  for (int32_t i = 0; i < kBombTargetCapacity; ++i) {
    const MPBomb* target = BombTargetAt(i);
    armed = armed || (target != nullptr && target->IsArmedState());
  }
  // An armed target keeps the Allied side in play after its last member falls. With both teams
  // gone, Axis wins if nothing is armed, because it is tested first; with a target armed, the
  // second branch gives the round to the Allies.
  if (!armed && alliedGone) {
    services.EndRound(kGameModeTeamAxis, nullptr, kBombModeEliminationDelayTicks,
                      kGameModeEndFreeze, kGameModeEndOutcome, kGameModeEndExplicitLevel);
  } else if (axisGone) {
    services.EndRound(kGameModeTeamAllied, nullptr, kBombModeEliminationDelayTicks,
                      kGameModeEndFreeze, kGameModeEndOutcome, kGameModeEndExplicitLevel);
  }
}

int32_t MPGameModeBomb::TargetCount() const { return BombTargetCount(); }

BombTargetJoinState MPGameModeBomb::TargetAt(int32_t index) const {
  BombTargetJoinState state;
  const MPBomb* target = BombTargetAt(index);
  if (target == nullptr) return state;
  state.armed = target->IsArmedState();
  state.defusing = target->IsDefusingState();
  CGameObject* actor = target->GetActor();
  state.actor = actor != nullptr ? actor->AsPlayerInterface() : nullptr;
  state.fuseElapsed = target->GetFuseElapsed();
  return state;
}
