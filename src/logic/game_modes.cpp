#include "logic/game_modes.h"

namespace {

CObjectiveGameMode* gActiveObjectiveMode = nullptr;
FlagModeJoinView* gActiveFlagView = nullptr;
BombModeJoinView* gActiveBombView = nullptr;

}  // namespace

CObjectiveGameMode::~CObjectiveGameMode() {
  if (gActiveObjectiveMode == this) gActiveObjectiveMode = nullptr;
}

CObjectiveGameMode* CObjectiveGameMode::GetActive() { return gActiveObjectiveMode; }
void CObjectiveGameMode::SetActive(CObjectiveGameMode* mode) { gActiveObjectiveMode = mode; }

void CObjectiveGameMode::GetTimerTally(float tally[3]) { tally[0] = tally[1] = tally[2] = 0.0f; }
void CObjectiveGameMode::GetCounterTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }
void CObjectiveGameMode::GetHeldTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }

FlagModeJoinView::~FlagModeJoinView() {
  if (gActiveFlagView == this) gActiveFlagView = nullptr;
}
FlagModeJoinView* ActiveFlagModeJoinView() { return gActiveFlagView; }
void SetActiveFlagModeJoinView(FlagModeJoinView* view) { gActiveFlagView = view; }

BombModeJoinView::~BombModeJoinView() {
  if (gActiveBombView == this) gActiveBombView = nullptr;
}
BombModeJoinView* ActiveBombModeJoinView() { return gActiveBombView; }
void SetActiveBombModeJoinView(BombModeJoinView* view) { gActiveBombView = view; }
