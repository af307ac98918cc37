#pragma once

// The script of the weapon a player holds at a mounted machine gun ("MMGScript"): the gun on
// the weapon's part layer 5 and its belt on layer 6, bursts while the trigger is held, the
// swap in and out on a short timer. A table-driven entity in the GAME pool. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "object/entity/event_timer.h"
#include "object/entity/state_machine_entity.h"
#include "player/character/weapon_script.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

class CPlayer;
class CWeapon;

namespace MMGScriptEvent {
constexpr uint32_t kTakeUp = 2;
constexpr uint32_t kTakeUpAtOnce = 0x4f1066fbu;
constexpr uint32_t kFire = 4;
constexpr uint32_t kHolster = 13;
constexpr uint32_t kDraw = 14;
constexpr uint32_t kPosture = 15;
constexpr uint32_t kArmsDone = 24;
constexpr uint32_t kBeltDone = 25;
constexpr uint32_t kSwapTimer = 40;
constexpr uint32_t kRefireTimer = 41;
constexpr uint32_t kShotLeaves = 49;
constexpr uint32_t kFireReleased = 65;
constexpr uint32_t kReviveStart = 0xfc97c7c7u;
}  // namespace MMGScriptEvent

constexpr uint32_t kMMGScriptClassHash = 0x500f4f9au;
constexpr uint32_t kMMGSwapSound = 0x2678b091u;

inline constexpr char kMMGScriptPoolTag[] = "MMGScript";
// From the GAME pool; null when it is full.
class MMGScript final : public CStateMachineEntity, public WeaponScriptBinding,
    public PoolAllocated<kPoolGame, kMMGScriptPoolTag> {
 public:
  explicit MMGScript(ScriptObject* object);
  ~MMGScript() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }
  const char* StateName() const { return GetMachine().GetName(); }
  const CEventTimer& SwapTimer() const { return m_swapTimer; }
  const CEventTimer& RefireTimer() const { return m_refireTimer; }

  struct Table;

 private:
  friend struct Table;
  CPlayer* Player() const;
  CWeapon* Gun() const;
  void Tell(uint32_t id);
  void PlayWeapon(const char* name, int32_t layer, int32_t notice);
  void PlayArms(const char* name, int32_t notice);
  void SetWeaponBits(uint16_t bits, bool on);
  bool ClipEmpty() const;
  void PlayBurst();

  CEventTimer m_swapTimer;
  CEventTimer m_refireTimer;
};

bool MMGScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                       uintptr_t reserved);
// True once the class is registered (also keeps its registration in the link).
bool MMGScript_FactoryRegistered();
