#pragma once

// The spawner a level places for each smart object (class name hash 0x0d4b7d42), and the
// pooled factory that makes the objects. The spawner waits in "Inactive" until the level arms
// it (event 1); armed ("Ready") it spawns on event 2 or 0x4f1066fb, at once when its placed
// entry asks for an immediate spawn, and ends in "Empty". The object comes from the
// "SmartObjects" pool of 32, which the pooled-object registry makes, resets and destroys with
// the level. As a receiver the spawner listens under the placed entry's groups. Main thread
// only.

#include <cstdint>

#include "object/entity/event_receiver.h"
#include "object/entity/state_machine.h"

class CSmartObject;
class ObjectPool;
struct WorldEntry;

constexpr uint32_t kSmartObjectClassHash = 0x0D4B7D42u;
// The placed entry's properties: spawn as soon as armed; the type name (folders and an
// extension allowed).
constexpr uint32_t kSmartObjectPropImmediateSpawn = 0x3543808Eu;
constexpr uint32_t kSmartObjectPropTypeName = 0x6E167DD5u;
// The events the spawner reacts to.
constexpr uint32_t kSpawnerArm = 1;
constexpr uint32_t kSpawnerSpawn = 2;
constexpr uint32_t kSpawnerSpawnAlt = 0x4F1066FBu;
constexpr int32_t kSmartObjectPoolCapacity = 32;
constexpr const char* kSmartObjectPoolName = "SmartObjects";

class CSmartObjectSpawner : public CEventReceiver {
 public:
  // In "Inactive" without callbacks, subscribed under the placed entry's groups.
  explicit CSmartObjectSpawner(ScriptObject* placed);
  ~CSmartObjectSpawner() override;
  CSmartObjectSpawner(const CSmartObjectSpawner&) = delete;
  CSmartObjectSpawner& operator=(const CSmartObjectSpawner&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void HandleEvent(const CMessage& message) override;
  const char* GetName() const override { return machine_.GetName(); }
  ScriptObject* GetInstance() const override { return placed_; }

  // The placed entry; null without one.
  WorldEntry* PlacedEntry() const;
  const CTableStateMachine& Machine() const { return machine_; }
  // The object it spawned; null before (or when none could be made). Not owned.
  CSmartObject* Spawned() const { return spawned_; }

  // The state table's actions.
  void Arm();
  void Spawn();

  static const StateDef& EmptyState();
  static const StateDef& ReadyState();
  static const StateDef& InactiveState();

 private:
  // The owner the state machine hands its callbacks.
  struct OwnerPart {
    CSmartObjectSpawner* spawner;
  };

  OwnerPart owner_{this};
  ScriptObject* placed_;
  CTableStateMachine machine_;
  CSmartObject* spawned_ = nullptr;
};

// The class factory of the placed class: operation 0 makes the spawner as the script object's
// component, operation 1 deletes it. Always true.
bool SmartObjectSpawner_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                                uintptr_t reserved);

// The object the registry's factory makes for the type (the argument is ignored): null when
// the pool is full or not made.
CSmartObject* CreatePooledSmartObject();
// The factory's pool; for the level's checks and the tests.
const ObjectPool& SmartObjectPool();
