/*
 * Answers the questions the game modes ask about the match, and carries their orders back to it.
 * The answering object keeps no state: each call goes on to the core game, the round state, the
 * team objective lists, the soldier lists or the announcer, so a mode sees the values of the
 * moment. The free functions below hand out the one instance, check that it is the installed one,
 * and turn a winning team into the live mode's outcome value.
 */
#include "server/match/game_mode_install.h"

#include "ai/soldier_lists.h"
#include "audio/sound_events.h"
#include "logic/bomb_mode.h"
#include "logic/mp_bomb.h"
#include "logic/game_mode_services.h"
#include "logic/mp_game_mode.h"
#include "logic/node_framework.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "player/player_interface.h"
#include "server/match/game_frame.h"
#include "server/match/match_helpers.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "server/match/mp_rules.h"
#include "server/match/session_services.h"

namespace {

class ServerGameModeAnswers final : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return GetCoreGame().GetScoreLimit(); }
  bool IsRoundEndPending() override { return CurrentMPGameServices().IsRoundEndPending(); }
  void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks, uint8_t freeze,
                uint8_t outcome, uint8_t explicitLevel) override {
    CurrentMPGameServices().EndRound(winningTeam, winner, delayTicks, freeze, outcome,
                                     explicitLevel);
  }
  void SetGameMode(int32_t code) override { GetCoreGame().SetGameMode(code); }
  void ClearDrawFlag() override { GetCoreGame().DrawFlag() = 0; }
  // A round is idle while roundWaiting is set, the same flag that stops the round clock in the
  // frame update.
  bool IsRoundIdle() override { return GetCoreGame().roundWaiting != 0; }
  int32_t TeamScore(int32_t side) override { return GetCoreGame().GetTeamScore(side); }
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    // The slot comes from the caller and indexes a fixed table, so it is checked against both
    // ends; on false, out is left as it was.
    if (out == nullptr || slot < 0 || slot >= kMaxPlayers) return false;
    // The records' words are {kill score, deaths, unused, points} to the modes.
    const ScoreRecord& record = GetCoreGame().Settings().playerScores[slot];
    out->killScore = record.score;
    out->deaths = record.deaths;
    // The record's kills field goes to the word the modes do not use. A mode that wants the kill
    // score reads killScore, which comes from record.score.
    out->unused = record.kills;
    out->points = record.extra;
    return true;
  }
  // Multiplayer on one machine: the same condition under which ResetMPSession creates the bot
  // spawner.
  bool IsLocalMultiplayer() override {
    const CCoreGame& core = GetCoreGame();
    return core.IsMultiplayer() && !core.IsNetworked();
  }
  void QueueIntoScene(CGameObject* object) override { CurrentMPGameServices().QueueAttach(object); }
  int32_t GameModeCode() override { return GetCoreGame().GetGameMode(); }
  int32_t LevelCode() override {
    const LevelRecord* current = GetLevelList().CurrentRecord();
    // 0 stands for "no current level", so callers need no null check.
    return current != nullptr ? current->levelNumber : 0;
  }
  int32_t TimeLimitMinutes() override { return GetCoreGame().Settings().timeLimitMinutes; }
  int32_t DeathmatchFragLimit() override { return GetCoreGame().Settings().dmFragLimit; }
  int32_t ModeScoreLimit() override { return GetCoreGame().Settings().activePointLimit; }
  // In ticks, unlike TimeLimitMinutes. It is 0 without a time limit and -1 after a time-out, so a
  // caller must not take it for a plain remaining time.
  float RoundTicksLeft() override { return GetRoundState().timeLeftTicks; }
  bool RespawnTimersRun() override {
    // Without a manager the answer is false, the same as for an inactive one.
    const MPGameMgr* manager = MPGameMgr::Instance();
    return manager != nullptr && manager->IsActive();
  }
  void AwardPoints(CGameObject* object, int32_t points) override {
    if (object != nullptr) GetCoreGame().AwardPoints(object->AsPlayerInterface(), points);
  }
  void SnapToGround(const RQ::Vector3& position, RQ::Matrix4* out) override {
    ::SnapToGround(position, *out);
  }
  // The leading :: reaches the free function. Without it the name would find this member, which
  // would then call itself without end; the sound and announcer calls further down need it for the
  // same reason.
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    ::PlayAnnouncerEvent(event, team);
  }
  int32_t SoldierCount(int32_t team) override {
    const SoldierList* list = SoldierListOfTeam(team);
    return list != nullptr ? list->Count() : 0;
  }
  CGameObject* SoldierAt(int32_t team, int32_t index) override {
    const SoldierList* list = SoldierListOfTeam(team);
    // The count may have changed since the caller asked SoldierCount, so the index is checked
    // again here and null is returned past the end.
    if (list == nullptr || index < 0 || index >= list->Count()) return nullptr;
    return (*list)[index];
  }

  // --- the bomb targets and the bomb mode ---
  int32_t AddTeamObjective(int32_t team, uint32_t objectiveId) override {
    TeamObjectiveList* list = GetTeamObjectiveList(team);
    if (list == nullptr) return 0;
    list->Add(objectiveId);
    // The count is taken after the add, so it includes the new objective; a team without a list
    // gets 0.
    return static_cast<int32_t>(list->Count());
  }
  bool MarkTeamObjectiveDone(int32_t team, uint32_t objectiveId) override {
    TeamObjectiveList* list = GetTeamObjectiveList(team);
    // Starts as false so that a team without a list is never reported as finished.
    bool allDone = false;
    if (list != nullptr) list->MarkDone(objectiveId, &allDone);
    return allDone;
  }
  bool IsTeamBombPlanted(int32_t team) override {
    const TeamObjectiveList* list = GetTeamObjectiveList(team);
    // A missing list reads as "not planted", and the setter below ignores it in the same way.
    return list != nullptr && list->BombPlanted();
  }
  void SetTeamBombPlanted(int32_t team, bool on) override {
    if (TeamObjectiveList* list = GetTeamObjectiveList(team)) list->SetBombPlanted(on);
  }
  bool TeamEliminated(int32_t team) override { return IsTeamWithoutLivingPlayer(team); }
  bool IsNetworked() override { return GetCoreGame().IsNetworked(); }
  void PlaySoundEvent(uint32_t aliasHash) override { ::PlaySoundEvent(aliasHash); }
  void PlayAnnouncerNumber(int32_t number) override { ::PlayAnnouncerNumber(number); }
  bool IsTeamGame() override { return GetCoreGame().IsTeamGame(); }
  void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex) override {
    ::PlayAnnouncerTeamEvent(event, playerIndex);
  }
  // The modes can turn team play on through this call, but not off.
  void SetTeamGame() override { GetCoreGame().SetTeamGame(true); }
  // The hill lines are the announcer's place cues.
  void PlayAnnouncerHillLine(int32_t kind, int32_t hillIndex, int32_t team) override {
    ::PlayAnnouncerPlace(kind, hillIndex, team);
  }
};

// The address of this object is its identity: GameModeServicesInstalled compares it with the
// services in use.
ServerGameModeAnswers gServerGameModeServices;

}  // namespace

GameModeServices& ServerGameModeServices() { return gServerGameModeServices; }

bool GameModeServicesInstalled() {
  int32_t types = 0;
  // Asked for the count it writes to types, which stays 0 if nothing is written, and the check
  // then fails.
  LevelLogic_NodeTypes(&types);
  return types > 0 && &CurrentGameModeServices() == &gServerGameModeServices;
}

int32_t RoundEndOutcomeValue(int32_t winningTeam) {
  const MPGameMode* mode = CurrentGameMode();
  if (mode == nullptr) return -1;
  // Turns the team into the mode's result index: 1 gives 0, 2 gives 1, and any other value, such
  // as a draw's, gives 2.
  const int32_t result = winningTeam == 1 ? 0 : winningTeam == 2 ? 1 : 2;
  // An armed target may have given the bomb mode its own Allied-win value.
  const MPGameModeBomb* bomb = BombGameMode();
  // Three things must hold: an Allied win, a bomb mode object, and bomb target as the current mode
  // code. An Axis win or a draw takes the live mode's ordinary value below.
  if (result == 0 && bomb != nullptr && GetCoreGame().GetGameMode() == kGameModeCodeBombTarget) {
    return bomb->OutcomeValue();
  }
  return mode->GetOutcomeValue(result);
}
