/*
 * Holds the single pointer through which the player code reaches the layers above it, with a
 * static inert object standing in while nothing is installed, so callers need no null check. Two
 * defaults too long for the header are here as well.
 */
#include "player/player_services.h"

#include "object/props/static_object_types.h"
#include "object/scene/world_update.h"

namespace {

PlayerServices gInertPlayerServices;
PlayerServices* gInstalledPlayerServices = nullptr;

}  // namespace

SpawnedSlot* PlayerServices::FindSpawnedObject(const CGameObject* /*object*/,
                                               StaticCollisionDescription* info) const {
  if (info != nullptr) *info = StaticCollisionDescription{};
  return nullptr;
}

void PlayerServices::GetScenePlayerList(std::vector<CGameObject*>* out) {
  if (out == nullptr) return;
  // The caller's old entries are dropped, and nodes without a soldier are skipped.
  out->clear();
  for (SpawnedSoldierNode* node = SpawnedSoldierList::Head(); node != nullptr; node = node->next) {
    if (CGameObject* soldier = node->Soldier()) out->push_back(soldier);
  }
}

PlayerServices& GetPlayerServices() {
  return gInstalledPlayerServices != nullptr ? *gInstalledPlayerServices : gInertPlayerServices;
}

void SetPlayerServices(PlayerServices* services) { gInstalledPlayerServices = services; }

bool PlayerServices_IsInstalled() { return gInstalledPlayerServices != nullptr; }
