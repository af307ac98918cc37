/*
 * Holds the loop's single flag block and, when a single-player level ends, records which campaign
 * mission it was.
 */
#include "server/data/game_loop_flags.h"

#include "server/data/campaign_tables.h"
#include "server/data/core_game.h"

GameLoopFlags& GetGameLoopFlags() {
  static GameLoopFlags flags;
  return flags;
}

void GameLoopFlags::SetLevelEnded(uint8_t value) {
  levelEnded = value;
  CCoreGame& core = GetCoreGame();
  // Clearing the flag keeps the result recorded last.
  if (value == 0 || core.IsMultiplayer()) return;
  int32_t campaign = -1;
  int32_t mission = -1;
  FindCurrentMission(core.GetDifficulty(), &campaign, &mission);
  core.SetMissionResult(campaign, mission);
}
