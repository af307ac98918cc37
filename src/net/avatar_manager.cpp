#include "net/avatar_manager.h"

// TODO(pending): the avatar manager.
void AvatarManager::PrepareAvatarPool() {}
void AvatarManager::Update() {}

AvatarManager& GetAvatarManager() {
  static AvatarManager manager;
  return manager;
}
