#pragma once

// The base of every game mode: the level's one mode object decides the round and ends it
// through the round rules. It is a table-driven node (its entity part) with a scene part that
// gets the per-frame update. The live mode and its carried-objective interface are published
// for the player, AI and objective code. Main thread only.

#include <cstdint>

#include "logic/game_mode_services.h"
#include "logic/node_framework.h"
#include "object/scene/game_object.h"

// Game-mode codes of the core game.
constexpr int32_t kGameModeCodeDeathmatch = 1;
constexpr int32_t kGameModeCodeTeamDeathmatch = 2;
constexpr int32_t kGameModeCodePassive = 12;

// Team codes.
constexpr int32_t kGameModeTeamNone = 0;
constexpr int32_t kGameModeTeamAllied = 1;
constexpr int32_t kGameModeTeamAxis = 2;

// What every mode passes to the round end: 5 s, then the core's three flags.
constexpr float kGameModeRoundEndDelayTicks = 299.7f;
constexpr uint8_t kGameModeEndFreeze = 1;
constexpr uint8_t kGameModeEndOutcome = 1;
constexpr uint8_t kGameModeEndExplicitLevel = 0;

// The level's values that the round end plays per result.
constexpr uint32_t kGameModePropAlliedWonValue = 0xB7B0C46Au;
constexpr uint32_t kGameModePropAxisWonValue = 0xF8C3EEBBu;
constexpr uint32_t kGameModePropNoWinnerValue = 0x474EBCE8u;

class MPGameMode;

// The interface of the modes whose objective is carried (pick-up kinds 6, 8 and 9).
class MPCarriedObjective {
 public:
  virtual ~MPCarriedObjective();
  virtual bool CanPickUp(int32_t kind, CGameObject* player) = 0;
  virtual void OnCarrierDropped(CGameObject* player) = 0;
  virtual void OnSoldierCarrierDropped(CGameObject* soldier);
  virtual void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) = 0;
  virtual void SetAlliedPickup(void* slot);
  virtual void SetAxisPickup(void* slot);
};

// The live mode (null: the level has none) and its carried objective (null: it has none).
MPGameMode* CurrentGameMode();
MPCarriedObjective* ActiveCarriedObjective();
// For the carried modes' constructors and destructors: clearing names the interface, so that
// a second object's end leaves the live one's standing.
void SetActiveCarriedObjective(MPCarriedObjective* objective);
void ClearActiveCarriedObjective(const MPCarriedObjective* objective);

class MPGameMode : public CStateMachineEntity {
 public:
  // The part the scene holds: it forwards the frame update to the mode.
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(MPGameMode& mode) : mode_(mode) {}
    void Update(float dt) override;
    CEventReceiver* GetEventReceiver() override;
    ScriptObject* GetScriptObjectRef() override;
    MPGameMode& Mode() const { return mode_; }

   private:
    MPGameMode& mode_;
  };

  // Becomes the live mode and clears the core's draw flag.
  explicit MPGameMode(ScriptObject* object);
  // Stops being the live mode when it is; the scene part leaves the scene with it.
  ~MPGameMode() override;

  // Called once a multiplayer level is set up, before its first frame. Nothing here.
  virtual void ResetRound();
  // Each frame, with the frame's ticks.
  virtual void Update(float dt) = 0;

  // The level's value for result 0 (Allied won), 1 (Axis won) or 2 (no winner); -1 for any
  // other result, read from nothing.
  int32_t GetOutcomeValue(int32_t result) const;

  CGameObject& GameObjectPart() { return scenePart_; }
  ScriptObject* LevelObject() const { return levelObject_; }
  int32_t ScoreLimit() const { return scoreLimit_; }

  // The core's limit unless it is -1; then the level object's integer property.
  void ReadScoreLimit(uint32_t propertyHash);

  static MPGameMode* FromOwner(void* owner) {
    return static_cast<MPGameMode*>(CStateMachineEntity::FromOwner(owner));
  }

 protected:
  // The end of each mode's constructor: owner, initial state (no callback), subscription,
  // then the scene part queued into the scene.
  void Start(const StateDef* initialState);
  static GameModeServices& Services() { return CurrentGameModeServices(); }
  // The round end every mode asks for: 5 s, freeze, outcome, no explicit level.
  static void EndRoundFor(int32_t team, CGameObject* winner);

 private:
  ScenePart scenePart_;
  ScriptObject* levelObject_;
  int32_t scoreLimit_ = 0;
};

// The factory of a mode class: as every node factory, and a mode made sets its code (a failed
// one leaves the level without mode and the code as it was).
template <typename Mode, int32_t kCode>
bool GameMode_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                      uintptr_t reserved) {
  const bool result = Node_Factory<Mode>(object, typeHash, operation, reserved);
  if (operation == kFactoryCreate && object != nullptr && object->m_pHolder != nullptr &&
      object->m_pHolder->Get(0) != nullptr) {
    CurrentGameModeServices().SetGameMode(kCode);
  }
  return result;
}
