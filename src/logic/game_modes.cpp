/*
 * Holds the global pointers to the current objective, flag and bomb modes, through which other
 * code reads their state. The pointers are borrowed: each is null until a setter is called, and
 * goes back to null when the object it names is destroyed.
 */
#include "logic/game_modes.h"

namespace {

ObjectiveModeView* gActiveObjectiveMode = nullptr;
FlagModeJoinView* gActiveFlagView = nullptr;
BombModeJoinView* gActiveBombView = nullptr;

}  // namespace

ObjectiveModeView::~ObjectiveModeView() {
  // Clears the pointer only while it still names this object, so destroying an old mode after a
  // new one was set leaves the new one active.
  if (gActiveObjectiveMode == this) gActiveObjectiveMode = nullptr;
}

ObjectiveModeView* ObjectiveModeView::GetActive() { return gActiveObjectiveMode; }
void ObjectiveModeView::SetActive(ObjectiveModeView* mode) { gActiveObjectiveMode = mode; }

void ObjectiveModeView::GetTimerTally(float tally[3]) { tally[0] = tally[1] = tally[2] = 0.0f; }
void ObjectiveModeView::GetCounterTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }
void ObjectiveModeView::GetHeldTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }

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
