#pragma once

#include <cstdint>

#include "net/net_family.h"
#include "net/net_managers.h"

// The server's avatars: one per player who announced himself, in join order, taken from a
// pool of 32 and given back when he leaves. This is the look-up side that the server's
// commands and the chat relay use; the replication of the avatars is not here yet.

// What the commands read of an avatar.
struct ServerAvatar {
  static constexpr int kNameSize = 13;  // at most 12 characters

  // (owner player index << 24) | serial; the owner index is the player's peer.
  uint32_t netId = 0;
  char name[kNameSize] = {};
  int32_t team = 0;
  // Set by an administrator log-in; lives as long as the avatar.
  uint8_t administrator = 0;
  // Counts the avatars taken from the pool: tells a player from a later one of the same id.
  uint32_t joinSerial = 0;

  int32_t PlayerIndex() const { return static_cast<int32_t>(netId >> 24); }
};

// The session singleton of family 8 (GetAvatarManager). Its messages are not read here yet:
// its handler ends the packet.
class AvatarManager : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 8;
  static constexpr int kMaxAvatars = 32;

  AvatarManager();

  // The server's avatar pool, prepared in the first round of a networked session.
  void PrepareAvatarPool();
  void Update();

  // Takes an avatar from the pool for a player who announced himself (name cut to 12
  // characters). None when the pool is empty, the owner index is not a player's (0-31) or an
  // avatar has the id already.
  ServerAvatar* AddAvatar(uint32_t netId, const char* name, int32_t team);
  // Gives the avatar back to the pool; an unknown id or index does nothing.
  void RemoveByNetId(uint32_t netId);
  void RemoveByPlayerIndex(int32_t playerIndex);
  // Level teardown: every avatar goes back to the pool.
  void Reset();

  // The first avatar, in join order, whose owner index is the player index.
  ServerAvatar* FindByPlayerIndex(int32_t playerIndex) const;
  // The first avatar, in join order, whose name equals the text byte for byte; none for null.
  ServerAvatar* FindByName(const char* name) const;
  ServerAvatar* FindByNetId(uint32_t netId) const;
  // The avatar of that id while it is the same join; none after the player left.
  ServerAvatar* FindByJoin(uint32_t netId, uint32_t joinSerial) const;
  int32_t Count() const { return count_; }
  ServerAvatar* At(int32_t joinIndex) const;

 private:
  void Remove(int32_t joinIndex);

  ServerAvatar pool_[kMaxAvatars];
  // Pool entries not in use, the last given back on top: a leaver's avatar is the next one
  // taken, as a pool does.
  ServerAvatar* free_[kMaxAvatars] = {};
  int32_t freeCount_ = -1;  // -1: the free list is not built yet
  ServerAvatar* active_[kMaxAvatars] = {};
  int32_t count_ = 0;
};
