#pragma once

// The script of grenades and charges a player holds: prime, cook, throw softly or in full,
// the fuse running out in the hand, and fetching the next one. A table-driven entity in the
// GAME pool, one per held grenade, registered under the hash of "GrenadeScript". Main thread
// only.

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

namespace GrenadeScriptEvent {
constexpr uint32_t kTakeUp = 2;
constexpr uint32_t kTakeUpAtOnce = 0x4f1066fbu;
constexpr uint32_t kFire = 4;
constexpr uint32_t kCook = 5;
constexpr uint32_t kMelee = 7;
constexpr uint32_t kHolster = 13;
constexpr uint32_t kDraw = 14;
constexpr uint32_t kPosture = 15;
constexpr uint32_t kArmsDone = 24;
constexpr uint32_t kPrimeTimer = 40;
constexpr uint32_t kFetchTimer = 41;
constexpr uint32_t kFuseTimer = 42;
constexpr uint32_t kRelease = 49;
constexpr uint32_t kHideUpdate = 63;
constexpr uint32_t kCookIgnored = 64;
constexpr uint32_t kFireReleased = 65;
constexpr uint32_t kDemoCharge = 0x0b961928u;
constexpr uint32_t kShow = 0x428603f5u;
constexpr uint32_t kLeftHand = 0xdeaddeadu;
constexpr uint32_t kReviveStart = 0xfc97c7c7u;
constexpr uint32_t kReviveDone = 0xdc1bde1du;
}  // namespace GrenadeScriptEvent

// The hash of "GrenadeScript".
constexpr uint32_t kGrenadeScriptClassHash = 0x858ebbe8u;
// The fetch of the next grenade, in ticks.
constexpr float kGrenadeFetchTicks = 29.97f;
// A fuse that runs out in the hand goes off this soon.
constexpr float kGrenadeCookOffFuse = 0.1f;
// The player's body action of a throw.
constexpr int32_t kGrenadeThrowBodyAction = 5;

inline constexpr char kGrenadeScriptPoolTag[] = "GrenadeScript";
// From the GAME pool; null when it is full.
class GrenadeScript final : public CStateMachineEntity, public WeaponScriptBinding,
    public PoolAllocated<kPoolGame, kGrenadeScriptPoolTag> {
 public:
  explicit GrenadeScript(ScriptObject* object);
  ~GrenadeScript() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }

  // Also copies the fuse of the weapon's thrown type (0 without one).
  void BindWeapon(CPlayerWeapon* weapon, CPlayerArms* arms) override;

  const char* StateName() const { return GetMachine().GetName(); }
  bool PrimeTiming() const { return m_primeTiming != 0; }
  float ThrowStrength() const { return m_throwStrength; }
  bool FuseLit() const { return m_fuseLit != 0; }
  float FuseTime() const { return m_fuseTime; }
  const CEventTimer& PrimeTimer() const { return m_primeTimer; }
  const CEventTimer& FuseTimer() const { return m_fuseTimer; }
  const CEventTimer& FetchTimer() const { return m_fetchTimer; }

  struct Table;

 private:
  friend struct Table;

  CPlayer* Player() const;
  CWeapon* Gun() const;
  void Post(uint32_t id, uintptr_t argument = 0);
  void Tell(uint32_t id);
  void PlayWeapon(const char* name, float blend = 0.0f);
  // The arms play it; without arms the notice comes at the next update (see the gun's).
  void PlayArms(const char* name, int32_t notice, float blend = 0.0f);
  void PlayPair(const char* name, int32_t notice, float blend = 0.0f);
  bool HandsHave(const char* name) const;
  bool WeaponHas(const char* name) const;
  void SetWeaponBits(uint16_t bits, bool on);
  // "Primed" while lit and the bank has it, else "Idle".
  const char* HeldClip(bool hands) const;
  void UpdateThrowStrength();
  bool ClipEmpty() const;
  bool ReserveEmpty() const;

  uint8_t m_primeTiming = 0;
  float m_throwStrength = 0.0f;
  CEventTimer m_primeTimer;
  uint8_t m_fuseLit = 0;
  float m_fuseTime = 0.0f;
  CEventTimer m_fuseTimer;
  CEventTimer m_fetchTimer;
  CEventTimer m_armsTimer;
};

bool GrenadeScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                           uintptr_t reserved);
// True once the class is registered (also keeps the registration in the link).
bool GrenadeScript_FactoryRegistered();
