#include "player/player_services.h"

#include "object/props/static_object_types.h"

namespace {

PlayerServices gInertPlayerServices;
PlayerServices* gInstalledPlayerServices = nullptr;

}  // namespace

SpawnedSlot* PlayerServices::FindSpawnedObject(const CGameObject* /*object*/,
                                               StaticCollisionDescription* info) const {
  if (info != nullptr) *info = StaticCollisionDescription{};
  return nullptr;
}

PlayerServices& GetPlayerServices() {
  return gInstalledPlayerServices != nullptr ? *gInstalledPlayerServices : gInertPlayerServices;
}

void SetPlayerServices(PlayerServices* services) { gInstalledPlayerServices = services; }

bool PlayerServices_IsInstalled() { return gInstalledPlayerServices != nullptr; }
