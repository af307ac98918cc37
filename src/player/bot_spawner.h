#pragma once

// The bots of an off-line multiplayer game: the roster (name, side, squad, body model,
// loadout, score counters), the queue of bots waiting to (re)spawn ("BotWaitingToSpawnQueue"),
// and the spawn of a bot as a soldier at a player start of its side. Nothing here runs in a
// networked session. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "object/base/object_root.h"
#include "object/scene/game_object.h"

class SpawnedSoldierRecord;

constexpr int32_t kBotsPerTeam = 2;
constexpr int32_t kBotsFreeForAll = 4;
constexpr int32_t kBotNameCount = 36;
constexpr int32_t kBotNameBytes = 16;
constexpr int32_t kBotLoadoutCount = 7;
constexpr int32_t kBotBodyModelsPerGroup = 6;
constexpr int32_t kBotBodyModelGroups = 3;
constexpr uint32_t kBotSideTeam1 = 1;
constexpr uint32_t kBotSideTeam2 = 2;
constexpr uint32_t kBotSideNone = 3;
constexpr uint32_t kBotArchetype = 0x6650B943u;
constexpr uint32_t kBotFallbackBodyModel = 0x4AE41C43u;
constexpr float kBotRespawnDelay = 5.0f;
constexpr float kBotFirstSpawnSpacing = 0.3f;
constexpr float kBotTickSeconds = 0.016683351f;
constexpr int32_t kBotNoRespawnGameMode = 4;

// The squads of each side.
extern const uint32_t kBotSquadsTeam1[4];
extern const uint32_t kBotSquadsTeam2[4];
extern const uint32_t kBotSquadsFreeForAll[16];
extern const int32_t kBotFreeForAllSquadCount;  // the first four
// Body models: side x group x six.
extern const uint32_t kBotBodyModels[2][kBotBodyModelGroups][kBotBodyModelsPerGroup];
// Loadouts: weapons of side 1 and 2, weights in percent.
extern const uint32_t kBotLoadoutWeapons[2][kBotLoadoutCount];
extern const int32_t kBotLoadoutWeights[kBotLoadoutCount];
extern const uint32_t kBotGrenades[2];

// What the game tells the spawner at its creation.
struct BotGameSettings {
  bool networked = false;
  bool teamGame = false;
  int32_t gameModeCode = 0;
  // The number of the current level record.
  int32_t levelNumber = 0;
};

// The random draws of the roster: the engine's generator unless a test scripts its own.
class BotRandomSource {
 public:
  virtual ~BotRandomSource() = default;
  // For the name shuffle (taken modulo 36).
  virtual uint32_t NextInt();
  // In [0, 1).
  virtual float NextUnit();
  // In [0, 100).
  virtual float NextPercent();
};

class CBotSpawner;

// The entry's soldier, weakly: a soldier deleted without its record's release (a pool reset)
// counts as removed.
class BotSoldierLink final : public CObserverLink {
 public:
  void OnNotify(CObservable* subject, int32_t code) override;
  void Set(CGameObject* soldier);
  CGameObject* Get() const { return m_soldier; }

  CBotSpawner* spawner = nullptr;

 private:
  CGameObject* m_soldier = nullptr;
};

struct BotRosterEntry {
  char name[kBotNameBytes] = {};
  uint32_t side = 0;
  uint32_t bodyModel = 0;
  uint32_t primaryWeapon = 0;
  uint32_t grenade = 0;
  uint32_t squad = 0;
  BotSoldierLink soldier;
  float spawnDelay = 0.0f;
  uint32_t deaths = 0;
  uint32_t kills = 0;

  CGameObject* Soldier() const { return soldier.Get(); }
};

class CBotSpawner final : public CGameObject {
 public:
  // The spawner of the round (the global instance); null when it cannot be made. A spawner
  // made before is deleted first.
  static CBotSpawner* Create(const BotGameSettings& settings);
  // With the installed settings source (BotSpawner_InstallServices).
  static CBotSpawner* Create();
  static CBotSpawner* Instance();

  explicit CBotSpawner(const BotGameSettings& settings);
  ~CBotSpawner() override;

  // The respawn countdown, in ticks.
  void Update(float dt) override { UpdateRespawns(dt); }

  void InitRoster();
  void OnSoldierRemoved(CGameObject* soldier);
  void ShuffleBotNames();
  uint32_t ChooseBodyModel(int32_t index, uint32_t side);
  void ChooseLoadout(int32_t index, uint32_t side);
  // False when the index is already queued, outside the roster or the queue is full.
  bool QueueRespawn(int32_t index, float delay);
  void UpdateRespawns(float ticks);
  // Spawns entry i's soldier; false (requeued at the tail with the respawn delay) without a
  // start or a soldier.
  bool SpawnBot(int32_t index);

  BotRosterEntry* GetEntry(int32_t index);
  const BotRosterEntry* GetEntry(int32_t index) const;
  const BotRosterEntry* FindEntry(const CGameObject* soldier) const;
  void AddKill(const CGameObject* soldier);
  void AddDeath(const CGameObject* soldier);

  int32_t EntryCount() const { return m_botCount; }
  bool TeamGame() const { return m_teamGame; }
  bool Respawns() const { return m_respawn; }
  int32_t Team1Looks() const { return m_team1Looks; }
  int32_t Team2Looks() const { return m_team2Looks; }
  const std::vector<int32_t>& WaitQueue() const { return m_waitQueue; }
  int32_t NameNumber(int32_t position) const { return m_nameNumbers[position]; }
  const BotGameSettings& Settings() const { return m_settings; }

  // Null restores the engine's generator. The source must outlive its use.
  static void SetRandomSource(BotRandomSource* source);

  // A soldier of the entry was deleted under it.
  void OnSoldierDeleted(BotSoldierLink* link);

 private:
  int32_t IndexOf(const CGameObject* soldier) const;
  void NameEntry(int32_t index);
  void SetUpEntry(int32_t index, uint32_t side, uint32_t squad);

  BotGameSettings m_settings;
  int32_t m_botCount = 0;
  bool m_teamGame = false;
  bool m_respawn = true;
  int32_t m_team1Looks = 0;
  int32_t m_team2Looks = 0;
  // Sized once at construction (the entries' soldier links must not move).
  std::vector<BotRosterEntry> m_roster;
  std::vector<int32_t> m_waitQueue;
  int32_t m_nameNumbers[kBotNameCount] = {};
};

// A bot's name from its key's locale text: the text in UTF-8 cut at a character boundary to
// fit the 16-byte field, or the key itself when there is no text ("NO LOCALE").
void BotSpawner_MakeName(const char16_t* text, const char* key, char (&out)[kBotNameBytes]);

// The bot's soldier: a spawned-soldier record at a start of its team, or null (undone then).
SpawnedSoldierRecord* SpawnBotSoldier(uint32_t team, uint32_t bodyModel, uint32_t primary,
                                      uint32_t grenade, uint32_t squad);
// Roster set-up at level start; nothing without a spawner.
void BotSpawner_PlaceBots();
// The spawner of the round goes with the level.
void BotSpawner_LevelEnd();
// The game's settings, from above: read at creation, and the game mode and level again when
// the roster is set up (the level has chosen them by then). Null: an off-line free-for-all
// game on level 0.
using BotGameSettingsSource = BotGameSettings (*)();
void BotSpawner_InstallServices(BotGameSettingsSource source);
BotGameSettingsSource BotSpawner_SettingsSource();
// Whether the installed settings say the session is networked (false without them).
bool BotSpawner_SessionNetworked();
// The bot's roster name, or null when the object is no bot's soldier.
const char* BotSpawner_NameOf(const CGameObject* soldier);
