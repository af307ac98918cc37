#pragma once

#include <cstdint>

#include "engine/math/vector.h"
#include "net/game/net_family.h"

class CDamageMessage;
class NetAvatar;

// An avatar's health as running counters (family 18): healing and damage points modulo 2048,
// who caused the last damage and how, and a separate event for damage a player does to
// itself. Counters travel as 11-bit values; a receiver takes the difference to the last one.
class NetDamageState : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 18;
  static constexpr uint32_t kCounterModulo = 2048;
  static constexpr int kCounterBits = 11;
  static constexpr int kDetailBits = 3;
  static constexpr float kEventMin = 35.0f;
  static constexpr float kEventMax = 250.0f;
  static constexpr int kEventBits = 8;

  // Dirty bits.
  static constexpr uint32_t kHealingBit = 1;
  static constexpr uint32_t kDamageBit = 2;
  static constexpr uint32_t kBulletBit = 4;
  static constexpr uint32_t kSelfBit = 8;
  static constexpr uint32_t kPointBit = 16;
  static constexpr uint32_t kDirectedBit = 32;
  static constexpr uint32_t kDamageGroup = 0x3E;

  explicit NetDamageState(uint32_t netId);
  void BindOwner(NetAvatar* owner) { owner_ = owner; }

  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  // Back to a fresh life: counters, fractions, total and attackers cleared.
  void Reset();
  bool IsEnabled() const { return enabled_ != 0; }
  void SetEnabled(bool enabled) { enabled_ = enabled ? 1 : 0; }

  // Points counted as they pass whole ones; the fraction keeps the rest.
  void AddHealing(float amount);
  void AddDamage(float amount);
  // Attributed damage: the damage is added, then who did it is recorded.
  void RecordBulletHit(const CDamageMessage& damage);
  void RecordPointHit(const CDamageMessage& damage);
  void RecordDirectedHit(const CDamageMessage& damage);

  // The difference a received counter value makes to the last one: false (and `last` kept)
  // when it lies more than half the counter's range behind.
  static bool CounterDelta(uint32_t received, uint32_t& last, uint32_t& delta);

  uint32_t HealingCounter() const { return healing_; }
  uint32_t DamageCounter() const { return damage_; }
  uint32_t DamageTotal() const { return total_; }
  float HealingFraction() const { return healingFraction_; }
  uint32_t BulletAttacker() const { return bulletAttacker_; }
  uint32_t PointAttacker() const { return pointAttacker_; }
  uint32_t DirectedAttacker() const { return directedAttacker_; }
  bool SelfFlag() const { return self_ != 0; }
  uint32_t LastReceivedDamage() const { return damageReceived_; }

 private:
  void ClearAttackers();
  void AddToTotal(uint32_t points);
  NetAvatar* owner_ = nullptr;
  uint8_t enabled_ = 0;
  float healingFraction_ = 0.0f;
  float damageFraction_ = 0.0f;
  uint32_t healing_ = 0;
  uint32_t damage_ = 0;
  uint32_t damageReceived_ = 0;
  uint32_t bulletAttacker_ = 0xFFFFFFFE;
  RQ::Vector3 bulletPosition_;
  RQ::Vector3 bulletDirection_;
  uint16_t bulletDetail_ = 0;
  uint8_t self_ = 0;
  uint32_t pointAttacker_ = 0xFFFFFFFE;
  RQ::Vector3 point_;
  uint16_t pointDetail_ = 0;
  uint32_t directedAttacker_ = 0xFFFFFFFE;
  uint32_t total_ = 0;
};
