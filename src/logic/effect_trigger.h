#pragma once

// The effect trigger: a level object that spawns a mesh actor where something happens to it,
// at a player or character that enters its volume (or that a trigger message names), or at the
// point where a weapon hits its optional fixed body (collision layer 27). Messages enable and
// disable it; KillMessage makes it deaf for good. Every hit is handed on to the object that
// hit it, spawned at or not. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/node_framework.h"
#include "object/scene/game_object.h"

namespace PhysicsKit {
class Collidable;
}

constexpr uint32_t kEffectTriggerTypeHash = 0x31FC0A5Au;

constexpr uint32_t kEffectPropBuildBody = 0x278E4C26u;    // bool
constexpr uint32_t kEffectPropPlayers = 0x013EE9DCu;      // bool: players trigger it
constexpr uint32_t kEffectPropCharacters = 0xF0C0B7B1u;   // int: characters trigger it unless 0
constexpr uint32_t kEffectPropEnterActor = 0x8530E114u;   // string: the actor at an entrant
constexpr uint32_t kEffectPropHitActor = 0x6E559369u;     // string: the actor at a hit point
constexpr uint32_t kEffectTriggerLayer = 27;
constexpr int32_t kEffectTriggersPerBlock = 2;

class EffectTrigger;

// The trigger's receiver part, with its own machine; callbacks reach the trigger through it.
class EffectTriggerReceiver final : public CReceiverFirstEntity {
 public:
  explicit EffectTriggerReceiver(EffectTrigger& trigger) : trigger_(trigger) {}
  void Start(ScriptObject* object, const StateDef* initial) { Attach(object, initial); }
  EffectTrigger& Trigger() const { return trigger_; }

 private:
  EffectTrigger& trigger_;
};

class EffectTrigger final : public CGameObject {
 public:
  explicit EffectTrigger(ScriptObject* object);
  ~EffectTrigger() override;

  static const StateDef kDeaf;
  static const StateDef kListening;
  static const StateDef kEnabled;
  static const StateDef kDisabled;

  static EffectTrigger* FromOwner(void* owner) {
    EffectTriggerReceiver* receiver = CReceiverFirstEntity::FromOwner<EffectTriggerReceiver>(owner);
    return receiver != nullptr ? &receiver->Trigger() : nullptr;
  }

  // A weapon's hit: the hit actor at the hit's point while enabled (with at least one contact),
  // then the hit goes on to the object that made it.
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  const char* GetName() const override;
  CEventReceiver* GetEventReceiver() override { return &receiver_; }
  using CGameObject::GetEventReceiver;
  ScriptObject* GetScriptObjectRef() override { return node_; }

  // --- the table's actions ---
  void SetEnabled(bool on) { enabled_ = on ? 1 : 0; }
  void GoDeaf();
  // The enter actor at the object a volume event or a message names.
  void SpawnAtObject(const CMessage& message);
  // The actor of that string property at the place; nothing for a place that is no place.
  void SpawnActor(uint32_t actorProperty, const RQ::Vector3& at);

  bool Enabled() const { return enabled_ != 0; }
  PhysicsKit::Collidable* Body() const { return body_; }
  EffectTriggerReceiver& Receiver() { return receiver_; }
  ScriptObject* Node() const { return node_; }

  // The class's own allocator (two triggers a block, made before main): the factory's.
  static void* Allocate();
  static void Free(void* block);
  static uint32_t AllocatedCount();

 private:
  void BuildBody();

  PhysicsKit::Collidable* body_ = nullptr;
  uint64_t bodyWorld_ = 0;
  ScriptObject* node_;
  EffectTriggerReceiver receiver_;
  uint8_t enabled_ = 0;
  bool handingOn_ = false;
};

// Operation 0 builds the trigger in the class's allocator and appends its receiver part;
// 1 ends component 0's trigger and gives its memory back.
bool EffectTrigger_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                           uintptr_t reserved);
