#pragma once

// What the game modes ask of the core game and the round rules, which live above this folder.
// The server installs its own at start-up; tests install fakes. The defaults are those of a
// game with no core: no limit, no round end, no players.

#include <cstdint>

class CGameObject;

// A player's score record: {kill score, deaths, unused, points}.
struct GameModeScore {
  int32_t killScore = 0;
  int32_t deaths = 0;
  int32_t unused = 0;
  int32_t points = 0;
};

class GameModeServices {
 public:
  virtual ~GameModeServices();

  // The core's score limit; -1 lets the level's value apply.
  virtual int32_t ScoreLimit();
  virtual bool IsRoundEndPending();
  // The round end of the round rules (team, winning object, delay in ticks, freeze, outcome,
  // explicit level); it refuses outside multiplayer and while one is pending.
  virtual void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks,
                        uint8_t freeze, uint8_t outcome, uint8_t explicitLevel);
  // The game-mode code that spawn, death, round-end and AI code test.
  virtual void SetGameMode(int32_t code);
  // The flag the core sets when a round times out without a winner.
  virtual void ClearDrawFlag();
  // A networked team round waiting for both sides.
  virtual bool IsRoundIdle();
  // Side index 0 Allied, 1 Axis; 0 for any other.
  virtual int32_t TeamScore(int32_t side);
  // False (and out untouched) for a slot outside the records.
  virtual bool PlayerScore(int32_t slot, GameModeScore* out);
  // A local multiplayer game: multiplayer and not networked (the one with bots).
  virtual bool IsLocalMultiplayer();
  // The scene's player table: its count and entry i (null outside it).
  virtual int32_t ScenePlayerCount();
  virtual CGameObject* ScenePlayer(int32_t slot);
  // Queues the object into the scene under its root.
  virtual void QueueIntoScene(CGameObject* object);

  // --- What a joining player learns of the round (the join snapshot) ---
  // The core's game-mode code (0 before a level sets one).
  virtual int32_t GameModeCode();
  // The running level's map code: theatre x 100 + mode digit x 10 + map number; 0 for none.
  virtual int32_t LevelCode();
  // The settings' round limits: minutes, the deathmatch frag limit, the mode's point limit.
  virtual int32_t TimeLimitMinutes();
  virtual int32_t DeathmatchFragLimit();
  virtual int32_t ModeScoreLimit();
  // The round's time left in ticks (0 while it has no limit, -1 after a time-out).
  virtual float RoundTicksLeft();
  // The multiplayer game manager's timer flag: its respawn timers run.
  virtual bool RespawnTimersRun();
};

GameModeServices& CurrentGameModeServices();
// Null restores the defaults. The services must outlive their use.
void SetGameModeServices(GameModeServices* services);
