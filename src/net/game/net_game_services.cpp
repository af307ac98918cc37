/*
 * Holds the process-wide table of game callbacks and turns an attacker's net id into an avatar.
 */
#include "net/game/net_game_services.h"

#include "net/game/net_avatar.h"
#include "net/objects/net_object.h"

namespace {

NetGameServices gNetGameServices;

}  // namespace

void InstallNetGameServices(const NetGameServices& services) { gNetGameServices = services; }
const NetGameServices& GetNetGameServices() { return gNetGameServices; }

NetAvatar* FindNetAvatarByNetId(uint32_t netId) {
  if (netId == kNetNoAttacker || netId == kNoNetId) return nullptr;
  if (gNetGameServices.findAvatar != nullptr) return gNetGameServices.findAvatar(netId);
  // An id held by some other kind of object casts to null.
  return dynamic_cast<NetAvatar*>(LookupNetObject(netId));
}
