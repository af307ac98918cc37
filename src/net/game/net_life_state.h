#pragma once

#include <cstdint>

#include "engine/math/matrix4.h"
#include "net/game/net_family.h"

class CDamageMessage;
class NetAvatar;

// How an avatar died, as its life state carries it.
struct NetDeathRecord {
  uint32_t killer = 0xFFFFFFFE;  // none
  uint8_t damageFlag = 0;
  uint8_t atPoint = 0;
  uint8_t detail = 0;
  uint8_t directed = 0;
  uint8_t bullet = 0;
};

// Whether an avatar lives (family 17), where it spawned last, and how it died; its first
// per-tick bit registers the avatar's player with the game manager.
class NetLifeState : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 17;
  static constexpr int kRespawnWaitBits = 9;
  static constexpr float kRespawnWaitMax = 40.0f;

  NetLifeState(uint32_t netId, bool alive);
  void BindOwner(NetAvatar* owner) { owner_ = owner; }

  // One bit: registration.
  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  bool IsAlive() const { return alive_ != 0; }
  void SetAlive(bool alive) { alive_ = alive ? 1 : 0; }
  const RQ::Matrix4& SpawnMatrix() const { return spawn_; }
  void SetSpawnMatrix(const RQ::Matrix4& m) { spawn_ = m; }
  const NetDeathRecord& LastDeath() const { return death_; }

  // The state to every peer: the spawn matrix when alive, else the last death record with the
  // respawn wait.
  void Send();
  // The avatar died of that damage: false when it was dead already.
  bool ReportDeath(const CDamageMessage& damage);

 private:
  void BookKill(const CDamageMessage& damage);
  NetAvatar* owner_ = nullptr;
  uint8_t alive_ = 0;
  RQ::Matrix4 spawn_;
  NetDeathRecord death_;
};
