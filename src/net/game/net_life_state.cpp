#include "net/game/net_life_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "object/entity/damage_message.h"

namespace {

void WriteLifeMatrix(BitStream& s, const RQ::Matrix4& m) {
  uint32_t words[BitStream::kBlockWords];
  std::memcpy(words, m.m, sizeof words);
  s.WriteBlock(words);
}

// The game manager's respawn wait of the avatar's player has time left.
bool RespawnWaitLeft(NetAvatar& avatar) {
  const NetGameServices& services = GetNetGameServices();
  float seconds = 0.0f;
  return services.respawnWait != nullptr && services.respawnWait(&avatar, &seconds) &&
         seconds > 0.0f;
}

}  // namespace

NetLifeState::NetLifeState(uint32_t netId, bool alive)
    : NetFamilyObject(kFamilyPriorityLife, kClassId, GivenNetId{netId}, &NetLifeState::OnMessage,
                      kFamilyLevelPlaying),
      alive_(alive ? 1 : 0) {
  spawn_.Identity();
}

uint32_t NetLifeState::PackUpdate(uint8_t, BitStream& stream, uint32_t pending, bool) {
  stream.WriteBool(true);
  return pending;
}

void NetLifeState::Send() {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody));
  s.WriteBool(false);
  if (s.WriteBool(alive_ != 0)) {
    WriteLifeMatrix(s, spawn_);
  } else {
    const NetDeathRecord& d = death_;
    if (s.WriteBool(d.killer != kNetNoAttacker)) s.WriteNetId(d.killer);
    s.WriteBool(d.damageFlag != 0);
    if (s.WriteBool(d.atPoint != 0)) s.WriteBits(d.detail, 8);
    s.WriteBool(d.directed != 0);
    s.WriteBool(d.bullet != 0);
    float wait = 0.0f;
    const NetGameServices& services = GetNetGameServices();
    const bool timed = services.respawnWait != nullptr && owner_ != nullptr &&
                       services.respawnWait(owner_, &wait);
    if (s.WriteBool(timed)) s.WriteQuantizedFloat(wait, kRespawnWaitBits, 0.0f, kRespawnWaitMax);
  }
  sender->SendMessage();
}

void NetLifeState::BookKill(const CDamageMessage& damage) {
  NetAvatar* killer = FindNetAvatarByNetId(death_.killer);
  const NetGameServices& services = GetNetGameServices();
  if (killer == nullptr || killer->AsPlayer() == nullptr || owner_ == nullptr) return;
  if (services.onPlayerKilled != nullptr) services.onPlayerKilled(killer, owner_, damage);
}

bool NetLifeState::ReportDeath(const CDamageMessage& damage) {
  if (alive_ == 0) return false;
  alive_ = 0;
  NetDeathRecord d;
  const NetGameServices& services = GetNetGameServices();
  if (services.sourceNetId != nullptr && damage.GetSource() != nullptr) {
    d.killer = services.sourceNetId(damage);
  }
  d.damageFlag = damage.sourceIsSoldier;
  d.atPoint = damage.hasPoint;
  d.detail = d.atPoint != 0 ? static_cast<uint8_t>(damage.side) : 0;
  d.directed = damage.kind == kDamageDirected ? 1 : 0;
  d.bullet = damage.kind == kDamageBulletHit ? 1 : 0;
  death_ = d;
  if (owner_ != nullptr) owner_->OnLifeChanged();
  if (d.killer != kNetNoAttacker) BookKill(damage);
  Send();
  return true;
}

void NetLifeState::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  BitStream& s = *stream;
  auto* life = dynamic_cast<NetLifeState*>(target);
  const bool trusted = life != nullptr && life->owner_ != nullptr && IsOwnedBy(*life, sender);
  if (s.ReadBool()) {
    // Registration.
    if (s.HasReadError() || !trusted) return;
    if (GetNetGameServices().addPlayer != nullptr && life->owner_->AsPlayer() != nullptr) {
      GetNetGameServices().addPlayer(life->owner_);
    }
    return;
  }
  const bool alive = s.ReadBool();
  if (alive) {
    uint32_t words[BitStream::kBlockWords] = {};
    s.ReadBlock(words);
    if (s.HasReadError() || !trusted) return;
    RQ::Matrix4 m;
    std::memcpy(m.m, words, sizeof m.m);
    // A matrix that is not finite would place the avatar nowhere.
    for (float v : m.m) {
      if (!std::isfinite(v)) return;
    }
    // Its place is a networked position, kept within the level's bounds as the movement's
    // fields are: the body's hit zones and the ground rays stand there in the physics world.
    if (const NetLevelBounds* bounds = GetBaseCompartment()) {
      const float lo[3] = {bounds->min.x, bounds->min.y, bounds->min.z};
      const float hi[3] = {bounds->max.x, bounds->max.y, bounds->max.z};
      for (int axis = 0; axis < 3; ++axis) {
        m.m[12 + axis] = std::min(std::max(m.m[12 + axis], lo[axis]), hi[axis]);
      }
    }
    if (life->alive_ != 0) return;
    // The game manager brings the dead back when their respawn wait runs out: a console's own
    // word that its player lives again stands only once no wait is left.
    if (RespawnWaitLeft(*life->owner_)) {
      life->owner_->RefuseClaim(NetClaim::kEarlyRevival);
      return;
    }
    if (!GetSessionManager().Limiter().Allow(sender, RelayFamily::kLifeState)) return;
    life->alive_ = 1;
    life->spawn_ = m;
    life->owner_->OnLifeChanged();
    life->owner_->PlaceAt(m);
    life->Send();
    return;
  }
  // A console's death record ends after the bullet flag.
  NetDeathRecord d;
  if (s.ReadBool()) {
    uint32_t killer = 0;
    s.ReadNetId(killer);
    d.killer = killer;
  }
  d.damageFlag = s.ReadBool() ? 1 : 0;
  if (s.ReadBool()) {
    d.atPoint = 1;
    d.detail = static_cast<uint8_t>(s.ReadBits(8));
  }
  d.directed = s.ReadBool() ? 1 : 0;
  d.bullet = s.ReadBool() ? 1 : 0;
  if (s.HasReadError() || !trusted) return;
  if (life->alive_ == 0) return;
  // Past the console's budget a change of life is neither applied nor relayed.
  if (!GetSessionManager().Limiter().Allow(sender, RelayFamily::kLifeState)) return;
  // Only the server's hit response credits a kill: the console's death stands, the killer it
  // names is neither booked nor passed on.
  if (d.killer != kNetNoAttacker) {
    life->owner_->RefuseClaim(NetClaim::kKillCredit);
    d.killer = kNetNoAttacker;
  }
  life->alive_ = 0;
  life->death_ = d;
  life->owner_->OnLifeChanged();
  life->owner_->Kill(d.atPoint != 0, d.detail);
  life->Send();
}
