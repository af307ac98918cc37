/*
 * Picks a weapon's script class from its class id and binds the script to weapon and arms. Where
 * there are no arms, a timer delivers the notice to the receiver instead.
 */
#include "player/character/weapon_script.h"

#include "player/character/anim_notice.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"

const char* WeaponScriptClassFor(uint32_t weaponClassId, bool multiplayer) {
  switch (weaponClassId) {
    case 0x03eaa50au:
    case 0x51ce3554u:
    case 0x8f243751u:
    case 0x902bb5deu:
    case 0x985ed31cu:
      return kWeaponScriptClass;
    case 0x8ee65d66u:
      return kMountedGunScriptClass;
    case 0xed497beau:
    case 0xefd23667u:
      return kGrenadeScriptClass;
    case 0xb85c561cu:
      // Multiplayer gives the same null as an unknown class id, so a caller must test the name
      // before it creates a script object.
      return multiplayer ? nullptr : kInventoryScriptClass;
    default:
      return nullptr;
  }
}

void ArmsNoticeWithoutArms(CEventTimer& timer, int32_t notice, CEventReceiver& receiver) {
  if (notice == kAnimNoticeNone) {
    timer.Cancel();
    return;
  }
  // The notice number travels as the timer's event id, so the receiver handles it as an ordinary
  // timer event.
  timer.StartTimer(1.0f, static_cast<uint32_t>(notice), &receiver);
}

void WeaponScriptBinding::BindWeapon(CPlayerWeapon* weapon, CPlayerArms* arms) {
  m_weapon.Assign(weapon);
  m_arms.Assign(arms);
}

const char* ReviveSpineClipFor(int32_t stance) {
  switch (stance) {
    case 0:
      return "Spine_ReviveToProne";
    case 1:
      return "Spine_ReviveToCrouch";
    case 2:
      return "Spine_ReviveToStand";
    default:
      return nullptr;
  }
}
