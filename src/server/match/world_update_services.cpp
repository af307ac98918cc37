/*
 * Answers the world update by forwarding each question to the subsystem that holds the state, and
 * gathers the bots' settings from the core game and level list. The answer object stores nothing
 * itself, so each call reads current values.
 */
#include "server/match/world_update_services.h"

#include "ai/ai_system.h"
#include "ai/soldier_perception.h"
#include "ai/squads.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "server/match/mp_game_services.h"

namespace {

class ServerWorldAnswers final : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return GetCoreGame().IsMultiplayer(); }
  bool IsRoundEndPending() override { return CurrentMPGameServices().IsRoundEndPending(); }
  void UpdateAI(float dt) override { AISystem_Update(dt); }
  void ResetFrameVisibility() override {
    CSoldierPerception::ResetFrameVisibility();
    SquadManager_ClearNearestEnemyFlags();
  }
  // TODO(pending): the avatar body's hit-zone test, as its subsystem is built; inert until
  // then.
};

ServerWorldAnswers gServerServices;

}  // namespace

WorldUpdateServices& ServerWorldUpdateServices() { return gServerServices; }

// Returns a snapshot by value: a later change of mode or level shows only in a new call. Without a
// current level the level number is 0.
BotGameSettings ServerBotSettings() {
  const CCoreGame& core = GetCoreGame();
  BotGameSettings settings;
  settings.networked = core.IsNetworked();
  settings.teamGame = core.IsTeamGame();
  settings.gameModeCode = core.GetGameMode();
  const LevelRecord* level = GetLevelList().CurrentRecord();
  settings.levelNumber = level != nullptr ? level->levelNumber : 0;
  return settings;
}
