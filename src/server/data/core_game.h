#pragma once

#include <cstdint>

#include "server/data/core_game_settings.h"

class CGameObject;
class PlayerInterface;

// The core game object: the state of the running level (game mode, score limit, round flags,
// next and previous level) and the accessors of the settings record it points to. One
// instance, never deleted.
// Game-mode codes the multiplayer rules act on.
constexpr int32_t kGameModeDeathmatch = 1;  // per-player respawn timers, points per kill
constexpr int32_t kGameModeTeamPoints = 2;  // team points per kill

// The players' own statistics counters, kept with the player objects. The server installs
// them; without them a statistic reaches only the core game's records.
class PlayerStatCounters {
 public:
  virtual ~PlayerStatCounters() = default;
  // True for a player whose counters leave out kind-3 statistics.
  virtual bool SkipsKind3(int32_t playerIndex) const = 0;
  virtual void Add(int32_t playerIndex, int kind, int detail, int32_t amount) = 0;
};

class CCoreGame {
 public:
  static constexpr int32_t kNoScoreLimit = -1;

  explicit CCoreGame(SCoreGameSettings* settings);

  SCoreGameSettings& Settings() { return *settings_; }
  const SCoreGameSettings& Settings() const { return *settings_; }

  // Game mode: 1 to 15, set by the game-mode entity when a level starts.
  void SetGameMode(int32_t code) { gameMode_ = code; }
  int32_t GetGameMode() const { return gameMode_; }
  bool IsGameMode11() const { return gameMode_ == 11; }

  int32_t GetScoreLimit() const { return scoreLimit_; }
  void SetScoreLimit(int32_t limit) { scoreLimit_ = limit; }

  int32_t GetDifficulty() const { return settings_->difficulty; }

  // The three-valued profile option reads back what was set (0, 1 or 2) although it is
  // stored in another numbering.
  void SetThreeValuedOption(int32_t value);
  int32_t GetThreeValuedOption() const;

  // The player index is not used: every player has the same controls.
  ControlSettings& GetControlSettings(int32_t playerIndex);
  void SetControlSettings(const ControlSettings& controls) { settings_->controls = controls; }

  PlayerStatRecord& GetPlayerStats() { return settings_->localStats; }
  // Clears the 32 player score records and both team scores.
  void ResetScores();
  // A kind-1 statistic first counts in the player's slot of `perPlayerValues`; then the
  // statistic joins the local player's record (only index 0 has one) and goes on to the
  // player's own counters, except a kind-3 statistic of a player whose counters skip them.
  // Indexes outside the 32 slots are ignored.
  void AddPlayerStat(int32_t playerIndex, int kind, int detail, int32_t amount);
  // The level's own players' counters (the squad-command meter's events); null for none.
  void SetPlayerStatCounters(PlayerStatCounters* counters) { statCounters_ = counters; }
  PlayerStatCounters* GetPlayerStatCounters() const { return statCounters_; }

  // Team index 0 Allied, 1 Axis; other indexes read 0 and are not written.
  int32_t GetTeamScore(int teamIndex) const;
  void SetTeamScore(int teamIndex, int32_t score);
  int32_t GetTeamTotal(int teamIndex) const;
  void SetTeamTotal(int teamIndex, int32_t total);

  // Flag byte.
  bool IsTeamGame() const { return (settings_->flags & kFlagTeamGame) != 0; }
  void SetTeamGame(bool on) { SetFlag(kFlagTeamGame, on); }
  bool IsMultiplayer() const { return (settings_->flags & kFlagMultiplayer) != 0; }
  void SetMultiplayer(bool on) { SetFlag(kFlagMultiplayer, on); }
  bool UsesMapCycle() const { return (settings_->flags & kFlagMapCycle) != 0; }
  void SetMapCycle(bool on) { SetFlag(kFlagMapCycle, on); }
  bool IsVerticalSplit() const { return (settings_->flags & kFlagVerticalSplit) != 0; }
  void SetVerticalSplit(bool on) { SetFlag(kFlagVerticalSplit, on); }
  int32_t GetFriendlyFireType() const { return settings_->flags & kFlagFriendlyFireMask; }
  void SetFriendlyFireType(int32_t type);
  bool IsNetworked() const { return settings_->networked != 0; }

  void SetCurrentLevelHash(uint32_t hash) { settings_->currentLevelHash = hash; }
  uint32_t GetCurrentLevelHash() const { return settings_->currentLevelHash; }
  void SetOutcome(uint8_t outcome) { settings_->outcome = outcome; }
  void ClearOutcome() { settings_->outcome = 0; }
  uint8_t GetOutcome() const { return settings_->outcome; }
  void SetNumPlayers(uint8_t count) { settings_->numPlayers = count; }
  uint8_t GetNumPlayers() const { return settings_->numPlayers; }
  bool HasMoreThanOnePlayer() const { return settings_->numPlayers > 1; }
  void SetNumConsoles(uint8_t count) { settings_->numConsoles = count; }
  // Copies at most the field's length; the rest of the name is cut.
  void SetServerGameName(const char* name);
  void SetMissionResult(int32_t campaign, int32_t mission);
  void SetLastWinningTeam(int32_t team) { settings_->levelCounters.lastWinningTeam = team; }
  int32_t GetLastWinningTeam() const { return settings_->levelCounters.lastWinningTeam; }
  bool IsLobbyGameRunning() const { return settings_->lobbyGameRunning != 0; }

  PlayerSlot* GetPlayerSlots() { return settings_->slots; }
  MissionSummary& GetMissionSummary() { return settings_->missionSummary; }
  // The player record that the slot's first byte selects; none for a slot or selector
  // outside the tables.
  PlayerRecord* GetPlayerRecord(int slot);
  const char* GetPlayerName(int slot);
  // At most 12 characters are kept.
  void SetPlayerName(int slot, const char* name);
  uint8_t GetPlayerFlag(int slot);
  // Copies the two data words and three data bytes.
  void SetPlayerData(int slot, const PlayerRecord& data);
  ControlSettings& GetControlBlock() { return settings_->controls; }
  MapCycle& GetMapCycle() { return settings_->mapCycle; }
  LevelCounters& GetLevelCounters() { return settings_->levelCounters; }

  // Debug options: bit i of the mask says that bit i of the values overrides a switch.
  void SetDebugOptionMaskBit(int bit);
  bool TestDebugOptionMaskBit(int bit) const;
  bool TestDebugOptionValueBit(int bit) const;
  void SetDebugOptionValueBit(int bit, bool on);

  // The mission record of (difficulty, campaign, mission); the difficulty's first record when
  // none matches, none for a difficulty outside 0 to 2.
  MissionRecord* FindMissionRecord(int32_t difficulty, int32_t campaign, int32_t mission);
  // The same in one of the two profile tables.
  MissionRecord* FindProfileRecord(int32_t table, int32_t campaign, int32_t mission);
  // Index of the matching mission record within its difficulty; -1 when none matches.
  int32_t FindMissionRecordIndex(int32_t difficulty, int32_t campaign, int32_t mission) const;

  // Before the world of a session exists: the outcome cleared, the local statistics reset
  // unless the level is the idle level, and the level state of the core game cleared.
  void BeginLevel();
  // The statistics of the running mission start again.
  void ResetMissionStats();
  // After a single-player mission: its statistics join those of the difficulty.
  void CloseLevel();

  // Kill and point bookkeeping of multiplayer rounds.
  void OnPlayerKilled(CGameObject* killer, CGameObject* victim);
  void AwardPoints(PlayerInterface* player, int32_t points);
  // One death more in the player's round and session score records (by his slot index).
  void CountDeath(PlayerInterface* player);
  // Announcer cues for a side's or a player's new value; changes no game state.
  void AnnounceScore(PlayerInterface* player, int32_t limit);

  // Level state.
  uint32_t perPlayerValues[kMaxPlayers] = {};
  uint8_t flagA = 1;
  uint8_t flagB = 0;
  uint32_t nextLevelHash = 0;
  uint32_t previousLevelHash = 0;
  int32_t productVariant = 0;
  // Round flags: the first is the draw flag of the frame update.
  uint8_t roundFlags[4] = {0, 1, 0, 1};
  uint8_t massRespawn = 0;
  // While set, a networked team round waits for both sides and no kill counts.
  uint8_t roundWaiting = 0;
  int32_t levelStateWords[2] = {};
  uint8_t levelStateBytes[7] = {};
  uint8_t settingsRead = 0;
  int16_t levelWords[2] = {};
  int32_t levelMarkers[3] = {-1, -1, -1};

  uint8_t& DrawFlag() { return roundFlags[0]; }

 private:
  void SetFlag(uint8_t bit, bool on);

  SCoreGameSettings* settings_;
  PlayerStatCounters* statCounters_ = nullptr;
  int32_t gameMode_ = 0;
  int32_t scoreLimit_ = kNoScoreLimit;
};

CCoreGame& GetCoreGame();
