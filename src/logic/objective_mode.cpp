/*
 * Decides when a round of the objective mode ends and which team wins it. The constructor reads
 * the victory kind and the limits and sets up a program-wide table of capture points; the points
 * register themselves there, while the class's adders move the held, time and count tallies.
 * Update compares the tallies of the one chosen kind with their limit and ends the round through
 * WinRound, which a subclass can override. Since the table lives outside the mode object,
 * registration and the destructor first check that this object is the live mode.
 */
#include "logic/objective_mode.h"

#include <memory>

#include "logic/flag_capture_trigger.h"
#include "object/data/world_entry.h"

namespace {

// One per program: each mode object replaces it, the live one releases it.
struct ModeObjectiveTable {
  // Owns the array but not the capture points in it: freeing the table destroys no trigger.
  std::unique_ptr<MPFlagCaptureTrigger*[]> entries;
  int32_t capacity = 0;
  int32_t count = 0;

  void Replace() {
    // The trailing parentheses set all five places to null.
    entries.reset(new MPFlagCaptureTrigger*[kObjectiveListCapacity]());
    capacity = kObjectiveListCapacity;
    count = 0;
  }
  // With count and capacity at 0, RegisterObjective and ObjectiveAt turn back before they would
  // index the freed array.
  void Release() {
    count = 0;
    entries.reset();
    capacity = 0;
  }
};
ModeObjectiveTable gObjectiveList;

void ObjectiveModeInitialise(void* owner, const CMessage&, const StateTransition&) {
  CObjectiveGameMode::FromOwner(owner)->OnInitialise();
}

// The first event makes the mode active and restarts the objective numbers at 0.
const StateTransition kObjectiveInactiveRows[] = {
    {kInitialiseEvent, nullptr, &CObjectiveGameMode::kActive, ObjectiveModeInitialise, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kObjectiveActiveRows[] = {
    {kLevelStartMessage, nullptr, &CObjectiveGameMode::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef CObjectiveGameMode::kInactive = {"Inactive", nullptr, kObjectiveInactiveRows,
                                                nullptr, nullptr, 0};
const StateDef CObjectiveGameMode::kActive = {"Active", nullptr, kObjectiveActiveRows, nullptr,
                                              nullptr, 0};

CObjectiveGameMode* CurrentObjectiveMode() {
  return dynamic_cast<CObjectiveGameMode*>(CurrentGameMode());
}

CObjectiveGameMode::CObjectiveGameMode(ScriptObject* object) : MPGameMode(object) {
  gObjectiveList.Replace();
  const FlexPropHandle properties = Node_Properties(object);
  const WorldEntry* entry = object != nullptr ? object->m_pInstance : nullptr;
  victoryKind_ = entry != nullptr
                     ? static_cast<int32_t>(entry->GetIdProperty(kObjectivePropVictoryKind))
                     : 0;
  objectiveTotal_ = FlexProp_GetInt(properties, kObjectivePropTotal);
  const int32_t core = Services().ScoreLimit();
  // A core value of -1 leaves the choice to the level's property. Any other value wins, also 0,
  // which switches the timer victory off in Update.
  timeLimit_ = core != -1 ? static_cast<float>(core)
                          : FlexProp_GetFloat(properties, kObjectivePropTimeLimit);
  ReadScoreLimit(kObjectivePropCountLimit);
  countLimit_ = ScoreLimit();
  int32_t code = 0;
  switch (victoryKind_) {
    case kObjectiveVictoryHeld:
      code = kGameModeCodeObjectiveHeld;
      break;
    case kObjectiveVictoryTimer:
      code = kGameModeCodeObjectiveTimer;
      break;
    case kObjectiveVictoryCounter:
      code = kGameModeCodeObjectiveCounter;
      break;
    default:
      break;
  }
  // A victory kind outside the three leaves code at 0: the services are told nothing, and Update
  // ends no round for it.
  if (code != 0) {
    Services().SetGameMode(code);
    Services().SetTeamGame();
  }
  Start(&kInactive);
  ObjectiveModeView::SetActive(this);
}

CObjectiveGameMode::~CObjectiveGameMode() {
  if (CurrentGameMode() == this) gObjectiveList.Release();
}

// The old pointers stay in the array but are out of reach, as lookups stop at count; the next
// registrations overwrite them from place 0.
void CObjectiveGameMode::ResetRound() { gObjectiveList.count = 0; }

void CObjectiveGameMode::WinRound(int32_t team) { EndRoundFor(team, nullptr); }

void CObjectiveGameMode::Update(float) {
  GameModeServices& services = Services();
  // The pending end is latched in done_, so later updates return here before any tally is
  // compared.
  if (services.IsRoundEndPending()) done_ = 1;
  if (done_ != 0 || services.IsRoundIdle()) return;
  switch (victoryKind_) {
    case kObjectiveVictoryHeld:
      // A total of 0 or below is none: a level without it would give Allied every round.
      if (objectiveTotal_ <= 0) return;
      // Allied is tested first, here and in the other two kinds, so it wins when both teams meet
      // the limit in the same update.
      if (alliedHeld_ == objectiveTotal_) {
        WinRound(kGameModeTeamAllied);
      } else if (axisHeld_ == objectiveTotal_) {
        WinRound(kGameModeTeamAxis);
      }
      return;
    case kObjectiveVictoryTimer:
      // Written as a negation so that a NaN limit is turned away along with 0 and negative ones.
      if (!(timeLimit_ > 0.0f)) return;
      // The setters cap the time at the limit: with a limit of 60, a sum of 60.5 is stored as 60
      // and still passes this test.
      if (alliedTime_ >= timeLimit_) {
        WinRound(kGameModeTeamAllied);
      } else if (axisTime_ >= timeLimit_) {
        WinRound(kGameModeTeamAxis);
      }
      return;
    case kObjectiveVictoryCounter:
      if (countLimit_ <= 0) return;
      if (alliedCount_ >= countLimit_) {
        WinRound(kGameModeTeamAllied);
      } else if (axisCount_ >= countLimit_) {
        WinRound(kGameModeTeamAxis);
      }
      return;
    default:
      return;
  }
}

int32_t CObjectiveGameMode::RegisterObjective(MPFlagCaptureTrigger* objective) {
  // The number is used up even when the list is full. Counting from 0, a sixth point gets number 5
  // but no place among the five.
  const int32_t number = nextObjectiveNumber_++;
  if (CurrentGameMode() == this && gObjectiveList.count < gObjectiveList.capacity) {
    gObjectiveList.entries[static_cast<size_t>(gObjectiveList.count++)] = objective;
  }
  return number;
}

int32_t CObjectiveGameMode::GetObjectiveCount() const { return gObjectiveList.count; }

void CObjectiveGameMode::ForgetObjective(const MPFlagCaptureTrigger* objective) {
  for (int32_t i = 0; i < gObjectiveList.count; ++i) {
    if (gObjectiveList.entries[static_cast<size_t>(i)] == objective) {
      gObjectiveList.entries[static_cast<size_t>(i)] = nullptr;
    }
  }
}

MPFlagCaptureTrigger* CObjectiveGameMode::ObjectiveAt(int32_t index) const {
  // A place below count can still hold null after ForgetObjective, so callers have to check the
  // result in both cases.
  if (index < 0 || index >= gObjectiveList.count) return nullptr;
  return gObjectiveList.entries[static_cast<size_t>(index)];
}

// The three tallies share one slot order: the limit or total, then Allied, then Axis.
void CObjectiveGameMode::GetHeldTally(int32_t tally[3]) {
  tally[0] = objectiveTotal_;
  tally[1] = alliedHeld_;
  tally[2] = axisHeld_;
}
void CObjectiveGameMode::GetTimerTally(float tally[3]) {
  tally[0] = timeLimit_;
  tally[1] = alliedTime_;
  tally[2] = axisTime_;
}
void CObjectiveGameMode::GetCounterTally(int32_t tally[3]) {
  tally[0] = countLimit_;
  tally[1] = alliedCount_;
  tally[2] = axisCount_;
}

float CObjectiveGameMode::ObjectiveValue(int32_t index) const {
  const MPFlagCaptureTrigger* point = ObjectiveAt(index);
  return point != nullptr ? point->Value() : 0.0f;
}

int32_t CObjectiveGameMode::ObjectiveOwner(int32_t index) const {
  const MPFlagCaptureTrigger* point = ObjectiveAt(index);
  return point != nullptr ? point->OwnerTeam() : 0;
}
