#include "player/player_services.h"

namespace {

PlayerServices gInertPlayerServices;
PlayerServices* gInstalledPlayerServices = nullptr;

}  // namespace

PlayerServices& GetPlayerServices() {
  return gInstalledPlayerServices != nullptr ? *gInstalledPlayerServices : gInertPlayerServices;
}

void SetPlayerServices(PlayerServices* services) { gInstalledPlayerServices = services; }

bool PlayerServices_IsInstalled() { return gInstalledPlayerServices != nullptr; }
