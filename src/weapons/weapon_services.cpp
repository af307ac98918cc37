/*
 * Routes weapon code to whichever services object is installed, through one pointer that is never
 * null; an installed object is not owned and must outlive its use.
 */
#include "weapons/weapon_services.h"

#include "object/scene/game_object.h"

namespace {
WeaponServices gOfflineWeaponServices;
WeaponServices* gWeaponServices = &gOfflineWeaponServices;
}  // namespace

CGameObject* WeaponServices::PlayerOf(CGameObject* owner) {
  if (owner == nullptr || owner->AsPlayerBase() == nullptr) return nullptr;
  return owner;
}

WeaponServices& CurrentWeaponServices() { return *gWeaponServices; }

void SetWeaponServices(WeaponServices* services) {
  gWeaponServices = services != nullptr ? services : &gOfflineWeaponServices;
}
