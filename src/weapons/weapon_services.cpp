#include "weapons/weapon_services.h"

#include "object/game_object.h"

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
