#pragma once

// Computer-controlled soldiers made by the spawner objects of a level: the spawned-soldier
// record that ties a soldier to its script object, the spawn itself from the spawner's
// prefixed properties, the population limits with their queue of held-back requests, the cull
// of far soldiers and the messages that spawner objects receive. Soldiers exist only in games
// that are not networked: the character factory makes its soldier pool only off-line. Main
// thread only.
//
// The character factory, the soldier and the bot roster lie beside the spawner and are called
// directly. The AI's soldier lists, navigation regions, route points and player areas and the
// level logic's spawners and population limiter lie above this layer, and the soldier's
// operations that are not built yet have no answer here: they come through
// SoldierSpawner_InstallHooks and SoldierSpawner_InstallLimiter. Unset, each such step is left
// out and nothing is limited.

#include <cstddef>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/scene/world_update.h"

class CGameObject;
class CSoldier;
class CSoldierAIInterface;
class ScriptObject;
struct ScriptSpawnQueueHooks;
struct WorldEntry;

constexpr uint32_t kPropTeam = 0x64D20921u;         // "Team"
constexpr uint32_t kPropSpawnRadius = 0xC7847F48u;  // the scatter radius around the spawner
constexpr uint32_t kSpawnerDefaultPrimaryWeapon = 0x476623EDu;
constexpr uint32_t kSoldierRemovedEvent = 0xE9046EF3u;
constexpr uint32_t kSpawnerIgnoredMessages[3] = {0x289BFB1Bu, 0x75C2BC65u, 0xB9C3F99Cu};
constexpr int32_t kSoldierStartMessage = 1;
constexpr int32_t kSoldierLeaveMessage = 34;
constexpr int32_t kSpawnerSpawnedMessage = 36;
constexpr int32_t kPendingSpawnCapacity = 15;
constexpr int32_t kPendingPrefixChars = 7;
constexpr uint32_t kPendingStaleAge = 6;
constexpr int32_t kCullCollectLimit = 128;
constexpr int32_t kSpawnPlacementTries = 5;
constexpr float kSpawnRadiusMargin = 0.25f;
constexpr uint32_t kRoutePointFlag200 = 0x200;
// The order mode a soldier of a route point flagged 0x200 is spawned with.
constexpr uint32_t kRoutePointOrderMode = 2;
constexpr int32_t kCharacterKindSoldierArg = 2;

// The collision layer of a soldier of that team value.
uint8_t SoldierLayerForTeam(int32_t team, bool multiplayer);

// The population limits of the level logic (its population limiter answers them), keyed by the
// spawner's population slot. Without them nothing is limited.
class SoldierPopulationLimits {
 public:
  virtual ~SoldierPopulationLimits() = default;
  // A spawn counted, and the count of a spawn that failed taken back.
  virtual void CountSpawn(int32_t slot) = 0;
  virtual void UncountSpawn(int32_t slot) = 0;
  // A soldier of the slot is gone.
  virtual void SoldierGone(int32_t slot, CGameObject* soldier) = 0;
  // A soldier of the slot died; its body stays until it is gone.
  virtual void SoldierDied(int32_t /*slot*/) {}
  // A new frame, or a new level: no spawn made in it yet.
  virtual void BeginFrame() {}
  virtual int32_t SpawnsThisFrame() const = 0;
  virtual int32_t PerFrameLimit() const = 0;
  virtual bool HasTotalLimit(int32_t slot) const = 0;
  virtual bool TotalLimitReached(int32_t slot) const = 0;
  virtual int32_t AliveCount(int32_t slot) const = 0;
  virtual int32_t AliveLimit(int32_t slot) const = 0;
  // Every slot together.
  virtual int32_t TotalAliveCount() const = 0;
  virtual int32_t TotalAliveLimit() const = 0;
  // A soldier of the slot far from the players, or null.
  virtual CGameObject* FindFarSoldier(int32_t slot) = 0;
};
// Null: no limits. The limiter must outlive its use.
void SoldierSpawner_InstallLimiter(SoldierPopulationLimits* limiter);
SoldierPopulationLimits* SoldierSpawner_Limiter();

// What a soldier spawn asks of what lies above the player layer or is not built yet. Every
// member may be null.
struct SoldierSpawnerHooks {
  // The soldier's own operations (SoldierSpawner_SoldierHooks answers them); the
  // pre-placement, the controller's flag and the first player forgetting it as a target.
  void (*createWeapon)(CGameObject* soldier, int32_t slot, uint32_t weaponId) = nullptr;
  void (*attachProp)(CGameObject* soldier, uint32_t modelId, uint32_t jointHash) = nullptr;
  void (*initAI)(CGameObject* soldier, uint32_t squad, uint32_t archetype) = nullptr;
  void (*prePlace)(CGameObject* soldier) = nullptr;
  void (*attachWeaponsToHands)(CGameObject* soldier) = nullptr;
  void (*setOrderMode)(CGameObject* soldier, uint32_t mode) = nullptr;
  void (*clearControllerFlag)(CGameObject* soldier) = nullptr;
  void (*forgetTarget)(CGameObject* player, CGameObject* soldier) = nullptr;
  // The AI: team soldier lists, the navigation regions (false: no region), the route point's
  // flags and the player areas, which forget a soldier.
  void (*soldierListAdd)(CGameObject* soldier, int32_t team) = nullptr;
  void (*soldierListRemove)(CGameObject* soldier, int32_t team) = nullptr;
  bool (*findNearestRegion)(const RQ::Vector3& point, RQ::Vector3* placed) = nullptr;
  uint32_t (*routePointFlags)(CGameObject* soldier) = nullptr;
  void (*removeFromPlayerAreas)(CGameObject* soldier) = nullptr;
  // The soldier of the team's list at the index, in list order; null past its end.
  CGameObject* (*soldierListAt)(int32_t team, int32_t index) = nullptr;
  // The level logic: the soldier's removal told to its spawner.
  void (*tellSpawnerRemoved)(CGameObject* spawner, CGameObject* soldier) = nullptr;
};
// Null restores the empty hooks. The table must outlive its use.
void SoldierSpawner_InstallHooks(const SoldierSpawnerHooks* hooks);
// The hooks the soldier itself answers (its weapons, prop, AI set-up, hands and state); the
// layers above add theirs.
SoldierSpawnerHooks SoldierSpawner_SoldierHooks();
const SoldierSpawnerHooks& SoldierSpawner_Hooks();

// The character factory's soldier of the type (character kind 2) with its script object; null
// without a factory, a record of the type or room in the soldier pool (there is none in a
// networked game). Its release goes back to the factory.
CSoldier* SpawnedSoldier_Create(uint32_t type, ScriptObject* script);
void SpawnedSoldier_Release(CGameObject* soldier);

// A soldier made here and its script object, released together. Records are 16-aligned.
class alignas(16) SpawnedSoldierRecord final : public SpawnedSoldierNode {
 public:
  SpawnedSoldierRecord();
  ~SpawnedSoldierRecord() override;
  // The record's release when its deferred destruction completes.
  void OnReleased() override;
  void ReleaseFromList() override;
  // The soldier's own destruction (its death action) ends the record: the limiter or the bot
  // roster hears of it at once, the script object and the record go with the soldier's release.
  void OnNotify(CObservable* subject, int32_t code) override;

  // Unlinks, takes the soldier out of the scene and tells the limiter (single-player games) or
  // the bot roster (multiplayer games off-line), releases the soldier through the factory and
  // the script object, and deletes the record.
  void Release();

  // A soldier that died: out of its list, its spawner told. Once only. The body stays until
  // the soldier's own death action destroys it; its release then comes back here.
  void OnDied(const CDamageMessage* last);
  bool Died() const { return m_died; }

  ScriptObject* script = nullptr;
  int32_t team = 0;
  CGameObject* spawner = nullptr;
  // The population slot it counts against and the receiver of the level's spawner that asked
  // for it (null for none, or once that spawner is gone).
  int32_t slot = 0;
  CEventReceiver* spawnerReceiver = nullptr;

  // Records made and not yet deleted.
  static int32_t LiveCount();

 private:
  // The soldier's side of Release, without releasing the soldier.
  void ForgetSoldier(CGameObject* soldier);

  bool m_releasing = false;
  bool m_died = false;
  // The soldier destroyed itself: the record goes when it is deleted.
  bool m_soldierDestroyed = false;
};

struct PendingSpawn {
  CGameObject* spawner = nullptr;
  WorldEntry* entry = nullptr;
  uint32_t type = 0;
  char prefix[kPendingPrefixChars + 1] = {};
  uint32_t age = 0;
  int32_t slot = 0;
  CEventReceiver* spawnerReceiver = nullptr;
};

// The spawner's world entry (its team value keeps the collision layer): the spawner's runtime
// is its entry's object. A level-logic spawner adds its population slot and its receiver,
// which hears of its soldiers' deaths and recycling.
struct SoldierSpawnerRef {
  CGameObject* object = nullptr;
  WorldEntry* entry = nullptr;
  int32_t slot = 0;
  CEventReceiver* receiver = nullptr;
};

// Spawns at once; null when no record, script object or soldier can be made (undone then).
SpawnedSoldierRecord* Spawner_SpawnSoldier(const SoldierSpawnerRef& spawner, uint32_t type,
                                           const char* prefix);
// Under the limits: the record, or null when the request was queued or dropped.
SpawnedSoldierRecord* Spawner_RequestSoldier(const SoldierSpawnerRef& spawner, uint32_t type,
                                             const char* prefix);
bool PendingSpawns_Add(const SoldierSpawnerRef& spawner, uint32_t type, const char* prefix);
void PendingSpawns_Process();
void PendingSpawns_Step();
void PendingSpawns_Create();
void PendingSpawns_Clear();
// The queue's step and clear as the script system's hooks.
const ScriptSpawnQueueHooks& PendingSpawns_ScriptHooks();
int32_t PendingSpawns_Count();
const PendingSpawn* PendingSpawns_At(int32_t index);
int32_t PendingSpawns_Overflows();
int32_t PendingSpawns_RequestsThisFrame();
// Asks the farthest spawned soldiers to leave: how many accepted.
int32_t SpawnedSoldiers_Cull(int32_t n);
// Every spawned soldier's record released.
void SpawnedSoldiers_ReleaseAll();
// A spawner of the physics-prop kind: the spawn messages make a prop (the holder as result),
// three are ignored, the rest go to the global handlers.
uintptr_t Spawner_HandleMessage(WorldEntry* entry, uint32_t id, uintptr_t parameter);
// The record whose soldier that is, or null.
SpawnedSoldierRecord* SpawnedSoldiers_FindBySoldier(const CGameObject* soldier);

// What a spawned soldier's death tells its spawner's receiver: the soldier's AI and a copy of
// its last damage (kind 8 when there was none). The AI's death handling delivers it; the
// soldier's own fall to 0 health asks again, which the record answers once.
constexpr uint32_t kSoldierDiedEvent = 0x5DCDD460u;
class CSoldierDiedEvent final : public CMessage {
 public:
  uint32_t GetTypeId() const override { return kSoldierDiedEvent; }
  CSoldierAIInterface* ai = nullptr;
  CDamageMessage damage;
};
// The soldier's death; nothing for a soldier no spawner made, nor after the first.
void SpawnedSoldier_OnDied(CGameObject* soldier, const CDamageMessage* last);
// A spawner that goes: no record or queued request keeps its receiver.
void SpawnedSoldiers_ForgetReceiver(const CEventReceiver* receiver);
