#pragma once

#include <cstdint>

#include "net/game/net_family.h"
#include "net/game/net_managers.h"

// The server's avatars: one per player who announced himself, in join order, taken from a
// pool of 32 and given back when he leaves. A console announces its avatar with message 8 (its
// net id and those of its three member objects, team, uniform, alive flag and name); the avatar
// itself, the network part of the player layer's server avatar, comes from that layer's pool.

class BitStream;
class NetAvatar;
class PlayerInterface;
struct NetAvatarCreateRecord;

// Message 8: the create flag and fields 2-4 always, fields 5-9 with the create flag.
struct AvatarAnnouncement {
  static constexpr int kNameSize = 13;  // at most 12 characters
  bool create = false;
  uint32_t avatarId = 0;
  uint32_t team = 0;
  uint32_t uniform = 0;
  uint32_t infoId = 0;
  uint32_t lifeId = 0;
  bool alive = false;
  uint32_t damageId = 0;
  char name[kNameSize] = {};
};
// False when the stream ended before the fields did.
bool ReadAvatarAnnouncement(BitStream& stream, AvatarAnnouncement& out);
void WriteAvatarAnnouncement(BitStream& stream, const AvatarAnnouncement& announcement);
// An avatar's announcement as the server passes it on: team of its player, its uniform, its
// members' ids, alive flag and its player's name.
AvatarAnnouncement AnnouncementOf(NetAvatar& avatar, bool create);

// The player layer's pool of server avatars: one taken, built with the create record (its
// member objects take exactly those ids), one given back. Until it is installed no avatar can
// be made, and a create changes nothing.
struct ServerAvatarFactory {
  NetAvatar* (*take)(const NetAvatarCreateRecord& record) = nullptr;
  void (*release)(NetAvatar* avatar) = nullptr;
  // Makes the pool's block; run by PrepareAvatarPool, once the memory pools exist.
  void (*prepare)() = nullptr;
};
void InstallServerAvatarFactory(const ServerAvatarFactory& factory);
// The installed factory (start-up checks it).
const ServerAvatarFactory& InstalledServerAvatarFactory();

// The join's rules, which a later change of team or uniform (message 16) meets too: teams 1
// and 2 in a team game, 3 otherwise; a uniform of the current map's theatre.
bool IsJoinTeamAllowed(uint32_t team);
bool IsJoinUniformAllowed(uint32_t uniform);

// What the commands read of an avatar.
struct ServerAvatar {
  static constexpr int kNameSize = 13;  // at most 12 characters
  // The commands carry a player's name in a field of 12 characters.
  static constexpr int kComparedNameChars = kNameSize - 1;

  // The name the player goes by: the one the others are shown, his avatar's, which a rename
  // changes. Every look-up by name and every log line takes this one.
  const char* Name() const;
  // True when the text names this player: it equals his name on the first 12 characters.
  bool IsNamed(const char* text) const;

  // (owner player index << 24) | serial; the owner index is the player's peer.
  uint32_t netId = 0;
  // The name of an entry that has no avatar (the tables that tests fill by hand); an entry
  // with one keeps none of its own.
  char nameWithoutAvatar[kNameSize] = {};
  int32_t team = 0;
  // Set by an administrator log-in; lives as long as the avatar.
  uint8_t administrator = 0;
  // The join announced this avatar to the others (stage 11); once per avatar.
  uint8_t announced = 0;
  // Counts the avatars taken from the pool: tells a player from a later one of the same id.
  uint32_t joinSerial = 0;
  // The avatar's network part, when the player layer made one.
  NetAvatar* avatar = nullptr;

  int32_t PlayerIndex() const { return static_cast<int32_t>(netId >> 24); }
};

// The session singleton of family 8 (GetAvatarManager).
class AvatarManager : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 8;
  static constexpr int kMaxAvatars = 32;

  AvatarManager();
  ~AvatarManager() override;

  // The id-8 handler: a console's create or remove, read whole, applied only for its own ids.
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  // The checks and the avatar's making; false when it was refused or nothing changed.
  bool OnCreate(uint8_t sender, const AvatarAnnouncement& announcement);
  // A leave starts: the avatar is queued once (a later leave of it does nothing); with notify
  // the player dies where he stands and every peer gets the remove message. Update finishes it.
  void RemoveAvatar(uint32_t netId, bool notify);
  // The join handshake's part: the create message of that player's avatar (and its weapon
  // change when it holds one) to every peer but its owner; nothing without an avatar.
  void AnnounceAvatar(int32_t playerIndex);
  // Every avatar's create message to the given peers, its own owner left out.
  void SendAllAvatarsTo(uint32_t peerMask);

  // The server's avatar pool, prepared in the first round of a networked session.
  void PrepareAvatarPool();
  // Once a game frame: finishes each pending leave whose player lives, whose body has played
  // its death out, or that has waited kLeaveWaitTicks; the player leaves the game manager, the
  // avatar goes back to the pool and the slots close up.
  void Update(float ticks);
  static constexpr float kLeaveWaitTicks = 599.4f;  // ten seconds
  int32_t PendingLeaves() const { return pendingCount_; }

  // Takes an entry for a player who announced himself (the name, cut to 12 characters, is the
  // entry's only until it gets its avatar). None when the pool is empty, the owner index is
  // not a player's (0-31) or an avatar has the id already.
  ServerAvatar* AddAvatar(uint32_t netId, const char* name, int32_t team);
  // Gives the avatar back to the pool (no message); an unknown id or index does nothing.
  void RemoveByNetId(uint32_t netId);
  void RemoveByPlayerIndex(int32_t playerIndex);
  // Level teardown: every avatar leaves the scene and goes back to the pool, pending leaves
  // with them; no leave is reported and the score records stay.
  void Reset();

  // The first avatar, in join order, whose owner index is the player index.
  ServerAvatar* FindByPlayerIndex(int32_t playerIndex) const;
  // The first avatar, in join order, that the text names (ServerAvatar::IsNamed); none for
  // null.
  ServerAvatar* FindByName(const char* name) const;
  ServerAvatar* FindByNetId(uint32_t netId) const;
  // The scene's player at the slot of the avatar with that id; null when no slot holds it.
  PlayerInterface* FindPlayerByNetId(uint32_t netId) const;
  // The avatar of that id while it is the same join; none after the player left.
  ServerAvatar* FindByJoin(uint32_t netId, uint32_t joinSerial) const;
  int32_t Count() const { return count_; }
  ServerAvatar* At(int32_t joinIndex) const;

 private:
  void Remove(int32_t joinIndex);
  void RemoveAvatarNow(uint32_t netId);
  // Ends at once the pending leaves of the avatars owned by that index.
  void FinishPendingLeavesOf(uint8_t owner);

  struct PendingLeave {
    uint32_t netId = 0;
    float waited = 0.0f;
  };
  PendingLeave pending_[kMaxAvatars];
  int32_t pendingCount_ = 0;

  ServerAvatar pool_[kMaxAvatars];
  // Pool entries not in use, the last given back on top: a leaver's avatar is the next one
  // taken, as a pool does.
  ServerAvatar* free_[kMaxAvatars] = {};
  int32_t freeCount_ = -1;  // -1: the free list is not built yet
  ServerAvatar* active_[kMaxAvatars] = {};
  int32_t count_ = 0;
};

// The session removed a player: his avatar leaves (the network's first host hook).
void OnNetPlayerRemoved(int32_t playerIndex);
