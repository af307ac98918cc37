#pragma once

// The level's spawned objects: dropped weapons, bombs, flags, props thrown about and physics
// props of spawner objects. Each spawn of the pool keeps its static or thrown object in one of
// a fixed number of slots, gives it its collision shapes and physics, and on the session's
// server announces it to the peers. A second road creates objects that carry a script object
// of their level class. Main thread only.
//
// Game networking lies above this layer: it installs the session's role and the spawn
// announcement through SpawnedObjects_InstallNetHooks; without them the session is off-line.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "object/entity/script_object.h"
#include "object/props/static_object.h"

class CSpawnContactListener;
class NetSpawnRecord;
class PhantomRef;
struct WorldEntry;

// The message the owner's script object gets when its spawn goes.
constexpr int32_t kSpawnReleasedMessage = static_cast<int32_t>(0x806FA3E2u);
constexpr int32_t kSpawnedPoolDefaultCapacity = 25;
constexpr uint8_t kSpawnedLayer = 13;
constexpr uint8_t kScriptedSpawnLayer = 19;
constexpr float kSpawnPhantomRadius = 1.0f;
constexpr float kSpawnFlagPhantomLift = 1.8f;
constexpr float kSpawnFadeNear = 25.0f;
constexpr float kSpawnFadeFar = 30.0f;
constexpr float kSpawnMaxSpeed = 4.5f;
// The physics prop's body: mass, friction, restitution.
constexpr float kPhysicsPropMass = 10.0f;
constexpr float kPhysicsPropFriction = 0.9f;
constexpr float kPhysicsPropRestitution = 0.5f;
// The two spawn messages of a spawner and its integer property naming the one it reacts to.
constexpr uint32_t kSpawnerSpawnMessageA = 0x9ED0B804u;
constexpr uint32_t kSpawnerSpawnMessageB = 0xA8E29EC6u;
constexpr uint32_t kPropHitPoints = 0xC514D0A5u;  // "HitPoints"

// Object kinds (description word 8) treated specially.
constexpr uint32_t kSpawnKindPhysicsFollower = 4;
constexpr uint32_t kSpawnKindRaisedA = 6;
constexpr uint32_t kSpawnKindBomb = 7;
constexpr uint32_t kSpawnKindFlagA = 8;
constexpr uint32_t kSpawnKindFlagB = 9;

struct SpawnedSlot {
  static constexpr uint8_t kKeepBit = 0x01;
  static constexpr uint8_t kInUseBit = 0x02;
  static constexpr uint8_t kMarkBit = 0x04;
  static constexpr uint8_t kCopiedMarkBit = 0x08;
  // The pickup belongs to the Axis drop table (clear: the Allied one).
  static constexpr uint8_t kAxisBit = 0x10;

  SpawnedSlot();
  ~SpawnedSlot();
  SpawnedSlot(const SpawnedSlot&) = delete;
  SpawnedSlot& operator=(const SpawnedSlot&) = delete;

  // The slot's object while it lives (the handle empties when a pool reset deletes it).
  CStaticObject* Object() const { return handle.Subject() != nullptr ? object : nullptr; }
  bool InUse() const { return (flags & kInUseBit) != 0; }
  bool Keep() const { return (flags & kKeepBit) != 0; }

  CStaticObject* object = nullptr;
  StaticCollisionDescription description;
  uint8_t flags = 0;
  CObjectHandle handle;
  ScriptObject* scriptObject = nullptr;
  std::unique_ptr<PhantomRef> phantom;
  std::unique_ptr<CSpawnContactListener> follower;
  // The spawn record of game networking, or null.
  NetSpawnRecord* netRecord = nullptr;
  SpawnedSlot* next = nullptr;
  SpawnedSlot* previous = nullptr;
};

// What the server tells the peers of a spawn.
struct SpawnAnnouncement {
  RQ::Matrix4 placement;
  int32_t model = 0;
  bool stays = false;
  bool thrown = false;
  uint32_t amount = 0;  // description word 0
  uint32_t kind = 0;    // description word 8
  bool hasVelocity = false;
  RQ::Vector3 velocity;
};

struct SpawnedObjectNetHooks {
  // Networked session, and this side's session role (1: the server).
  bool (*isNetworked)() = nullptr;
  uint8_t (*sessionRole)() = nullptr;
  // Announces the spawn and stores the record in the slot's netRecord. False when it cannot
  // be announced: the spawn is released at once (no peer could ever be told it went).
  bool (*announceSpawn)(SpawnedSlot* slot, const SpawnAnnouncement& spawn) = nullptr;
  // A release tells every peer once, then lets the record go.
  void (*broadcastOnce)(NetSpawnRecord* record) = nullptr;
  void (*removeRecord)(NetSpawnRecord* record) = nullptr;
};
// Null restores the off-line hooks. The table must outlive its use.
void SpawnedObjects_InstallNetHooks(const SpawnedObjectNetHooks* hooks);
// The installed answers: the off-line ones while none are.
const SpawnedObjectNetHooks& SpawnedObjects_NetHooks();
bool SpawnedObjects_IsNetworked();
bool SpawnedObjects_IsServer();

// The player-weapon registry lies above this layer: a model that has no static type record of
// its own is looked up there (a dropped weapon is spawned by its weapon type). The pool hands
// the finder to the static objects with its own hooks. Null: no such look-up.
using SpawnedPlayerWeaponFinder = bool (*)(int32_t modelId, const void** model,
                                           uint32_t* classHash);
void SpawnedObjects_InstallPlayerWeaponFinder(SpawnedPlayerWeaponFinder finder);
SpawnedPlayerWeaponFinder SpawnedObjects_PlayerWeaponFinder();

class SpawnedObjectPool {
 public:
  // Capacity 0 means the default of 25. False when the slots cannot be had (no pool then).
  static bool Create(int32_t capacity);
  // Releases every active slot's object and parts, then the slots.
  static void Destroy();
  static bool Exists();
  static int32_t Capacity();
  static int32_t ActiveCount();

  static SpawnedSlot* Spawn(const RQ::Matrix4& transform, int32_t modelId, bool keep,
                            bool physics, uintptr_t owner, uint32_t word0, uint32_t kind,
                            bool networkForced, const RQ::Vector3* velocity, bool phantom);
  static SpawnedSlot* Acquire();
  static void Insert(SpawnedSlot* slot, CStaticObject* object,
                     const StaticCollisionDescription& description, bool keep);
  static void Release(SpawnedSlot* slot);
  static void ReleaseByObject(const CGameObject* object);
  static void ReleaseOldest();
  static SpawnedSlot* TakeOldest(bool reuse);
  static SpawnedSlot* FindByObject(const CGameObject* object,
                                   StaticCollisionDescription* description);
  static void ClearMarks();
  static void CopyMarks();
  static SpawnedSlot* GetActiveHead();
  static SpawnedSlot* GetNext(const SpawnedSlot* slot);
  // The slot at that index of the array, null outside it.
  static SpawnedSlot* SlotAt(int32_t index);
};

// The level's configured pool size (from the common data; 0 gives the default).
void SpawnedObjectPool_SetConfiguredCapacity(int32_t capacity);
void SpawnedObjectPool_Create();
void SpawnedObjectPool_Destroy();

// The holder of a scripted spawn: observes the object, carries its hit points and script
// object, and releases both when it goes.
class CScriptedSpawnHolder : public CObservableObserver {
 public:
  explicit CScriptedSpawnHolder(WorldEntry* entry);
  ~CScriptedSpawnHolder() override;
  void OnNotify(CObservable* subject, int32_t code) override;
  void OnReleased() override;

  // Hit points, the script object (its runtime slot) and message 1, when the entry's class
  // names one.
  void MakeScriptObject(CStaticObject* object);
  // Observes the object.
  void Watch(CStaticObject* object);
  // Runs the holder's release: detach, shapes, the object when the spawner's message asks,
  // the script object, and the holder itself.
  void ReleaseHolder();

  CStaticObject* Object() const { return m_object; }
  ScriptObject* Script() const { return m_pScript; }
  float HitPoints() const { return m_hitPoints; }
  WorldEntry* Entry() const { return m_pEntry; }
  // Holders made and not yet deleted.
  static int32_t LiveCount();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  CStaticObject* m_object = nullptr;
  WorldEntry* m_pEntry = nullptr;
  ScriptObject* m_pScript = nullptr;
  float m_hitPoints = 0.0f;
  bool m_releasing = false;
};

// A thrown object of the model with a script object of its entry's class, or null (a model
// that cannot be made or that describes no thrown object).
CThrownObject* SpawnScriptedStaticObject(int32_t modelId, WorldEntry* entry);
// The spawner's physics prop at the entry's transform, or null.
CScriptedSpawnHolder* Spawner_SpawnPhysicsProp(WorldEntry* entry, int32_t modelId);
void DestroyScriptedSpawn(CStaticObject* object);
// The holder watching the object, or null.
CScriptedSpawnHolder* ScriptedSpawnHolderOf(const CStaticObject* object);

// The model's pivot and its three bounding half-axes, from the shape record its type's model
// instance is bound to; a model without one (no type, no mesh, no such shape) is the unit box
// at its origin.
struct SpawnModelBounds {
  RQ::Vector3 pivot;
  RQ::Vector3 axes[3];
};
SpawnModelBounds SpawnedObjects_ModelBounds(int32_t modelId);
