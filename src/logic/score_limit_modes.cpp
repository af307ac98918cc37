/*
 * Ends a round once a player, a bot or a team reaches the limit the services give, and adds a
 * passive mode that measures nothing. The message tables move a mode out of its inactive state,
 * but Update does not look at that state: the limit and done_ alone decide whether scores are
 * read. Update raises done_ when it sees a round end pending, and ResetRound lowers it for the
 * next round.
 */
#include "logic/score_limit_modes.h"

#include "player/bot_spawner.h"

namespace {

// Points at the passive mode built last and does not own it.
MPGameModePassive* gPassiveGameMode = nullptr;

// The deathmatch tables: InitialiseEvent starts them, LevelStartMessage keeps them running.
const StateTransition kDeathmatchInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPGameModeDeathmatch::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kDeathmatchActiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeDeathmatch::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kTeamDeathmatchInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPGameModeTeamDeathmatch::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kTeamDeathmatchActiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeTeamDeathmatch::kActive, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kPassiveInactiveRows[] = {
    {kInitialiseEvent, nullptr, &MPGameModePassive::kReady, nullptr, 0},
    {kLevelStartMessage, nullptr, &MPGameModePassive::kReady, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kPassiveReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModePassive::kReady, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef MPGameModeDeathmatch::kInactive = {"Inactive", nullptr, kDeathmatchInactiveRows,
                                                  nullptr, nullptr, 0};
const StateDef MPGameModeDeathmatch::kActive = {"Active", nullptr, kDeathmatchActiveRows, nullptr,
                                                nullptr, 0};
const StateDef MPGameModeTeamDeathmatch::kInactive = {
    "Inactive", nullptr, kTeamDeathmatchInactiveRows, nullptr, nullptr, 0};
const StateDef MPGameModeTeamDeathmatch::kActive = {"Active", nullptr, kTeamDeathmatchActiveRows,
                                                    nullptr, nullptr, 0};
const StateDef MPGameModePassive::kInactive = {"Inactive", nullptr, kPassiveInactiveRows, nullptr,
                                               nullptr, 0};
const StateDef MPGameModePassive::kReady = {"Ready", nullptr, kPassiveReadyRows, nullptr, nullptr,
                                            0};

// ---- deathmatch ----

MPGameModeDeathmatch::MPGameModeDeathmatch(ScriptObject* object) : MPGameMode(object) {
  Start(&kInactive);
}

// Without this, done_ would stay 1 after the first round and Update would return before it read a
// score.
void MPGameModeDeathmatch::ResetRound() { done_ = 0; }

void MPGameModeDeathmatch::Update(float) {
  GameModeServices& services = Services();
  const int32_t limit = services.ScoreLimit();
  if (limit == -1) return;
  // Latched, so scoring stays off until ResetRound even if the pending flag drops. A limit of -1
  // returns before this line and latches nothing; a limit of 0 still latches.
  if (services.IsRoundEndPending()) done_ = 1;
  if (done_ != 0) return;
  // A limit of 0 or below is no limit: the lobby's "off".
  if (limit <= 0) return;
  // The scene's player index is the slot that indexes the score records.
  const int32_t players = services.ScenePlayerCount();
  // Slots are tried in ascending order, so the lowest one wins when several reach the limit
  // together. With a limit of 10, 14 kills and 4 deaths end the round, 14 and 5 do not.
  for (int32_t slot = 0; slot < players; ++slot) {
    GameModeScore score;
    if (!services.PlayerScore(slot, &score)) break;
    // Wide arithmetic: the records are plain words and may hold anything.
    if (static_cast<int64_t>(score.killScore) - score.deaths >= limit) {
      EndRoundFor(kGameModeTeamNone, services.ScenePlayer(slot));
      return;
    }
  }
  if (!services.IsLocalMultiplayer()) return;
  const CBotSpawner* bots = CBotSpawner::Instance();
  if (bots == nullptr) return;
  // Bots come after the players, so a player at the limit goes first. They are measured by kills
  // alone: 10 kills and 8 deaths reach a limit of 10.
  for (int32_t i = 0; i < bots->EntryCount(); ++i) {
    const BotRosterEntry* bot = bots->GetEntry(i);
    if (bot != nullptr && static_cast<int64_t>(bot->kills) >= limit) {
      EndRoundFor(kGameModeTeamNone, bot->Soldier());
      return;
    }
  }
}

// ---- team deathmatch ----

MPGameModeTeamDeathmatch::MPGameModeTeamDeathmatch(ScriptObject* object) : MPGameMode(object) {
  Start(&kInactive);
}

void MPGameModeTeamDeathmatch::ResetRound() { done_ = 0; }

void MPGameModeTeamDeathmatch::Update(float) {
  GameModeServices& services = Services();
  const int32_t limit = services.ScoreLimit();
  if (limit == -1) return;
  if (services.IsRoundEndPending()) done_ = 1;
  if (done_ != 0) return;
  // 0 or below is no limit, as for deathmatch: else a lobby's "off" would end every round at
  // once and the maps would cycle without end.
  if (limit <= 0) return;
  // Team 0 is tested first and takes the round when both are there in the same update: with a
  // limit of 50, 50 against 52 goes to kGameModeTeamAllied.
  if (services.TeamScore(0) >= limit) {
    EndRoundFor(kGameModeTeamAllied, nullptr);
  } else if (services.TeamScore(1) >= limit) {
    EndRoundFor(kGameModeTeamAxis, nullptr);
  }
}

// ---- passive ----

MPGameModePassive::MPGameModePassive(ScriptObject* object) : MPGameMode(object) {
  Start(&kInactive);
  gPassiveGameMode = this;
}

MPGameModePassive::~MPGameModePassive() {
  // A newer passive mode may have taken the pointer over; an older one destroyed after that must
  // leave it alone.
  if (gPassiveGameMode == this) gPassiveGameMode = nullptr;
}

void MPGameModePassive::Update(float) {}

MPGameModePassive* PassiveGameMode() { return gPassiveGameMode; }
