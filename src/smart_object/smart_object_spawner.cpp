/*
 * Turns a level's placed smart objects into live ones. A small table-driven state machine decides
 * when a spawner acts, and its transitions call back into the spawner. Spawning sends a global
 * message under the class hash, which comes back to the factory in the same source, and the
 * factory builds the object in its pool. The pool has to be created by the level objects stage
 * before a spawn can succeed; until then, and when it is full, the spawner gets null and gives up.
 */
#include "smart_object/smart_object_spawner.h"

#include <new>

#include "object/base/object_pool.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "object/spawning/global_messages.h"
#include "smart_object/smart_object.h"
#include "system/memory_manager.h"

namespace {

// The machine's owner is the address of the spawner's pointer field, not the spawner itself, so
// the cast goes to a pointer to a pointer and is read once.
CSmartObjectSpawner* SpawnerOf(void* owner) {
  return owner != nullptr ? *static_cast<CSmartObjectSpawner**>(owner) : nullptr;
}

void ArmAction(void* owner, const CMessage&, const StateTransition&) {
  if (CSmartObjectSpawner* spawner = SpawnerOf(owner)) spawner->Arm();
}

void SpawnAction(void* owner, const CMessage&, const StateTransition&) {
  if (CSmartObjectSpawner* spawner = SpawnerOf(owner)) spawner->Spawn();
}

// States and transition tables point at each other, so the tables are declared before the states
// that name them and defined after.
extern const StateTransition kReadyTransitions[];
extern const StateTransition kInactiveTransitions[];

const StateDef kEmpty{"Empty", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef kReady{"Ready", nullptr, kReadyTransitions, nullptr, nullptr, 0};
const StateDef kInactive{"Inactive", nullptr, kInactiveTransitions, nullptr, nullptr, 0};

// A row with event 0 ends each table. Both spawn events lead to "Empty", which has no transitions,
// so a spawner spawns at most once.
const StateTransition kReadyTransitions[] = {
    {kSpawnerSpawn, nullptr, &kEmpty, &SpawnAction, 0},
    {kSpawnerSpawnAlt, nullptr, &kEmpty, &SpawnAction, 0},
    {0, nullptr, nullptr, nullptr, 0}};
const StateTransition kInactiveTransitions[] = {
    {kSpawnerArm, nullptr, &kReady, &ArmAction, 0}, {0, nullptr, nullptr, nullptr, 0}};

// A smart object built in an element of the factory's pool: its deferred release, and the
// scene's delete at session end, hand the element back.
class CPooledSmartObject final : public CSmartObject, public CPooledObject {
 public:
  // The hook makes a release return the element to the pool instead of freeing it as a heap block.
  CPooledSmartObject() { SetReleaseHook(&ReleaseToPool); }

 private:
  static void ReleaseToPool(CSmartObject* object) {
    // The cast goes back to the complete object, the type whose size the pool's elements were made
    // for.
    ObjectPool::FreeElement(static_cast<CPooledSmartObject*>(object));
  }
};

class CSmartObjectFactory final : public CGlobalMessageHandler {
 public:
  ~CSmartObjectFactory() override { pool_.Destroy(); }

  CGameObject* HandleGlobalMessage(uintptr_t) override { return Create(); }
  void OnLevelObjectsStage() override {
    pool_.Create(kSmartObjectPoolName, sizeof(CPooledSmartObject), kSmartObjectPoolCapacity, 0.0f);
  }
  void OnSessionEnd() override { pool_.Destroy(); }
  void OnLevelChange() override { pool_.Reset(); }

  CSmartObject* Create() {
    // Checked before the pool is asked for an element: with 32 of 32 in use the answer is null, an
    // ordinary result that Spawn handles.
    if (pool_.Used() >= pool_.Capacity()) return nullptr;
    CPooledSmartObject* object = nullptr;
    if (pool_.CreateObject(&object) == nullptr) return nullptr;
    return object;
  }
  const ObjectPool& Pool() const { return pool_; }

 private:
  ObjectPool pool_;
};

// Defined before its registration, so within this source it is constructed first and destroyed
// last, and the registration's pointer stays valid throughout.
CSmartObjectFactory gSmartObjectFactory;
const GlobalMessageRegistration gSmartObjectFactoryRegistration(kSmartObjectClassHash,
                                                                &gSmartObjectFactory);

ObjectFactory gSmartObjectSpawnerFactory;
// The registration runs as this constant is initialised; the value itself carries no information.
const bool gSmartObjectSpawnerFactoryRegistered = [] {
  ObjectFactory_Register(&gSmartObjectSpawnerFactory, kSmartObjectClassHash,
                         &SmartObjectSpawner_Factory, kScriptKindComponent);
  return true;
}();

}  // namespace

const StateDef& CSmartObjectSpawner::EmptyState() { return kEmpty; }
const StateDef& CSmartObjectSpawner::ReadyState() { return kReady; }
const StateDef& CSmartObjectSpawner::InactiveState() { return kInactive; }

// Being noexcept, a null from the pool makes the new expression yield null without running the
// constructor. The class factory below relies on this when it tests the result.
void* CSmartObjectSpawner::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolGame, "CSmartObjectSpawner", static_cast<int32_t>(size), 0, 16, 0);
}
void CSmartObjectSpawner::operator delete(void* block) noexcept { PoolFree(kPoolGame, block); }

// The machine keeps the address of a field inside this object, which is why copying is deleted.
// The state is set before subscribing, so the first event to arrive already finds "Inactive".
CSmartObjectSpawner::CSmartObjectSpawner(ScriptObject* placed) : placed_(placed) {
  machine_.SetOwner(&owner_.spawner);
  machine_.SetState(&kInactive);
  SubscribeEvent(this);
}

CSmartObjectSpawner::~CSmartObjectSpawner() { UnsubscribeAll(this); }

void CSmartObjectSpawner::HandleEvent(const CMessage& message) { machine_.HandleEvent(message); }

WorldEntry* CSmartObjectSpawner::PlacedEntry() const {
  return placed_ != nullptr ? placed_->m_pInstance : nullptr;
}

// With an immediate spawn, one arm event takes the machine from "Inactive" through "Ready" to
// "Empty". Otherwise it stays in "Ready" until a spawn event comes.
void CSmartObjectSpawner::Arm() {
  const WorldEntry* entry = PlacedEntry();
  if (entry == nullptr || !FlexProp_GetBool(entry->instance, kSmartObjectPropImmediateSpawn)) return;
  // The machine is already in "Ready": the spawn happens inside this transition.
  HandleEvent(CSimpleMessage(kSpawnerSpawn));
}

// The transition to "Empty" does not depend on the outcome here, so an early return means this
// spawner makes nothing later either.
void CSmartObjectSpawner::Spawn() {
  const WorldEntry* entry = PlacedEntry();
  const char* typeName =
      entry != nullptr ? FlexProp_GetString(entry->instance, kSmartObjectPropTypeName) : nullptr;
  if (typeName == nullptr || typeName[0] == '\0') return;
  const uint32_t typeId = FileBaseNameHash(typeName);
  // The factory registered under the same hash answers this. The cast passes null through, so a
  // full pool and an object of another class end alike.
  CGameObject* made = DispatchGlobalMessage(kSmartObjectClassHash, 0);
  auto* object = dynamic_cast<CSmartObject*>(made);
  if (object == nullptr) return;
  // Order matters: the object is recorded and queued for attachment, then bound to this spawner,
  // and only then given its type, so the binding is in place for whatever the setup runs.
  spawned_ = object;
  QueueAttach(object, nullptr);
  object->BindToPlacedObject(this);
  object->SetupInstance(typeId, nullptr, -1);
}

bool SmartObjectSpawner_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    auto* spawner = new CSmartObjectSpawner(object);
    // A spawner that the holder did not accept has no owner, so it is deleted at once.
    if (spawner != nullptr && !holder->Append(spawner)) delete spawner;
  } else if (operation == kFactoryRelease) {
    // The spawner is looked for in slot 0. A component of another class casts to null, and
    // deleting null does nothing.
    delete dynamic_cast<CSmartObjectSpawner*>(holder->Get(0));
  }
  return true;
}

// Gives a bare object: the attaching, binding and type setup that Spawn performs are left to the
// caller.
CSmartObject* CreatePooledSmartObject() { return gSmartObjectFactory.Create(); }

const ObjectPool& SmartObjectPool() { return gSmartObjectFactory.Pool(); }
