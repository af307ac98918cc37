/*
 * Keeps the live avatars in a fixed pool with two pointer arrays: active_ in join order and free_
 * as a stack. AddAvatar moves a record from free_ to active_ and Remove moves it back, while
 * look-ups scan active_ only. A pointer kept after its player left may later name another player;
 * FindByJoin tells the two apart by the join serial.
 */
#include "net/avatar_manager.h"

#include <cstring>

#include "net/net_message_ids.h"

namespace {

// Joins counted over the whole run: a player of a later session is not one of an earlier.
uint32_t gAvatarJoins = 0;

}  // namespace

AvatarManager::AvatarManager()
    : NetFamilyObject(kFamilyPriorityManager, kClassId, kNetOwnerNobody, &RefuseUnbuiltFamily,
                      kFamilyLevelPlaying) {}

void AvatarManager::PrepareAvatarPool() {
  if (freeCount_ >= 0) return;
  // Filled backwards so that pool_[0] is on top and taken first. The return above keeps a repeated
  // call from listing records in use as free.
  for (int i = 0; i < kMaxAvatars; ++i) free_[i] = &pool_[kMaxAvatars - 1 - i];
  freeCount_ = kMaxAvatars;
}

void AvatarManager::Update() {}

ServerAvatar* AvatarManager::AddAvatar(uint32_t netId, const char* name, int32_t team) {
  PrepareAvatarPool();
  // The top byte is the owner index: 0x1F000001 gives 31 and passes, 0x20000001 gives 32 and is
  // refused.
  if ((netId >> 24) >= static_cast<uint32_t>(kMaxAvatars)) return nullptr;
  if (freeCount_ == 0 || count_ >= kMaxAvatars || FindByNetId(netId) != nullptr) return nullptr;
  ServerAvatar* avatar = free_[--freeCount_];
  // A pooled object still holds the last player's bytes: rights must not pass on.
  *avatar = ServerAvatar{};
  avatar->netId = netId;
  avatar->joinSerial = ++gAvatarJoins;
  if (name != nullptr) {
    std::strncpy(avatar->name, name, ServerAvatar::kNameSize - 1);
    avatar->name[ServerAvatar::kNameSize - 1] = '\0';
  }
  avatar->team = team;
  active_[count_++] = avatar;
  return avatar;
}

void AvatarManager::Remove(int32_t joinIndex) {
  ServerAvatar* avatar = active_[joinIndex];
  // The index must be from 0 to count_ - 1. Closing the gap keeps join order: with three avatars,
  // removing index 1 moves index 2 down.
  for (int32_t i = joinIndex; i + 1 < count_; ++i) active_[i] = active_[i + 1];
  active_[--count_] = nullptr;
  free_[freeCount_++] = avatar;
}

void AvatarManager::RemoveByNetId(uint32_t netId) {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->netId == netId) {
      Remove(i);
      return;
    }
  }
}

void AvatarManager::RemoveByPlayerIndex(int32_t playerIndex) {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->PlayerIndex() == playerIndex) {
      Remove(i);
      return;
    }
  }
}

// Removing from the end means no entry has to shift.
void AvatarManager::Reset() {
  while (count_ > 0) Remove(count_ - 1);
}

ServerAvatar* AvatarManager::FindByPlayerIndex(int32_t playerIndex) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->PlayerIndex() == playerIndex) return active_[i];
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    if (std::strcmp(active_[i]->name, name) == 0) return active_[i];
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByNetId(uint32_t netId) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->netId == netId) return active_[i];
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByJoin(uint32_t netId, uint32_t joinSerial) const {
  ServerAvatar* avatar = FindByNetId(netId);
  return avatar != nullptr && avatar->joinSerial == joinSerial ? avatar : nullptr;
}

ServerAvatar* AvatarManager::At(int32_t joinIndex) const {
  return joinIndex >= 0 && joinIndex < count_ ? active_[joinIndex] : nullptr;
}
