/*
 * Flies networked grenades and keeps their copies in step with three messages: a detonation, a
 * state report toward the owner and a redirect. Detonate and SetVelocity act and send on a bullet
 * made here; on a copy they leave the flight alone, and the owner's message decides. OnMessage
 * decodes what arrives and hands it to a handler, which checks the sender, applies the change
 * through base-class calls and passes it on. A table of live bullets, filled by the constructors
 * and cut back by the destructor, serves Find and LiveOwnedBy.
 */
#include "net/game/net_thrown_bullet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_weapon_fire.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "weapons/projectiles.h"

namespace {

// Every live networked bullet, so that a message or a count finds it without the pool.
constexpr int kLiveCapacity = 64;
// The first gLiveCount entries are in use and the rest are null. The table does not own the
// bullets.
NetThrownBullet* gLive[kLiveCapacity] = {};
int gLiveCount = 0;

void AddLive(NetThrownBullet* bullet) {
  // With 64 listed, a further bullet is left out: it still flies, but Find and LiveOwnedBy do not
  // see it.
  if (gLiveCount < kLiveCapacity) gLive[gLiveCount++] = bullet;
}

void RemoveLive(NetThrownBullet* bullet) {
  for (int i = 0; i < gLiveCount; ++i) {
    if (gLive[i] == bullet) {
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B
      // and a count of 2.
      gLive[i] = gLive[--gLiveCount];
      gLive[gLiveCount] = nullptr;
      return;
    }
  }
}

// The range a detonation's position is decoded over when no base compartment is loaded.
const NetLevelBounds kUnitBounds = {RQ::Vector3(0.0f, 0.0f, 0.0f), RQ::Vector3(1.0f, 1.0f, 1.0f)};

bool FiniteVector(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The mask toward a bullet's owner: his peer, none for the server's own.
uint32_t TowardOwner(uint32_t netId) {
  // The mask has 32 bits, so an owner such as 255 has none, and an empty mask makes
  // SendStateReport send nothing.
  const uint32_t owner = NetIdOwner(netId);
  return owner < 32 ? PeerMaskOf(static_cast<int32_t>(owner)) : 0u;
}

// The matrix goes as its raw bits, so no precision is lost. OnMessage must read in the same order:
// block first, then velocity.
void WriteFlight(BitStream& s, const RQ::Matrix4& matrix, const RQ::Vector3& velocity) {
  uint32_t words[BitStream::kBlockWords];
  static_assert(sizeof(words) == sizeof(matrix.m), "a matrix is one block");
  std::memcpy(words, matrix.m, sizeof words);
  s.WriteBlock(words);
  s.WriteVector(velocity);
}

}  // namespace

// The bullet is still under construction here, so only its address may be taken.
NetThrownBullet::Part::Part(NetThrownBullet& bullet, uint8_t owner)
    : NetFamilyObject(kFamilyPriorityManager, kClassId, owner, &NetThrownBullet::OnMessage,
                      kFamilyLevelPlaying),
      bullet_(&bullet) {}

NetThrownBullet::Part::Part(NetThrownBullet& bullet, GivenNetId id)
    : NetFamilyObject(kFamilyPriorityManager, kClassId, id, &NetThrownBullet::OnMessage,
                      kFamilyLevelPlaying),
      bullet_(&bullet) {}

NetThrownBullet::NetThrownBullet() : part_(*this, kNetOwnerNobody), createdHere_(1) {
  AddLive(this);
}

NetThrownBullet::NetThrownBullet(GivenNetId id) : part_(*this, id), createdHere_(0) {
  AddLive(this);
}

NetThrownBullet::~NetThrownBullet() { RemoveLive(this); }

NetThrownBullet* NetThrownBullet::Find(uint32_t netId) {
  for (int i = 0; i < gLiveCount; ++i) {
    // A bullet that went off stays in the table until its destructor runs, hence the IsGone test.
    if (gLive[i]->NetId() == netId && !gLive[i]->IsGone()) return gLive[i];
  }
  return nullptr;
}

int32_t NetThrownBullet::LiveOwnedBy(int32_t playerIndex) {
  int32_t n = 0;
  for (int i = 0; i < gLiveCount; ++i) {
    if (!gLive[i]->IsGone() && static_cast<int32_t>(NetIdOwner(gLive[i]->NetId())) == playerIndex) {
      ++n;
    }
  }
  return n;
}

void NetThrownBullet::Launch(uint32_t typeId, uint32_t weaponClass, ThrownBulletType* type,
                             const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
                             uint8_t layer, float throwStrength, CGameObject* owner, bool unused) {
  CThrownBullet::Launch(typeId, weaponClass, type, origin, direction, speed, layer, throwStrength,
                        owner, unused);
  // A copy was itself made from a launch message, so announcing it again would be wrong.
  if (createdHere_ == 0) return;
  if (NetWeaponFire* fire = GetOrCreateNetWeaponFire()) fire->AnnounceLaunch(*this, typeId, owner);
}

void NetThrownBullet::Detonate() {
  // A copy's blast comes through OnDetonation, which calls the base class directly and so gets
  // past this test.
  if (createdHere_ == 0 || IsGone()) return;
  CThrownBullet::Detonate();
  SendDetonation(kEveryPeer);
}

void NetThrownBullet::SetVelocity(const RQ::Vector3& velocity) {
  // One change per bullet: redirected_ is set before sending, and later reports from others are
  // then refused too.
  if (createdHere_ != 0 && redirected_ == 0) {
    redirected_ = 1;
    CProjectile::SetVelocity(velocity);
    SendRedirect(kEveryPeer, WorldMatrix(), velocity);
    return;
  }
  // A copy keeps its velocity until the owner's redirect arrives. A second change on a bullet made
  // here also ends up here, but owner 255 gives an empty mask, so nothing is sent or changed.
  SendStateReport(WorldMatrix(), velocity);
}

void NetThrownBullet::Update(float dt) {
  // Taken before the base update, which may run the fuse down, so that the step in which it ends
  // can be split below.
  const float fuseBefore = Fuse();
  CThrownBullet::Update(dt);
  if (createdHere_ != 0 || IsGone()) return;
  // A copy keeps a pool element until its owner's word: without an owner, or long after the
  // fuse, that word will not come.
  if (throwerId_ != 0) {
    AvatarManager* avatars = GetAvatarManager();
    // Looked up by id and join together, so that a later player under the same id does not count
    // as the thrower.
    if (avatars == nullptr || avatars->FindByJoin(throwerId_, throwerJoin_) == nullptr) {
      Destroy(0);
      return;
    }
  }
  if (Fuse() > 0.0f) return;
  // Only the time since the fuse ran out.
  orphanTicks_ += fuseBefore > 0.0f ? dt - fuseBefore : dt;
  // With 2 ticks of fuse left and a step of 5, the first step adds 3; later steps add their whole
  // dt until 599.4 is reached.
  if (orphanTicks_ >= kOrphanTicks) Destroy(0);
}

void NetThrownBullet::PlaceForLaunch(const RQ::Matrix4& matrix, const RQ::Vector3& velocity) {
  // redirected_ stays 0, so the bullet can still take its one redirect after the launch.
  TakeFlight(matrix, velocity);
}

void NetThrownBullet::SetThrower(uint32_t avatarNetId, uint32_t joinSerial) {
  throwerId_ = avatarNetId;
  throwerJoin_ = joinSerial;
}

void NetThrownBullet::TakeFlight(const RQ::Matrix4& matrix, const RQ::Vector3& velocity) {
  SetWorldMatrix(matrix);
  // The base class call is deliberate: this class's own SetVelocity would send a redirect or a
  // report.
  CProjectile::SetVelocity(velocity);
}

bool NetThrownBullet::Sanitise(RQ::Matrix4& matrix, RQ::Vector3& velocity) const {
  // Must come first: a NaN fails both comparisons in Clamp and would pass through unchanged.
  for (float f : matrix.m) {
    if (!std::isfinite(f)) return false;
  }
  if (!FiniteVector(velocity)) return false;
  const RQ::Matrix4& own = WorldMatrix();
  bool rotation = true;
  for (int row = 0; row < 3; ++row) {
    const RQ::Vector3 r = matrix.Row(row);
    // Only the lengths are tested, not the angles between rows. A length of 1.0005 passes and
    // 1.002 does not, and one bad row discards all three.
    if (std::fabs(r.Length() - 1.0f) > kUnitRowTolerance) rotation = false;
  }
  for (int i = 0; i < 12; ++i) {
    if (!rotation) matrix.m[i] = own.m[i];
  }
  // The fourth column is forced to 0, 0, 0, 1, whatever was sent, so the matrix stays a plain
  // rotation and translation.
  matrix.m[3] = matrix.m[7] = matrix.m[11] = 0.0f;
  matrix.m[15] = 1.0f;
  // Without a base compartment the position stays as received.
  if (const NetLevelBounds* b = GetBaseCompartment()) {
    matrix.m[12] = Clamp(matrix.m[12], b->min.x, b->max.x);
    matrix.m[13] = Clamp(matrix.m[13], b->min.y, b->max.y);
    matrix.m[14] = Clamp(matrix.m[14], b->min.z, b->max.z);
  }
  if (const ThrownBulletType* type = TypeRecord()) {
    // The type's speeds are per second and the velocity is per tick, hence the factor. The larger
    // of the two is the limit.
    const float most = std::max(type->maxThrowSpeed, type->minThrowSpeed) * kThrownSecondsPerTick;
    const float speed = velocity.Length();
    // Scaling keeps the direction: at a limit of 2, a speed of 8 is multiplied by 0.25. The test
    // on most keeps a negative limit from reversing the flight.
    if (speed > most) velocity = most > 0.0f ? velocity * (most / speed) : RQ::Vector3();
  }
  return true;
}

void NetThrownBullet::SendDetonation(uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  RQ::Vector3 at;
  // Read at sending time, so a caller that moves the bullet must do so before this call.
  GetPosition(at);
  BitStream& s = sender->BeginMessage(part_, peerMask);
  s.WriteBits(uint32_t{kDetonation}, kCodeBits);
  WriteLevelCoord(at.x, s, 0);
  WriteLevelCoord(at.y, s, 1);
  WriteLevelCoord(at.z, s, 2);
  sender->SendMessage();
}

void NetThrownBullet::SendStateReport(const RQ::Matrix4& matrix, const RQ::Vector3& velocity) {
  NetSender* sender = GetNetSender();
  const uint32_t mask = TowardOwner(NetId());
  if (sender == nullptr || mask == 0) return;
  BitStream& s = sender->BeginMessage(part_, mask);
  s.WriteBits(uint32_t{kStateReport}, kCodeBits);
  WriteFlight(s, matrix, velocity);
  sender->SendMessage();
}

void NetThrownBullet::SendRedirect(uint32_t peerMask, const RQ::Matrix4& matrix,
                                   const RQ::Vector3& velocity) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  BitStream& s = sender->BeginMessage(part_, peerMask);
  s.WriteBits(uint32_t{kRedirect}, kCodeBits);
  WriteFlight(s, matrix, velocity);
  sender->SendMessage();
}

void NetThrownBullet::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  BitStream& s = *stream;
  const uint32_t code = s.ReadBits(kCodeBits);
  if (s.HasReadError()) return;
  auto* part = dynamic_cast<Part*>(target);
  // Null for a target of another kind or a bullet already gone. The fields are still read below,
  // so the stream moves past them either way.
  NetThrownBullet* bullet = part != nullptr && !part->Bullet().IsGone() ? &part->Bullet() : nullptr;
  switch (code) {
    case kDetonation: {
      const NetLevelBounds* bounds = GetBaseCompartment();
      const NetLevelBounds& b = bounds != nullptr ? *bounds : kUnitBounds;
      static constexpr int kBits[3] = {13, 13, 8};
      RQ::Vector3 at;
      // Widths and axis order must match what SendDetonation writes: 34 bits in all.
      s.ReadQuantizedVector(at, kBits, b.min, b.max);
      if (s.HasReadError() || bullet == nullptr) return;
      bullet->OnDetonation(sender, at);
      return;
    }
    case kStateReport:
    case kRedirect: {
      uint32_t words[BitStream::kBlockWords];
      RQ::Matrix4 m;
      RQ::Vector3 v;
      s.ReadBlock(words);
      s.ReadVector(v);
      if (s.HasReadError() || bullet == nullptr) return;
      std::memcpy(m.m, words, sizeof words);
      if (code == kStateReport) bullet->OnStateReport(sender, m, v);
      else bullet->OnRedirect(sender, m, v);
      return;
    }
    default:
      return;
  }
}

void NetThrownBullet::OnDetonation(uint8_t sender, const RQ::Vector3& position) {
  // Only the owner says where his bullet goes off.
  if (!IsOwnedBy(part_, sender) || IsGone()) return;
  RQ::Vector3 at;
  GetPosition(at);
  // Far from where the server flies it, the owner's word would move the blast: it goes off
  // where the server has it, and the others are told that place.
  if ((position - at).Length() <= kDetonationReach) {
    // Only the translation is replaced; the rotation stays. A position 3 units away is taken over,
    // one 6 units away is not.
    RQ::Matrix4 m = WorldMatrix();
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    SetWorldMatrix(m);
  }
  // The base class call, because this class's Detonate returns at once for a copy.
  CThrownBullet::Detonate();
  SendDetonation(PeerMaskExcept(sender));
}

void NetThrownBullet::OnStateReport(uint8_t sender, const RQ::Matrix4& matrix,
                                    const RQ::Vector3& velocity) {
  // The owner redirects; he does not report to himself.
  if (IsOwnedBy(part_, sender) || IsGone()) return;
  RQ::Matrix4 m = matrix;
  RQ::Vector3 v = velocity;
  if (!Sanitise(m, v)) return;
  if (createdHere_ != 0) {
    // Written as a negated comparison so that a fuse that is NaN is refused as well. Exactly 10
    // ticks left is already too late.
    if (redirected_ != 0 || !(Fuse() > kReportFuseTicks)) return;
    // The reporter is included, because his own SetVelocity only sent the report and did not
    // change his copy.
    SendRedirect(kEveryPeer, m, v);
    redirected_ = 1;
    TakeFlight(m, v);
    return;
  }
  // On toward the owner, once for each reporter: the owner takes the first.
  const uint32_t bit = PeerMaskOf(sender);
  // A sender without a peer bit could not be remembered in reporters_, so his report is dropped.
  if (bit == 0 || (reporters_ & bit) != 0) return;
  reporters_ |= bit;
  // The corrected values go on, and this copy's flight does not change until the owner's redirect
  // comes back.
  SendStateReport(m, v);
}

void NetThrownBullet::OnRedirect(uint8_t sender, const RQ::Matrix4& matrix,
                                 const RQ::Vector3& velocity) {
  if (!IsOwnedBy(part_, sender) || redirected_ != 0 || IsGone()) return;
  RQ::Matrix4 m = matrix;
  RQ::Vector3 v = velocity;
  // Refused numbers leave redirected_ at 0, so a later valid redirect from the owner still counts.
  if (!Sanitise(m, v)) return;
  redirected_ = 1;
  TakeFlight(m, v);
  // The others get the corrected values, the same ones this copy now flies with. The sender
  // already has the change.
  SendRedirect(PeerMaskExcept(sender), m, v);
}

CThrownBullet* MakeNetThrownBullet(void* body, size_t bodySize, uint32_t networkId) {
  static_assert(alignof(NetThrownBullet) <= ObjectPool::kBodyAlignment, "pool bodies align 16");
  static_assert(sizeof(NetThrownBullet) <= sizeof(CThrownBullet) + kNetThrownBulletExtra,
                "the networked bullet fits the room its pool keeps");
  // The memory belongs to the caller: the bullet is only constructed in it, so it must never be
  // freed with delete.
  if (body == nullptr) return nullptr;
  // A pool sized for plain bullets gets the plain one, which speaks to nobody.
  if (bodySize < sizeof(NetThrownBullet)) return ::new (body) CThrownBullet();
  // This one value asks for a fresh id and makes the bullet an owner; any other value is taken as
  // the id of a copy.
  if (networkId == kProjectileNewNetworkId) return ::new (body) NetThrownBullet();
  return ::new (body) NetThrownBullet(GivenNetId{networkId});
}
