/*
 * Holds the two process-wide pointers, the live mode and the active carried objective, together
 * with the base mode's start, frame hook and round end. A mode publishes itself in the base
 * constructor, so it can be found before its derived part is built, but frame updates reach it
 * only once Start has queued its scene part. Both pointers are withdrawn by comparison, so
 * whichever object was published last keeps its place.
 */
#include "logic/mp_game_mode.h"

#include "object/entity/world.h"

namespace {
MPGameMode* gCurrentGameMode = nullptr;
MPCarriedObjective* gActiveCarriedObjective = nullptr;
}  // namespace

// Covers a derived mode that never cleared itself; for an objective that isn't the published one
// the call changes nothing.
MPCarriedObjective::~MPCarriedObjective() { ClearActiveCarriedObjective(this); }
void MPCarriedObjective::OnSoldierCarrierDropped(CGameObject*) {}
void MPCarriedObjective::SetAlliedPickup(void*) {}
void MPCarriedObjective::SetAxisPickup(void*) {}

MPGameMode* CurrentGameMode() { return gCurrentGameMode; }
MPCarriedObjective* ActiveCarriedObjective() { return gActiveCarriedObjective; }
void SetActiveCarriedObjective(MPCarriedObjective* objective) {
  gActiveCarriedObjective = objective;
}
void ClearActiveCarriedObjective(const MPCarriedObjective* objective) {
  if (gActiveCarriedObjective == objective) gActiveCarriedObjective = nullptr;
}

void MPGameMode::ScenePart::Update(float dt) { mode_.Update(dt); }
CEventReceiver* MPGameMode::ScenePart::GetEventReceiver() { return &mode_.GetReceiver(); }
ScriptObject* MPGameMode::ScenePart::GetScriptObjectRef() { return mode_.LevelObject(); }

MPGameMode::MPGameMode(ScriptObject* object) : scenePart_(*this), levelObject_(object) {
  gCurrentGameMode = this;
  Services().ClearDrawFlag();
}

MPGameMode::~MPGameMode() {
  // A level's second mode object must not orphan the live one when it goes.
  if (gCurrentGameMode == this) gCurrentGameMode = nullptr;
}

void MPGameMode::ResetRound() {}

// Results count from 0 but team codes from 1: Axis is result 1 and team 2, so a team code must not
// be passed here.
int32_t MPGameMode::GetOutcomeValue(int32_t result) const {
  static constexpr uint32_t kHashes[] = {kGameModePropAlliedWonValue, kGameModePropAxisWonValue,
                                         kGameModePropNoWinnerValue};
  if (result < 0 || result > 2) return -1;
  return FlexProp_GetInt(Node_Properties(levelObject_), kHashes[result]);
}

// Only -1 falls through to the level; a core limit of 0 is kept as it is.
void MPGameMode::ReadScoreLimit(uint32_t propertyHash) {
  const int32_t core = Services().ScoreLimit();
  scoreLimit_ = core != -1 ? core : FlexProp_GetInt(Node_Properties(levelObject_), propertyHash);
}

void MPGameMode::Start(const StateDef* initialState) {
  Attach(levelObject_, initialState);
  Services().QueueIntoScene(&scenePart_);
}

void MPGameMode::EndRoundFor(int32_t team, CGameObject* winner) {
  Services().EndRound(team, winner, kGameModeRoundEndDelayTicks, kGameModeEndFreeze,
                      kGameModeEndOutcome, kGameModeEndExplicitLevel);
}
