#pragma once

// What the game modes ask of the core game and the round rules, which live above this folder.
// The server installs its own at start-up; tests install fakes. The defaults are those of a
// game with no core: no limit, no round end, no players.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class CGameObject;
struct SpawnedSlot;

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

  // --- What the carried-objective modes ask ---
  // The core's award: a team game adds to the object's team score, else to its points.
  virtual void AwardPoints(CGameObject* object, int32_t points);
  // The ground under the position (identity rotation); the position itself without ground.
  virtual void SnapToGround(const RQ::Vector3& position, RQ::Matrix4* out);
  // The announcer's line of the event (0..21) for the team.
  virtual void PlayAnnouncerEvent(int32_t event, int32_t team);
  // A text by its locale key: to one player's camera, to a team, to everybody.
  // TODO(pending): the texts of the presentation layer; nothing is shown here.
  virtual void ShowPlayerText(CGameObject* camera, const char* key);
  virtual void ShowTeamText(int32_t team, const char* key);
  virtual void ShowEveryoneText(const char* key);
  // A pick-up of the spawned-object pool (not kept, no physics, with its phantom); null when
  // none can be had. Its release.
  virtual SpawnedSlot* SpawnPickup(const RQ::Matrix4& placement, int32_t model, uint32_t kind,
                                   uintptr_t owner);
  virtual void ReleasePickup(SpawnedSlot* slot);
  // The AI frame's soldier list of a team (1 Allied, 2 Axis): its count and entry i.
  virtual int32_t SoldierCount(int32_t team);
  virtual CGameObject* SoldierAt(int32_t team, int32_t index);

  // --- What the bomb targets and the bomb mode ask ---
  // The team's objective list (team 1 or 2): an entry added (the count after it; 0 without
  // a list), an entry done (whether the side's objectives are all done), its bomb-planted flag.
  virtual int32_t AddTeamObjective(int32_t team, uint32_t objectiveId);
  virtual bool MarkTeamObjectiveDone(int32_t team, uint32_t objectiveId);
  virtual bool IsTeamBombPlanted(int32_t team);
  virtual void SetTeamBombPlanted(int32_t team, bool on);
  // No living player of the team; never while the round is idle.
  virtual bool TeamEliminated(int32_t team);
  virtual bool IsNetworked();
  virtual void PlaySoundEvent(uint32_t aliasHash);
  virtual void PlayAnnouncerNumber(int32_t number);
  // A random start of the team: its start index and position; false without one.
  virtual bool TeamStartPosition(int32_t team, int32_t* startIndex, RQ::Vector3* at);
  // The nearest hit on the collision layer between the two points.
  virtual bool CastGroundRay(const RQ::Vector3& from, const RQ::Vector3& to, uint32_t layer,
                             RQ::Vector3* hit);
  // The bomb's pick-up (kind 7) at the placement; null when none can be had.
  virtual SpawnedSlot* SpawnBombPickup(const RQ::Matrix4& placement, bool networkForced);
  // The sized explosion of the class with the given radius and strength, handed to the level
  // nodes' explosions (LevelNodeServices::Explode), as every explosion of the level logic is.
  virtual void ApplyExplosion(const RQ::Vector3& at, int32_t sizeClass, float radius,
                              float strength, CGameObject* instigator);
  // --- What the marked-player mode asks ---
  virtual bool IsTeamGame();
  // The announcer's team event (with a player index) of a game without teams.
  virtual void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex);
  // --- What the objective mode and its capture points ask ---
  // Sets the game settings' team bit.
  virtual void SetTeamGame();
  // The common data's soldier limit, which sizes a single-player capture point's list.
  // TODO(pending): the common data carries no soldier limit yet; the default answers 32.
  virtual int32_t SoldierLimit();
  // --- What the hills ask ---
  // Kind 0 only: the capture line of hill announcer index 0..4 for team 1 or the other team.
  virtual void PlayAnnouncerHillLine(int32_t kind, int32_t hillIndex, int32_t team);
};

GameModeServices& CurrentGameModeServices();
// Null restores the defaults. The services must outlive their use.
void SetGameModeServices(GameModeServices* services);
