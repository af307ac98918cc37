/*
 * Ends the level, or the round in a networked session, once the node is waiting and a player
 * arrives or the end message comes. The states run from Inactive through Wait to EndLevel, whose
 * enter action does the work. EndLevel has no rows of its own and its parent answers just the kill
 * message, so a second arrival has no effect.
 */
#include "logic/level_end_node.h"

#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "logic/mp_game_mode.h"

namespace {

using Rows = StateTransition;

void LevelEndEnter(void* owner, const CMessage&, const StateTransition&) {
  LevelEndNode::FromOwner(owner)->EndLevel();
}

// Inherited by the states that name kAllStates as parent. Complete has neither parent nor rows, so
// nothing leads out of it.
const Rows kLevelEndAllRows[] = {
    {kKillMessage, nullptr, &LevelEndNode::kCompleteState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no row for a player's arrival, so one that happens while inactive does not end the
// level.
const Rows kLevelEndInactiveRows[] = {
    {kTriggerMessage, nullptr, &LevelEndNode::kWaitState, nullptr, 0},
    {kStartEvent, nullptr, &LevelEndNode::kWaitState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kLevelEndWaitRows[] = {
    // Any player's arrival, a networked avatar's too.
    {kPlayerEnterEvent, nullptr, &LevelEndNode::kEndLevelState, nullptr, 0},
    {kEndLevelMessage, nullptr, &LevelEndNode::kEndLevelState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef LevelEndNode::kCompleteState = {"Complete", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef LevelEndNode::kAllStates = {"AllStates", nullptr, kLevelEndAllRows, nullptr,
                                           nullptr, 0};
const StateDef LevelEndNode::kEndLevelState = {"EndLevel", &kAllStates, nullptr, LevelEndEnter,
                                               nullptr, 0};
const StateDef LevelEndNode::kWaitState = {"Wait", &kAllStates, kLevelEndWaitRows, nullptr,
                                           nullptr, 0};
const StateDef LevelEndNode::kInactiveState = {"Inactive", &kAllStates, kLevelEndInactiveRows,
                                               nullptr, nullptr, 0};

LevelEndNode::LevelEndNode(ScriptObject* object) {
  Attach(object, &kInactiveState);
  if (!FlexProp_GetBool(Node_Properties(object), kLevelEndPropStartsInactive)) {
    // Inactive is the starting state either way; this event takes the same row to Wait that a
    // start event from elsewhere would.
    Node_PostCode(GetReceiver(), kStartEvent);
  }
}

LevelEndNode::~LevelEndNode() = default;

void LevelEndNode::EndLevel() {
  LevelNodeServices& services = CurrentLevelNodeServices();
  if (services.IsNetworked()) {
    // The match's own round end: the consoles are told, and the rotation goes on.
    CurrentGameModeServices().EndRound(kGameModeTeamNone, nullptr, kGameModeRoundEndDelayTicks,
                                       kGameModeEndFreeze, kGameModeEndOutcome,
                                       kGameModeEndExplicitLevel);
    return;
  }
  // The networked branch has returned by now, so the result property matters off-line only. It is
  // stored before the end flag is raised, so that whoever sees the flag finds the result in place.
  services.SetLevelResult(FlexProp_GetBool(GetProperties(), kLevelEndPropResult));
  services.SetLevelEnded(true);
}
