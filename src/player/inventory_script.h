#pragma once

// The script of a usable item a player holds ("InventoryScript"): drawn, held and used; the
// medical kit heals its holder and the soldiers in front of him, off-line only. A table-driven
// entity in the GAME pool. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "object/entity/state_machine_entity.h"
#include "player/character/weapon_script.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

class CPlayer;
class CWeapon;

namespace InventoryScriptEvent {
constexpr uint32_t kTakeUp = 2;
constexpr uint32_t kTakeUpAtOnce = 0x4f1066fbu;
constexpr uint32_t kUse = 4;
constexpr uint32_t kHolster = 13;
constexpr uint32_t kDraw = 14;
constexpr uint32_t kPosture = 15;
constexpr uint32_t kArmsDone = 24;
constexpr uint32_t kUseReleased = 65;
}  // namespace InventoryScriptEvent

constexpr uint32_t kInventoryScriptClassHash = 0xc54cfb0eu;
// The item that heals.
constexpr uint32_t kMedicalKitType = 0x6d3c2d50u;

inline constexpr char kInventoryScriptPoolTag[] = "InventoryScript";
// From the GAME pool; null when it is full.
class InventoryScript final : public CStateMachineEntity, public WeaponScriptBinding,
    public PoolAllocated<kPoolGame, kInventoryScriptPoolTag> {
 public:
  explicit InventoryScript(ScriptObject* object);
  ~InventoryScript() override = default;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }
  const char* StateName() const { return GetMachine().GetName(); }

  struct Table;

 private:
  friend struct Table;
  CPlayer* Player() const;
  CWeapon* Item() const;
  void Tell(uint32_t id);
  void PlayWeapon(const char* name, float blend = 0.0f);
  void PlayArms(const char* name, int32_t notice, float blend = 0.0f);
  void SetWeaponBits(uint16_t bits, bool on);
  // The kit's use: whether anybody was healed.
  bool Heal();
};

bool InventoryScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                             uintptr_t reserved);
bool InventoryScript_FactoryRegistered();
