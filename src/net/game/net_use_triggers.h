#pragma once

// Wire layout (families 254 and 244): a 2-bit code and a player's avatar net id (0 for none).
//   254 pick-up trigger: 0 use request, 1 activation request (consoles); 2 used by, 3 activated
//       (server)
//   244 reactivating trigger: 0 use request, 2 left (consoles); 1 use granted (server)

// The use triggers of a networked session: the server decides who gets each use. A console
// asks, the server answers every peer, each side then runs the plain node's reaction. A
// console may ask only for its own living avatar. Main thread only.

#include <cstdint>

#include "logic/use_trigger_nodes.h"
#include "net/game/net_family.h"

class BitStream;

class NetBazookaTrigger final : public NetFamilyObject, public BazookaTrigger {
 public:
  static constexpr uint32_t kClassId = 254;
  static constexpr int kCodeBits = 2;
  enum Code : uint32_t { kUseRequest = 0, kActivationRequest = 1, kUsedBy = 2, kActivated = 3 };

  explicit NetBazookaTrigger(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void OnPlayerUse(CPlayer& player) override;
  // The grantee's return of the trigger is due; when he left, the server brings it back
  // itself that long after the grant.
  void FrameUpdate(float ticks) override;

  void SendUsedBy(uint32_t playerId);
  void SendActivated();
  // Code 0: only while active; code 1: only by the last grantee, while inactive, once the
  // trigger's respawn time has passed since the grant. Refusals are counted.
  void OnUseRequest(uint8_t sender, uint32_t playerId);
  void OnActivationRequest(uint8_t sender, uint32_t playerId);

  uint32_t RefusedClaims() const { return refused_; }
  uint32_t Grantee() const { return granteeId_; }

 private:
  uint32_t refused_ = 0;
  // The last grant: its player's id and join, and the game time since it.
  uint32_t granteeId_ = 0;
  uint32_t granteeJoin_ = 0;
  float sinceGrant_ = 0.0f;
};

class NetReactivatingTrigger final : public NetFamilyObject, public CReactivatingTrigger {
 public:
  static constexpr uint32_t kClassId = 244;
  static constexpr int kCodeBits = 2;
  static constexpr int32_t kWaitingCapacity = 32;
  enum Code : uint32_t { kUseRequest = 0, kGranted = 1, kLeft = 2 };

  explicit NetReactivatingTrigger(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void RequestUse() override;
  void AddWaiting(CPlayer* player) override;
  void RemoveWaiting(CPlayer* player) override;
  void ServeNext() override;

  void SendGrant(uint32_t playerId);
  // False when the id is queued already or the queue is full (a 33rd id is refused).
  bool AddWaitingId(uint32_t playerId);
  void RemoveWaitingId(uint32_t playerId);
  void OnUseRequest(uint8_t sender, uint32_t playerId);
  void OnLeft(uint8_t sender, uint32_t playerId);

  int32_t WaitingIdCount() const { return waitingIdCount_; }
  uint32_t WaitingId(int32_t index) const { return waitingIds_[index]; }
  uint32_t RefusedClaims() const { return refused_; }

 private:
  // Ids whose player left (or another took his id) leave the queue.
  void DropLeavers();

  int32_t waitingIdCount_ = 0;
  uint32_t waitingIds_[kWaitingCapacity] = {};
  // The join of each queued id's player, which tells him from a later one of the same id.
  uint32_t waitingJoins_[kWaitingCapacity] = {};
  uint32_t refused_ = 0;
};
