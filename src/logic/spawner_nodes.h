#pragma once

// Level-logic nodes that place objects and mark ground: the object respawner, which keeps one
// spawned object in place and makes another after it is taken; the debris spawner, which
// throws a burst of pieces on each trigger; the territory trigger, which shows a player the
// side of the ground he stands on; and the two world data nodes, which only hold properties.
// Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "logic/node_framework.h"
#include "object/entity/event_timer.h"

struct SpawnedSlot;

constexpr uint32_t kObjectRespawnerTypeHash = 0x22917348u;
constexpr uint32_t kDebrisSpawnerTypeHash = 0xACEA45FDu;
constexpr uint32_t kTerritoryTriggerTypeHash = 0xAEDF2ABBu;
constexpr uint32_t kWorldDataNodeATypeHash = 0xF0CEB521u;
constexpr uint32_t kWorldDataNodeBTypeHash = 0x2B4B6B1Fu;

// The respawner's properties.
constexpr uint32_t kRespawnerPropEasy = 0x115BC125u;     // bool: made on difficulty 0
constexpr uint32_t kRespawnerPropNormal = 0x046376A3u;   // bool: difficulty 1
constexpr uint32_t kRespawnerPropHard = 0x164CB115u;     // bool: difficulty 2
constexpr uint32_t kRespawnerPropDelay = 0xEAE32FDEu;    // float seconds
constexpr uint32_t kRespawnerPropModel = 0xEB7EA942u;    // string: the model's file
constexpr uint32_t kRespawnerPropAmount = 0x4FBDD114u;   // int
constexpr uint32_t kRespawnerPropPhysics = 0x876C2D13u;  // bool
constexpr uint32_t kRespawnerPropPhantom = 0x5E6C028Bu;  // bool, default not physics
// What it hears beside the common ones: its object taken, and a retry after a failed spawn.
constexpr uint32_t kRespawnerTakenMessage = 0xE360809Fu;
constexpr uint32_t kRespawnerRetryMessage = 0xDA37A82Bu;
constexpr float kRespawnerStartTicks = 0.05994f;
constexpr float kRespawnerRetryTicks = 14.985f;

// The territory trigger's side property (only 0 and 1 are kept) and the side shown on leaving.
constexpr uint32_t kTerritoryPropSide = 0x6B85BBC5u;
constexpr uint32_t kTerritoryLeftSide = 2;

// The world data nodes' properties.
constexpr uint32_t kWorldDataPropValue = 0x6E296A2Bu;
constexpr uint32_t kWorldDataPropId = 0x0014B43Du;
constexpr uint32_t kWorldDataAStrings[2] = {0x2DC72F83u, 0xB4CE7E39u};
constexpr uint32_t kWorldDataBStrings[5] = {0x9FB93BDEu, 0x06B06A64u, 0x71B75AF2u, 0xEFD3CF51u,
                                            0x98D4FFC7u};

class ObjectRespawner final : public CStateMachineEntity {
 public:
  explicit ObjectRespawner(ScriptObject* object);
  ~ObjectRespawner() override;

  static const StateDef kUninitializedState;
  static const StateDef kInactiveState;
  static const StateDef kActiveState;
  static const StateDef kWaitingState;
  static const StateDef kTerminalState;

  static ObjectRespawner* FromOwner(void* owner) {
    return static_cast<ObjectRespawner*>(CStateMachineEntity::FromOwner(owner));
  }
  // Whether the difficulty allows the node at all (another difficulty skips the test).
  static bool AllowedAt(FlexPropHandle properties, int32_t difficulty);
  // The factory: nothing is made where the difficulty does not allow it.
  static bool Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                      uintptr_t reserved);

  // The table's actions.
  void StartDelayTimer();
  bool StartsActive() const;
  bool OnceOnly() const { return onceOnly_ != 0; }
  void EnterActive();
  void EnterWaiting();
  void Forget() { slot_ = nullptr; }
  void Release();

  float Delay() const { return delay_; }
  SpawnedSlot* Held() const { return slot_; }
  const CEventTimer& Timer() const { return timer_; }

 private:
  CEventTimer timer_;
  float delay_ = 0.0f;
  uint8_t onceOnly_ = 0;
  SpawnedSlot* slot_ = nullptr;
};

// The debris spawner's properties.
constexpr uint32_t kDebrisPropModel = 0xAD8E6C2Cu;          // string: the model's file
constexpr uint32_t kDebrisPropCone = 0x2B6D8924u;           // float degrees
constexpr uint32_t kDebrisPropSpeed = 0x82053C34u;          // float
constexpr uint32_t kDebrisPropVariation = 0x4E16E090u;      // float
constexpr uint32_t kDebrisPropCount = 0x35453D16u;          // int
constexpr uint32_t kDebrisPropRandomTurn = 0xBE3445A1u;     // bool
constexpr uint32_t kDebrisPropHalfX = 0xA683D919u;          // float
constexpr uint32_t kDebrisPropHalfY = 0xD184E98Fu;          // float
constexpr uint32_t kDebrisPropHalfZ = 0x3F8A88A3u;          // float (its absolute value)
constexpr uint32_t kDebrisPropSpin = 0x4CC011A8u;           // float degrees per second
constexpr uint32_t kDebrisPropSpinVariation = 0x8F53C0CFu;  // float
constexpr uint32_t kDebrisBoxShape = 2;

class DebrisSpawner final : public CStateMachineEntity {
 public:
  explicit DebrisSpawner(ScriptObject* object);
  ~DebrisSpawner() override;
  static const StateDef kInactiveState;
  static const StateDef kActiveState;
  static DebrisSpawner* FromOwner(void* owner) {
    return static_cast<DebrisSpawner*>(CStateMachineEntity::FromOwner(owner));
  }
  // One burst of pieces; how many were thrown.
  int32_t Burst();
  int32_t Thrown() const { return thrown_; }

 private:
  int32_t thrown_ = 0;
};

class TerritoryTrigger final : public CStateMachineEntity {
 public:
  explicit TerritoryTrigger(ScriptObject* object);
  ~TerritoryTrigger() override;
  static const StateDef kActiveState;
  static TerritoryTrigger* FromOwner(void* owner) {
    return static_cast<TerritoryTrigger*>(CStateMachineEntity::FromOwner(owner));
  }
  // The event's object, when it is the level's own player, is shown the side.
  void Show(const CMessage& message, uint32_t side);
  uint32_t Side() const { return side_; }

 private:
  uint32_t side_ = 0;
};

// The world data nodes hold their properties; the first node A with an id publishes it while
// any such node lives.
class WorldDataNodeA final : public CStateMachineEntity {
 public:
  explicit WorldDataNodeA(ScriptObject* object);
  ~WorldDataNodeA() override;
  static const StateDef kActiveState;
  float Value() const { return value_; }
  uint32_t Name(int index) const { return names_[index & 1]; }
  uint32_t Id() const { return id_; }
  // The published id (0 while none is).
  static uint32_t PublishedId();

 private:
  float value_ = 0.0f;
  uint32_t names_[2] = {0, 0};
  uint32_t id_ = 0;
};

class WorldDataNodeB final : public CStateMachineEntity {
 public:
  explicit WorldDataNodeB(ScriptObject* object);
  ~WorldDataNodeB() override;
  static const StateDef kActiveState;
  float Value() const { return value_; }
  uint32_t Name(int index) const { return names_[index % 5]; }

 private:
  float value_ = 0.0f;
  uint32_t names_[5] = {0, 0, 0, 0, 0};
};
