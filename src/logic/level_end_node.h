#pragma once

// The level's end: once waiting, a player reaching it (networked avatars too) or EndLevel
// ends the level off-line, or the round in a hosted game, so that the consoles hear the
// round's end and the map cycles as after any round. At most once a level. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kLevelEndTypeHash = 0x91140104u;
constexpr uint32_t kEndLevelMessage = 0xD1BA7D1Eu;  // "EndLevel"
// Its properties.
constexpr uint32_t kLevelEndPropStartsInactive = 0x45569AEDu;  // bool
constexpr uint32_t kLevelEndPropResult = 0xBF0639C6u;          // bool: the level's result

class LevelEndNode final : public CStateMachineEntity {
 public:
  explicit LevelEndNode(ScriptObject* object);
  ~LevelEndNode() override;

  static const StateDef kCompleteState;
  static const StateDef kAllStates;
  static const StateDef kEndLevelState;
  static const StateDef kWaitState;
  static const StateDef kInactiveState;

  static LevelEndNode* FromOwner(void* owner) {
    return static_cast<LevelEndNode*>(CStateMachineEntity::FromOwner(owner));
  }
  void EndLevel();
};
