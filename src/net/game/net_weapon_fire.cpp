#include "net/game/net_weapon_fire.h"

#include <algorithm>
#include <cmath>

#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_thrown_bullet.h"
#include "net/game/server_avatar.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"

namespace {

constexpr int kPositionBits[3] = {13, 13, 8};
const NetLevelBounds kLaunchUnitBounds = {RQ::Vector3(0.0f, 0.0f, 0.0f),
                                          RQ::Vector3(1.0f, 1.0f, 1.0f)};
// The thrown types whose copies fly as grenades.
constexpr uint32_t kGrenadeTypeA = 0x4f41c991u;
constexpr uint32_t kGrenadeTypeB = 0xe19620afu;
constexpr float kPoolShare = static_cast<float>(kThrownPoolNetworked);

LaunchCounters gCounters;

const NetLevelBounds& BoundsOrUnit(const NetLevelBounds* bounds) {
  return bounds != nullptr ? *bounds : kLaunchUnitBounds;
}

// Computed in single precision step by step, so that every machine gets the same bits.
float LengthOf(const RQ::Vector3& v) {
  const float xx = v.x * v.x;
  const float yy = v.y * v.y;
  const float zz = v.z * v.z;
  const float sum = (xx + yy) + zz;
  return std::sqrt(sum);
}

float ClampUnit(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

// A thrown projectile's layer from its thrower's, as a weapon chooses it.
uint8_t ThrownLayerOf(const CGameObject* owner) {
  switch (owner != nullptr ? owner->GetCollisionLayer() : 0) {
    case 2:
    case 15: return 9;
    case 3:
    case 12: return 10;
    case 6: return 11;
    default: return kWeaponNoLayer;
  }
}

int32_t LiveShare() {
  const AvatarManager* avatars = GetAvatarManager();
  const int32_t players = avatars != nullptr && avatars->Count() > 0 ? avatars->Count() : 1;
  const int32_t share = static_cast<int32_t>(kPoolShare) / players;
  return std::max<int32_t>(1, std::min(kLaunchLivePerPlayer, share));
}

}  // namespace

const LaunchCounters& GetLaunchCounters() { return gCounters; }
void ResetLaunchCounters() { gCounters = LaunchCounters(); }

void LaunchAngles(const RQ::Vector3& velocity, float& pitch, float& yaw, float& speed) {
  speed = LengthOf(velocity);
  RQ::Vector3 d = velocity;
  if (speed != 0.0f) d = RQ::Vector3(velocity.x / speed, velocity.y / speed, velocity.z / speed);
  pitch = std::asin(ClampUnit(-d.z));
  yaw = std::atan2(d.x, d.y);
}

RQ::Vector3 LaunchDirection(float pitch, float yaw) {
  const float cp = std::cos(pitch);
  return RQ::Vector3(std::sin(yaw) * cp, std::cos(yaw) * cp, -std::sin(pitch));
}

RQ::Matrix4 LaunchMatrix(const RQ::Vector3& d, const RQ::Vector3& position) {
  const RQ::Vector3 first(d.y, -d.x, 0.0f);
  const RQ::Vector3 third = RQ::Cross(first, d);
  const float rows[16] = {first.x, first.y, first.z, 0.0f, d.x,        d.y,        d.z,        0.0f,
                          third.x, third.y, third.z, 0.0f, position.x, position.y, position.z, 1.0f};
  RQ::Matrix4 m;
  m.Set(rows);
  return m;
}

void WriteLaunch(BitStream& s, uint32_t projectileId, uint32_t type, uint32_t tag,
                 const RQ::Matrix4& matrix, const RQ::Vector3& velocity, uint32_t shooterId) {
  float pitch = 0.0f;
  float yaw = 0.0f;
  float speed = 0.0f;
  LaunchAngles(velocity, pitch, yaw, speed);
  const RQ::Vector3 at = matrix.Row(3);
  s.WriteNetId(projectileId);
  s.WriteBits(type, 32);
  s.WriteBits(tag, 32);
  WriteLevelCoord(at.x, s, 0);
  WriteLevelCoord(at.y, s, 1);
  WriteLevelCoord(at.z, s, 2);
  s.WriteQuantizedFloat(pitch, kLaunchPitchBits, -kLaunchPitchMax, kLaunchPitchMax);
  s.WriteQuantizedFloat(yaw, kLaunchYawBits, -kLaunchYawMax, kLaunchYawMax);
  s.WriteQuantizedFloat(speed, kLaunchSpeedBits, 0.0f, kLaunchSpeedMax);
  s.WriteNetId(shooterId);
}

bool ReadLaunch(BitStream& s, const NetLevelBounds* bounds, LaunchMessage& out) {
  const NetLevelBounds& b = BoundsOrUnit(bounds);
  s.ReadNetId(out.projectileId);
  out.type = s.ReadBits(32);
  out.tag = s.ReadBits(32);
  s.ReadQuantizedVector(out.position, kPositionBits, b.min, b.max);
  s.ReadQuantizedFloat(out.pitch, kLaunchPitchBits, -kLaunchPitchMax, kLaunchPitchMax);
  s.ReadQuantizedFloat(out.yaw, kLaunchYawBits, -kLaunchYawMax, kLaunchYawMax);
  s.ReadQuantizedFloat(out.speed, kLaunchSpeedBits, 0.0f, kLaunchSpeedMax);
  s.ReadNetId(out.shooterId);
  return !s.HasReadError();
}

void QuantiseShotForNetwork(RQ::Vector3& origin, RQ::Vector3& direction, bool precise) {
  const int pitchBits = precise ? kShotPrecisePitchBits : kLaunchPitchBits;
  const int yawBits = precise ? kShotPreciseYawBits : kLaunchYawBits;
  const float pitch = std::asin(ClampUnit(-direction.z));
  const float yaw = std::atan2(direction.x, direction.y);
  BitStream s;
  s.WriteQuantizedFloat(pitch, pitchBits, -kLaunchPitchMax, kLaunchPitchMax);
  s.WriteQuantizedFloat(yaw, yawBits, -kLaunchYawMax, kLaunchYawMax);
  WriteLevelCoord(origin.x, s, 0);
  WriteLevelCoord(origin.y, s, 1);
  WriteLevelCoord(origin.z, s, 2);
  s.SetPosition(0);
  float readPitch = 0.0f;
  float readYaw = 0.0f;
  RQ::Vector3 at;
  const NetLevelBounds& b = BoundsOrUnit(GetBaseCompartment());
  s.ReadQuantizedFloat(readPitch, pitchBits, -kLaunchPitchMax, kLaunchPitchMax);
  s.ReadQuantizedFloat(readYaw, yawBits, -kLaunchYawMax, kLaunchYawMax);
  s.ReadQuantizedVector(at, kPositionBits, b.min, b.max);
  direction = LaunchDirection(readPitch, readYaw);
  origin = at;
}

float QuantiseSpeedForNetwork(float speed) {
  BitStream s;
  s.WriteQuantizedFloat(speed, kLaunchSpeedBits, 0.0f, kLaunchSpeedMax);
  s.SetPosition(0);
  float out = 0.0f;
  s.ReadQuantizedFloat(out, kLaunchSpeedBits, 0.0f, kLaunchSpeedMax);
  return out;
}

// ---- the singleton ----------------------------------------------------------------------------

void NetWeaponFire::SendLaunch(uint32_t peerMask, uint32_t projectileId, uint32_t type,
                               uint32_t tag, const RQ::Matrix4& matrix,
                               const RQ::Vector3& velocity, uint32_t shooterId) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  WriteLaunch(sender->BeginMessage(*this, peerMask), projectileId, type, tag, matrix, velocity,
              shooterId);
  sender->SendMessage();
}

void NetWeaponFire::AnnounceLaunch(NetThrownBullet& projectile, uint32_t type,
                                   CGameObject* shooter) {
  if (!projectile.CreatedHere()) return;
  // The shooter's network part; the server's own characters have none.
  uint32_t shooterId = kNoNetId;
  if (auto* avatar = dynamic_cast<CServerAvatar*>(shooter)) {
    shooterId = static_cast<NetAvatar*>(avatar)->NetId();
  }
  RQ::Vector3 velocity;
  projectile.GetVelocity(velocity);
  SendLaunch(kEveryPeer, projectile.NetId(), type, projectile.Tag(), projectile.WorldMatrix(),
             velocity, shooterId);
}

void NetWeaponFire::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  LaunchMessage m;
  if (!ReadLaunch(*stream, GetBaseCompartment(), m) || target == nullptr) return;
  auto* self = dynamic_cast<NetWeaponFire*>(target);
  if (self == nullptr) return;

  // A console names only new bullets of its own: an id it owns, of the family's range, that
  // names nothing live here.
  const uint32_t serial = NetIdSerial(m.projectileId);
  if (NetIdOwner(m.projectileId) != sender || serial < NetThrownBullet::kClassId ||
      serial > NetThrownBullet::kLastSerial || LookupNetObject(m.projectileId) != nullptr ||
      NetThrownBullet::Find(m.projectileId) != nullptr) {
    ++gCounters.foreignId;
    return;
  }
  // ... thrown by its own living avatar.
  AvatarManager* avatars = GetAvatarManager();
  ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(m.shooterId) : nullptr;
  NetAvatar* thrower = entry != nullptr ? entry->avatar : nullptr;
  if (NetIdOwner(m.shooterId) != sender || thrower == nullptr || !thrower->IsAlive() ||
      thrower->GetSceneObject() == nullptr) {
    ++gCounters.badShooter;
    return;
  }
  // A type without thrown record flies nowhere: nobody else can launch it either.
  ProjectileManager& projectiles = ProjectileManager::Instance();
  if (projectiles.FindThrownBulletType(m.type) == nullptr) {
    ++gCounters.unknownType;
    return;
  }
  if (!GetSessionManager().Limiter().Allow(sender, RelayFamily::kLaunch)) {
    ++gCounters.overRate;
    return;
  }
  if (NetThrownBullet::LiveOwnedBy(sender) >= LiveShare()) {
    ++gCounters.overLive;
    return;
  }

  const RQ::Vector3 d = LaunchDirection(m.pitch, m.yaw);
  const RQ::Matrix4 matrix = LaunchMatrix(d, m.position);
  const RQ::Vector3 velocity = d * m.speed;
  CGameObject* owner = thrower->GetSceneObject();
  const uint32_t weaponClass =
      m.type == kGrenadeTypeA || m.type == kGrenadeTypeB ? kWeaponClassGrenade : 0u;
  CProjectile* fired =
      projectiles.Fire(m.type, weaponClass, false, RQ::Vector3(), RQ::Vector3(), 0.0f,
                       ThrownLayerOf(owner), 0.0f, owner, m.projectileId);
  CThrownBullet* thrown = fired != nullptr ? fired->AsThrownBullet() : nullptr;
  if (thrown != nullptr) {
    if (auto* bullet = dynamic_cast<NetThrownBullet*>(thrown)) {
      bullet->PlaceForLaunch(matrix, velocity);
      bullet->SetTag(m.tag);
      bullet->SetThrower(entry->netId, entry->joinSerial);
    } else {
      thrown->SetWorldMatrix(matrix);
      thrown->CProjectile::SetVelocity(velocity);
    }
    // The thrower's body throws.
    if ((thrown->FlagsA() & CThrownBullet::kTouched) == 0) {
      if (thrower->HoldsWeapon() && thrower->IsBodyArmed()) {
        thrower->PlayBodyAction(kBodyActionWeapon);
      }
      thrower->OnWeaponAction();
    } else {
      thrower->OnProjectileFired();
    }
  } else {
    ++gCounters.notLaunched;
  }
  ++gCounters.relayed;
  self->SendLaunch(PeerMaskExcept(sender), m.projectileId, m.type, m.tag, matrix, velocity,
                   m.shooterId);
}
