#include "server/match/spawned_object_net_install.h"

#include "net/game/net_managers.h"
#include "object/spawning/spawned_objects.h"
#include "server/data/core_game.h"

namespace {

constexpr uint8_t kSpawnSessionRoleServer = 1;

bool SpawnNetIsNetworked() { return GetCoreGame().IsNetworked(); }

// This program is always its session's server.
uint8_t SpawnNetSessionRole() { return kSpawnSessionRoleServer; }

void SpawnNetAnnounce(SpawnedSlot* slot, const SpawnAnnouncement& spawn) {
  NetSpawnManager* manager = GetNetSpawnManager();
  slot->netRecord = manager != nullptr ? manager->AnnounceSpawn(slot, spawn) : nullptr;
}

void SpawnNetBroadcastOnce(void* record) {
  if (NetSpawnManager* manager = GetNetSpawnManager()) {
    manager->BroadcastOnce(static_cast<NetSpawnRecord*>(record));
  }
}

void SpawnNetRemoveRecord(void* record) {
  if (NetSpawnManager* manager = GetNetSpawnManager()) {
    manager->RemoveRecord(static_cast<NetSpawnRecord*>(record));
  }
}

SpawnedObjectNetHooks MakeServerSpawnNetHooks() {
  SpawnedObjectNetHooks hooks;
  hooks.isNetworked = &SpawnNetIsNetworked;
  hooks.sessionRole = &SpawnNetSessionRole;
  hooks.announceSpawn = &SpawnNetAnnounce;
  hooks.broadcastOnce = &SpawnNetBroadcastOnce;
  hooks.removeRecord = &SpawnNetRemoveRecord;
  return hooks;
}

const SpawnedObjectNetHooks kServerSpawnNetHooks = MakeServerSpawnNetHooks();

}  // namespace

const SpawnedObjectNetHooks& ServerSpawnNetHooks() { return kServerSpawnNetHooks; }
