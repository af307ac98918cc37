#pragma once

// The weapon scripts of the map a player holds up ("MapItemScript"), the simple gun of level
// objects ("SimpleGunScript", in the global heap, which nothing binds) and a two-state script
// class that only moves between its states. Table-driven entities, registered by their class
// hashes. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "object/entity/event_timer.h"
#include "object/entity/state_machine_entity.h"
#include "player/character/weapon_script.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

class CPlayer;

namespace MapScriptEvent {
constexpr uint32_t kTakeUp = 2;
constexpr uint32_t kTakeUpAtOnce = 0x4f1066fbu;
constexpr uint32_t kFire = 4;
constexpr uint32_t kHolster = 13;
constexpr uint32_t kDraw = 14;
constexpr uint32_t kPosture = 15;
constexpr uint32_t kArmsDone = 24;
constexpr uint32_t kTimer = 40;
constexpr uint32_t kShotLeaves = 49;
constexpr uint32_t kFireReleased = 65;
constexpr uint32_t kLeftHand = 0xdeaddeadu;
constexpr uint32_t kReviveStart = 0xfc97c7c7u;
constexpr uint32_t kActivate = 0x4f1066fbu;
constexpr uint32_t kDeactivate = 0xb16bd083u;
}  // namespace MapScriptEvent

constexpr uint32_t kMapItemScriptClassHash = 0x9312a35fu;
constexpr uint32_t kSimpleGunScriptClassHash = 0x89b5775eu;
constexpr uint32_t kIdleToggleScriptClassHash = 0x79305cdcu;

inline constexpr char kMapItemScriptPoolTag[] = "MapItemScript";
// From the GAME pool; null when it is full.
class MapItemScript final : public CStateMachineEntity, public WeaponScriptBinding,
    public PoolAllocated<kPoolGame, kMapItemScriptPoolTag> {
 public:
  explicit MapItemScript(ScriptObject* object);
  ~MapItemScript() override = default;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }
  const char* StateName() const { return GetMachine().GetName(); }
  bool Lowered() const { return m_lowered != 0; }

  struct Table;

 private:
  friend struct Table;
  CPlayer* Player() const;
  void Tell(uint32_t id);
  void PlayArms(const char* name, int32_t notice, float blend = 0.0f);
  void PlayPair(const char* name, int32_t notice);
  void PlaySpine(const char* name, int32_t notice);
  void SetWeaponBits(uint16_t bits, bool on);

  uint8_t m_lowered = 0;
};

// Made by level objects of its class; no binding call is made for it, so it acts on nothing.
class SimpleGunScript final : public CStateMachineEntity, public WeaponScriptBinding {
 public:
  explicit SimpleGunScript(ScriptObject* object);
  ~SimpleGunScript() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }
  const char* StateName() const { return GetMachine().GetName(); }
  const CEventTimer& Timer() const { return m_timer; }

  struct Table;

 private:
  friend struct Table;
  CEventTimer m_timer;
};

class IdleToggleScript final : public CStateMachineEntity {
 public:
  explicit IdleToggleScript(ScriptObject* object);
  ~IdleToggleScript() override = default;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }
  const char* StateName() const { return GetMachine().GetName(); }
};

bool MapItemScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                           uintptr_t reserved);
bool SimpleGunScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                             uintptr_t reserved);
bool IdleToggleScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved);
// True once the three classes are registered (also keeps their registrations in the link).
bool MapScripts_FactoriesRegistered();
