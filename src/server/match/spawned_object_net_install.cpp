#include "server/match/spawned_object_net_install.h"

#include "engine/math/matrix4.h"
#include "net/game/net_managers.h"
#include "net/game/net_spawns.h"
#include "object/spawning/spawned_objects.h"
#include "server/data/core_game.h"

namespace {

constexpr uint8_t kSpawnSessionRoleServer = 1;
// A dropped weapon fades out over its lifetime as the game's own drops do.
constexpr float kDroppedPickupFadeSeconds = 33.0f;
constexpr float kDroppedPickupFadeDelay = 0.9090909f;

bool SpawnNetIsNetworked() { return GetCoreGame().IsNetworked(); }

// This program is always its session's server.
uint8_t SpawnNetSessionRole() { return kSpawnSessionRoleServer; }

bool SpawnNetAnnounce(SpawnedSlot* slot, const SpawnAnnouncement& spawn) {
  NetSpawnManager* manager = GetNetSpawnManager();
  // Without a session's manager there is nobody to tell.
  return manager == nullptr || manager->AnnounceSpawn(slot, spawn);
}

SpawnedObjectNetHooks MakeServerSpawnNetHooks() {
  SpawnedObjectNetHooks hooks;
  hooks.isNetworked = &SpawnNetIsNetworked;
  hooks.sessionRole = &SpawnNetSessionRole;
  hooks.announceSpawn = &SpawnNetAnnounce;
  hooks.broadcastOnce = &NetSpawnRecord_BroadcastOnce;
  hooks.removeRecord = &NetSpawnRecord_Remove;
  return hooks;
}

const SpawnedObjectNetHooks kServerSpawnNetHooks = MakeServerSpawnNetHooks();

}  // namespace

const SpawnedObjectNetHooks& ServerSpawnNetHooks() { return kServerSpawnNetHooks; }

// Unrotated, neither staying nor thrown, with its rounds, and a phantom that players touch.
void ServerSpawnDroppedPickup(uint32_t typeId, const RQ::Vector3& at, uint32_t rounds, uint32_t kind) {
  RQ::Matrix4 placement;
  placement.Identity();
  placement.m[12] = at.x;
  placement.m[13] = at.y;
  placement.m[14] = at.z;
  SpawnedSlot* slot = SpawnedObjectPool::Spawn(placement, static_cast<int32_t>(typeId), false,
                                               false, 0, rounds, kind, false, nullptr, true);
  CStaticObject* object = slot != nullptr ? slot->Object() : nullptr;
  if (object != nullptr) object->StartFade(kDroppedPickupFadeSeconds, kDroppedPickupFadeDelay);
}
