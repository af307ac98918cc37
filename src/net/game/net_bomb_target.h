#pragma once

// Wire layout (family 33): the code in 3 bits (0..4), then
//   0 carries, 1 no longer carries, 2 picked up: the player's net id
//   3 transition: serial (3 bits), state index (0..5, 3 bits), reason (0..2, 2 bits); then a
//     presence bit and the arm level (raw float) while the sender's target arms or defuses; a
//     presence bit and the elapsed fuse (raw float) while it is armed; a presence bit and the
//     actor's net id when there is one
//   4 fuse: the elapsed fuse time in ticks (raw float)
// State indices: 0 unarmed, 1 arming, 2 armed, 3 defusing, 4 exploded, 5 defused.

// The bomb target of a networked session: the server decides every state change and
// announces it with a 3-bit serial; a console asks for the changes its own player causes
// (starting or letting go of arming and defusing) and reports its player's pick-up of the
// laid bomb. Who carries, drops and picks up the bomb is announced as it happens, and the
// fuse clock every two seconds of fuse time. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/mp_bomb.h"
#include "net/game/net_family.h"

class BitStream;
class CStaticObject;
class NetAvatar;
class PlayerInterface;

// A code-3 message's fields.
struct NetBombTransition {
  uint32_t serial = 0;
  int32_t stateIndex = 0;
  int32_t reason = 0;
  bool hasArmLevel = false;
  float armLevel = 0.0f;
  bool hasFuse = false;
  float fuse = 0.0f;
  bool hasActor = false;
  uint32_t actorId = 0;
};
// Code 3 itself is written by the caller; false when the stream ended or a range was broken.
void WriteBombTransition(BitStream& stream, const NetBombTransition& t);
bool ReadBombTransition(BitStream& stream, NetBombTransition& t);

class NetBombTarget final : public NetFamilyObject, public MPBomb {
 public:
  static constexpr uint32_t kClassId = 33;
  static constexpr int32_t kCodeMax = 4;
  enum Code : uint32_t { kCarries = 0, kDropped = 1, kPickedUp = 2, kTransition = 3, kFuse = 4 };
  static constexpr int kSerialBits = 3;
  static constexpr int32_t kStateMax = 5;
  static constexpr int32_t kReasonMax = 2;
  static constexpr float kFuseSyncSeconds = 2.0f;
  // Accepted requests of one player at one target in one second of game time (each one is
  // announced to every peer).
  static constexpr int32_t kRequestsPerSecond = 4;
  static constexpr int32_t kPlayerSlots = 32;

  // Takes the record.
  NetBombTarget(ScriptObject* node, MPBombData* data);
  ~NetBombTarget() override;

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void Update(float ticks) override;
  MPBombState* ApproveTransition(MPBombState* next, CGameObject* actor, int32_t reason) override;
  void DropFromPlayer(CGameObject* player) override;
  void OnPickedUpBySoldier(CGameObject*) override {}
  void OnPickedUpByPlayer(CGameObject* player) override;
  void LayAtTeamSpawn(int32_t team) override;
  void OnDisarmed(int32_t value) override;
  void OnFuseTick(float elapsed) override;
  void GiveToRandomTeamPlayer() override;

  // Announces the change (next serial, code 3 to every peer) and answers the state to enter.
  virtual MPBombState* AnnounceTransition(MPBombState* next, PlayerInterface* actor,
                                          int32_t reason);
  void SendTransition(int32_t stateIndex, NetAvatar* actor, int32_t reason);
  // Codes 0, 1 and 2 naming the player (0 for none) to every peer.
  void SendPlayerCode(uint32_t code, PlayerInterface* player);

  // A console's messages on the server, read whole; each claim is checked, a refused one
  // changes nothing and is counted.
  void OnConsolePickup(uint8_t sender, uint32_t playerId);
  void OnConsoleRequest(uint8_t sender, const NetBombTransition& request);

  // The state at its index (null above 5), and a state's index (0 for none of the six).
  MPBombState* StateAt(int32_t index) const;
  int32_t IndexOf(const MPBombState* state) const;

  uint8_t TransitionSerial() const { return transitionSerial_; }
  float LastFuseSync() const { return lastFuseSync_; }
  uint32_t RefusedClaims() const { return refused_; }

 private:
  // The sender's own living avatar under that id; null otherwise.
  NetAvatar* SendersOwnAvatar(uint8_t sender, uint32_t playerId) const;
  // One more accepted request of the sender in the current second; false past the rate.
  bool TakeRequestQuota(uint8_t sender);
  // A change a player may cause: unarmed to arming and armed to defusing (begin), arming to
  // unarmed and defusing to armed (interrupted, by the actor itself).
  bool MayRequest(PlayerInterface& player, MPBombState* next, int32_t reason);
  void Refuse() { ++refused_; }

  uint8_t transitionSerial_ = 0;
  float lastFuseSync_ = 0.0f;
  uint32_t refused_ = 0;
  // Game time of this target, in ticks, and each player's request window in it.
  float clock_ = 0.0f;
  float windowStart_[kPlayerSlots] = {};
  int32_t windowCount_[kPlayerSlots] = {};
};

// The bomb last laid on the ground by a networked target (a drop or a lay at a team's
// start), while its pick-up still holds it; null otherwise.
const SpawnedSlot* LastLaidBomb();
RQ::Vector3 LastLaidBombPosition();
void ClearLastLaidBomb();

// The bomb factory's maker: takes the record, null (record freed) when no target can be had.
MPBomb* MakeNetBombTarget(ScriptObject* node, MPBombData* data);
