#pragma once

// The script a held weapon runs: a script object created by class name in the weapon's script
// holder, whose component (the state machine of its weapon class) is bound to the weapon and
// to the arms of the weapon's player. The classes themselves come with the gun, grenade, item,
// mounted-gun and map scripts; each derives this binding beside its state-machine base.

#include <cstdint>

#include "object/base/weak_ref.h"
#include "object/entity/event_timer.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"

// The script classes by weapon class.
constexpr const char* kWeaponScriptClass = "WeaponScript";
constexpr const char* kMountedGunScriptClass = "MMGScript";
constexpr const char* kGrenadeScriptClass = "GrenadeScript";
constexpr const char* kInventoryScriptClass = "InventoryScript";

// The class name of the script for a weapon class, or null for a class without one. The
// inventory items' script runs only in a game that is not multiplayer.
const char* WeaponScriptClassFor(uint32_t weaponClassId, bool multiplayer);

// The spine clip that brings a script's arms back from a revive in the player's stance (0
// prone, 1 crouched, 2 standing); null for any other stance.
const char* ReviveSpineClipFor(int32_t stance);

// A script without arms stands the timer in for the arms' notice: a notice is posted to the
// receiver at the next update, as the arms post one for a clip they lack; none cancels a
// notice still to come, as a new clip takes the arms' notice.
void ArmsNoticeWithoutArms(CEventTimer& timer, int32_t notice, CEventReceiver& receiver);

class WeaponScriptBinding {
 public:
  virtual ~WeaponScriptBinding() = default;
  // Keeps both weakly: a weapon or arms object that goes reads null. Without arms the script
  // drives the weapon side only.
  virtual void BindWeapon(CPlayerWeapon* weapon, CPlayerArms* arms);

  CPlayerWeapon* BoundWeapon() const { return m_weapon.get(); }
  CPlayerArms* BoundArms() const { return m_arms.get(); }

 private:
  CWeakRef<CPlayerWeapon> m_weapon;
  CWeakRef<CPlayerArms> m_arms;
};
