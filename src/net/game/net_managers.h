#pragma once

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "net/game/net_family.h"
#include "net/game/net_spawns.h"

// The session singletons: one object per family that a session has once, each under owner 255
// with its family id as serial, the same net id on every machine, so that a console's message
// to it reaches it. Made by CreateNetManagers from the NETWORK pool and deleted by
// DestroyNetManagers; main thread only.

class AvatarManager;
class NetChat;

class CGameObject;
class NetThrownBullet;

// The launch of thrown projectiles (family 10, net_weapon_fire.h): a console's launch is
// checked, launched here under its id and passed on to the others; a bullet made here is
// announced to every peer.
class NetWeaponFire : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 10;
  NetWeaponFire();
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  void SendLaunch(uint32_t peerMask, uint32_t projectileId, uint32_t type, uint32_t tag,
                  const RQ::Matrix4& matrix, const RQ::Vector3& velocity, uint32_t shooterId);
  // Only a bullet made here is announced.
  void AnnounceLaunch(NetThrownBullet& projectile, uint32_t type, CGameObject* shooter);
};

// The singletons of families whose messages are not read here yet. They exist so that the
// id of each is taken and every peer finds its object; their handler cannot know a body's
// length and ends the packet; they pack nothing.

// The join handshake (family 11): a joining console asks for one stage at a time and the
// server answers each with what it needs, then its acknowledgement (join_handshake.h).
class NetJoinHandshake : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 11;
  NetJoinHandshake();
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  // A stage message (kind 0) to the peers of the mask.
  void SendStage(int32_t stage, uint32_t peerMask);
};

struct RoundEndValues;

// The round end (family 12, net_round_clock.h): the server tells every peer that the round
// ended and which level change is pending. Only the server sends it.
class NetRoundEnd : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 12;
  NetRoundEnd();
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  void Send(const RoundEndValues& values, uint32_t peerMask);
};

// The session clock (family 13, net_round_clock.h): a fixed id, a state that is always pending
// for every peer, and the consoles' pings, each answered to its console for ten seconds.
class NetClock : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 13;
  static constexpr uint32_t kNetId = 0xFF00000D;
  static constexpr uint32_t kDirtyJump = 0x1;
  static constexpr uint32_t kDirtyPing = 0x2;
  static constexpr uint32_t kDirtyAnswer = 0x4;
  static constexpr int kPingRecords = 32;
  static constexpr float kEmptyReceive = -15.0f;
  static constexpr double kPingLifeSeconds = 10.0;
  static constexpr uint8_t kNoPeer = 255;

  struct PingRecord {
    uint8_t peer = kNoPeer;
    float sendTime = 0.0f;
    float estimate = 0.0f;
    float receiveTime = kEmptyReceive;
  };

  NetClock();
  uint32_t ResetDirtyMask() override {
    dirtyMask = 0xFFFFFFFF;
    return 0xFFFFFFFF;
  }
  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool full) override;
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  // The session clock: seconds since the clock was made.
  double Now() const;
  // A console's ping: into its own record or the first stale one; dropped when none is.
  void StorePing(uint8_t peer, float sendTime, float estimate);
  // A leaver's records are emptied: a newcomer at his index must not get his answer.
  void ForgetPeer(int32_t peer);
  const PingRecord& Record(int index) const { return records_[index & (kPingRecords - 1)]; }
  float Latency() const { return latency_; }
  float Jump() const { return jump_; }
  bool Synced() const { return synced_ != 0; }

 private:
  double base_ = 0.0;
  uint8_t synced_ = 0;
  float latency_ = 0.0f;
  float jump_ = 0.0f;
  PingRecord records_[kPingRecords];
};
// The seconds the clock reads (the engine clock by default; tests install their own). Null
// puts back the default.
void SetNetClockSource(double (*seconds)());

// The game-state channel (family 14): what a joining player must learn once of the running
// round (join_snapshot.h). It flows from the server to the players only.
class NetGameEvents : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 14;
  NetGameEvents();
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  // The join snapshot to that player alone.
  void SendSnapshot(int32_t playerIndex);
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
  // The player list, which sends the join's names and level code on the game events; made
  // after them and gone before them.
  void (*makePlayerList)() = nullptr;
  void (*destroyPlayerList)() = nullptr;
};
void InstallNetManagerMakers(const NetManagerMakers& makers);
const NetManagerMakers& InstalledNetManagerMakers();

// Makes each singleton that is absent, in this order: the avatar manager, the join handshake,
// the weapon fire, the spawn manager (no entries), the chat, the round end, the clock, the game
// events, the player list, the command object, the vote. Runs when the network starts and again at each lobby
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
