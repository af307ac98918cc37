#pragma once

#include <cstdint>

#include "net/game/net_family.h"
#include "net/game/net_spawns.h"

// The session singletons: one object per family that a session has once, each under owner 255
// with its family id as serial, the same net id on every machine, so that a console's message
// to it reaches it. Made by CreateNetManagers from the NETWORK pool and deleted by
// DestroyNetManagers; main thread only.

class AvatarManager;
class NetChat;

// The singletons of families whose messages are not read here yet. They exist so that the
// id of each is taken and every peer finds its object; their handler cannot know a body's
// length and ends the packet; they pack nothing.
class NetWeaponFire : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 10;
  NetWeaponFire();
};

class NetJoinHandshake : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 11;
  NetJoinHandshake();
};

class NetRoundEnd : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 12;
  NetRoundEnd();
};

// The session clock: a fixed id, and a state that is always pending for every peer.
class NetClock : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 13;
  static constexpr uint32_t kNetId = 0xFF00000D;
  NetClock();
  uint32_t ResetDirtyMask() override {
    dirtyMask = 0xFFFFFFFF;
    return 0xFFFFFFFF;
  }
};

class NetGameEvents : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 14;
  NetGameEvents();
};

// The singletons whose classes live in the server application, which installs their makers
// at start-up. A maker answers null when it could not make its object; a missing maker makes
// nothing.
struct NetManagerMakers {
  NetObject* (*makeAdminCommands)() = nullptr;
  void (*destroyAdminCommands)(NetObject*) = nullptr;
  NetChat* (*makeChat)() = nullptr;
  void (*destroyChat)(NetChat*) = nullptr;
  // The session's vote; made after the command object and gone first.
  void (*makeVote)() = nullptr;
  void (*destroyVote)() = nullptr;
};
void InstallNetManagerMakers(const NetManagerMakers& makers);
const NetManagerMakers& InstalledNetManagerMakers();

// Makes each singleton that is absent, in this order: the avatar manager, the join handshake,
// the weapon fire, the spawn manager (no entries), the chat, the round end, the clock, the game
// events, the command object, the vote. Runs when the network starts and again at each lobby
// game's start (a session ends with DestroyNetManagers).
void CreateNetManagers();
// Deletes the ones that exist, in the opposite order; every accessor answers null after it.
void DestroyNetManagers();

// Each answers the singleton, or null while it does not exist.
AvatarManager* GetAvatarManager();
NetJoinHandshake* GetNetJoinHandshake();
NetWeaponFire* GetNetWeaponFire();
NetSpawnManager* GetNetSpawnManager();
NetChat* GetNetChat();
NetRoundEnd* GetNetRoundEnd();
NetClock* GetNetClock();
NetGameEvents* GetNetGameEvents();
NetObject* GetAdminCommandObject();
// Made on first use when absent (null when memory is short).
NetWeaponFire* GetOrCreateNetWeaponFire();

// The width of the avatar message's kind: the smallest n with 2^n >= 4 kinds.
int NetAvatarKindBits();
