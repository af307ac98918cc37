#include "net/game/net_damage_state.h"

#include <cmath>

#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/link/net_sender.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "object/entity/damage_message.h"

namespace {

uint16_t DamageOctant(const RQ::Vector3& v) {
  const NetGameServices& services = GetNetGameServices();
  if (services.directionToOctant == nullptr) return 0;
  return static_cast<uint16_t>(services.directionToOctant(v.x, v.y, v.z) & 7u);
}

uint32_t DamageSourceId(const CDamageMessage& damage) {
  const NetGameServices& services = GetNetGameServices();
  if (services.sourceNetId == nullptr || damage.GetSource() == nullptr) return kNetNoAttacker;
  return services.sourceNetId(damage);
}

// Whole points out of a fraction that grew by `amount`; a negative amount only lowers it.
uint32_t TakeWholePoints(float& fraction, float amount) {
  if (amount == 0.0f || !std::isfinite(amount)) return 0;
  fraction += amount;
  if (fraction < 1.0f) return 0;
  const float whole = std::floor(fraction);
  fraction -= whole;
  // More than a counter's turn in one go is still only counted modulo its range.
  return static_cast<uint32_t>(std::fmod(whole, 65536.0f));
}

}  // namespace

NetDamageState::NetDamageState(uint32_t netId)
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, GivenNetId{netId},
                      &NetDamageState::OnMessage, kFamilyLevelPlaying) {}

void NetDamageState::ClearAttackers() {
  bulletAttacker_ = kNetNoAttacker;
  pointAttacker_ = kNetNoAttacker;
  directedAttacker_ = kNetNoAttacker;
  self_ = 0;
}

void NetDamageState::Reset() {
  healingFraction_ = 0.0f;
  damageFraction_ = 0.0f;
  healing_ = 0;
  damage_ = 0;
  damageReceived_ = 0;
  total_ = 0;
  ClearAttackers();
}

void NetDamageState::AddToTotal(uint32_t points) {
  const uint64_t sum = uint64_t{total_} + points;
  float cap = 0.0f;
  if (owner_ != nullptr && owner_->AsPlayer() != nullptr) {
    cap = owner_->AsPlayer()->GetMaxHealth();
  }
  const uint64_t limit = cap > 0.0f ? static_cast<uint64_t>(cap) : 0;
  total_ = static_cast<uint32_t>(sum < limit ? sum : limit);
}

void NetDamageState::AddHealing(float amount) {
  const uint32_t points = TakeWholePoints(healingFraction_, amount);
  if (points == 0) return;
  healing_ = (healing_ + points) % kCounterModulo;
  dirtyMask |= kHealingBit;
}

void NetDamageState::AddDamage(float amount) {
  const uint32_t points = TakeWholePoints(damageFraction_, amount);
  if (points == 0) return;
  damage_ = (damage_ + points) % kCounterModulo;
  dirtyMask |= kDamageBit;
  ClearAttackers();
  AddToTotal(points);
}

void NetDamageState::RecordBulletHit(const CDamageMessage& damage) {
  AddDamage(damage.amount);
  const uint32_t attacker = DamageSourceId(damage);
  if (attacker == kNetNoAttacker) return;
  ClearAttackers();
  bulletAttacker_ = attacker;
  bulletDirection_ = damage.direction;
  bulletPosition_ = damage.point;
  bulletDetail_ = DamageOctant(damage.direction);
  dirtyMask |= kBulletBit;
}

void NetDamageState::RecordPointHit(const CDamageMessage& damage) {
  AddDamage(damage.amount);
  const uint32_t attacker = DamageSourceId(damage);
  if (attacker == kNetNoAttacker) return;
  ClearAttackers();
  pointAttacker_ = attacker;
  point_ = damage.point;
  pointDetail_ = DamageOctant(damage.point);
  dirtyMask |= kPointBit;
}

void NetDamageState::RecordDirectedHit(const CDamageMessage& damage) {
  AddDamage(damage.amount);
  const uint32_t attacker = DamageSourceId(damage);
  if (attacker == kNetNoAttacker) return;
  ClearAttackers();
  directedAttacker_ = attacker;
  dirtyMask |= kDirectedBit;
  if (owner_ != nullptr) owner_->OnDirectedHitPresentation(FindNetAvatarByNetId(attacker));
}

bool NetDamageState::CounterDelta(uint32_t received, uint32_t& last, uint32_t& delta) {
  uint32_t v = received;
  if (v < last) {
    v += kCounterModulo;
    if (v - last > kCounterModulo / 2) {
      delta = 0;
      return false;
    }
  }
  delta = v - last;
  last = v % kCounterModulo;
  return true;
}

uint32_t NetDamageState::PackUpdate(uint8_t, BitStream& s, uint32_t pending, bool) {
  const bool full = pending == 0xFFFFFFFF;
  if (full && IsRemoteOwned(*this)) return 0xFFFFFFFF;
  if (enabled_ == 0) return pending;
  uint32_t written = 0;
  s.WriteBool(false);
  s.WriteBool(true);
  if (s.WriteBool((pending & kHealingBit) != 0)) {
    s.WriteBits(healing_, kCounterBits);
    written |= kHealingBit;
  }
  if (s.WriteBool((pending & kDamageGroup) != 0)) {
    // The server's count is the damage its copy took.
    s.WriteBits(total_ % kCounterModulo, kCounterBits);
    if (s.WriteBool(bulletAttacker_ != kNetNoAttacker)) {
      s.WriteNetId(bulletAttacker_);
      s.WriteBits(uint32_t{bulletDetail_}, kDetailBits);
    }
    s.WriteBool(self_ != 0);
    if (s.WriteBool(pointAttacker_ != kNetNoAttacker)) {
      s.WriteNetId(pointAttacker_);
      s.WriteBits(uint32_t{pointDetail_}, kDetailBits);
    }
    if (s.WriteBool(directedAttacker_ != kNetNoAttacker)) s.WriteNetId(directedAttacker_);
    written |= pending & kDamageGroup;
  }
  if (full) written |= ~uint32_t{63};
  return written;
}

void NetDamageState::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  BitStream& s = *stream;
  auto* state = dynamic_cast<NetDamageState*>(target);
  const bool trusted = state != nullptr && state->owner_ != nullptr && IsOwnedBy(*state, sender);
  if (s.ReadBool()) {
    float amount = 0.0f;
    s.ReadQuantizedFloat(amount, kEventBits, kEventMin, kEventMax);
    if (s.HasReadError() || !trusted) return;
    // Damage the player did to itself: counted and passed on; its health was changed by its
    // own console.
    state->AddDamage(amount);
    state->ClearAttackers();
    state->self_ = 1;
    state->dirtyMask |= kSelfBit;
    return;
  }
  const bool enabled = s.ReadBool();
  const bool hasHealing = s.ReadBool();
  const uint32_t healing = hasHealing ? s.ReadBits(kCounterBits) : 0;
  const bool hasDamage = s.ReadBool();
  uint32_t damage = 0;
  if (hasDamage) {
    damage = s.ReadBits(kCounterBits);
    // The attackers the console names are read past: the server records its own.
    uint32_t attacker = 0;
    if (s.ReadBool()) {
      s.ReadNetId(attacker);
      s.ReadBits(kDetailBits);
    }
    s.ReadBool();  // self
    if (s.ReadBool()) {
      s.ReadNetId(attacker);
      s.ReadBits(kDetailBits);
    }
    if (s.ReadBool()) s.ReadNetId(attacker);
  }
  if (s.HasReadError() || !trusted) return;
  NetDamageState& st = *state;
  if ((enabled ? 1 : 0) != st.enabled_) {
    st.enabled_ = enabled ? 1 : 0;
    if (enabled) st.Reset();
  }
  // The server causes every change of its avatars' health itself (its hit response, its
  // heals), and its own counters go to the console. Counters that only repeat them change
  // nothing; counters that run ahead of them claim a change the server did not cause: refused
  // and counted, and neither the health nor the attackers they name are taken or passed on.
  uint32_t ownHealing = st.healing_;
  uint32_t ownDamage = st.total_ % kCounterModulo;
  uint32_t healed = 0;
  uint32_t hurt = 0;
  if (hasHealing) CounterDelta(healing, ownHealing, healed);
  if (hasDamage) {
    CounterDelta(damage, ownDamage, hurt);
    st.damageReceived_ = damage;
  }
  if (healed > 0 || hurt > 0) st.owner_->RefuseClaim(NetClaim::kHealthChange);
}
