#pragma once

// The thrown bullet of networked games (family 148). Every machine flies its own copy of a
// grenade under one net id; only the machine that created it (its owner) decides where it goes
// off and the one change of its velocity in flight, and tells the others. The server's copy of
// a console's bullet follows that console: it never goes off by itself, and a console may speak
// only for its own bullets. Main thread only.
//
// Messages, each a 2-bit code first:
//   0 detonation    x, y 13 bits and z 8 bits over the base compartment's bounds
//   1 state report  the world matrix (16 raw words) and the velocity (3 raw floats), from a
//                   machine that is not the owner, toward the owner
//   2 redirect      the same fields, from the owner
//   3               nothing more

#include <cstddef>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "net/game/net_family.h"
#include "weapons/thrown_bullet.h"

class BitStream;

class NetThrownBullet : public CThrownBullet {
 public:
  static constexpr uint32_t kClassId = 148;
  static constexpr uint32_t kLastSerial = 243;
  static constexpr int kCodeBits = 2;
  enum Code : uint32_t { kDetonation = 0, kStateReport = 1, kRedirect = 2, kNothing = 3 };
  // A report with this much fuse left, or less, comes too late to redirect the bullet.
  static constexpr float kReportFuseTicks = 10.0f;
  // A console's detonation this far from the server's copy is not believed: the copy goes off
  // where it is.
  static constexpr float kDetonationReach = 4.0f;
  // A copy whose fuse has been out this long without its owner's word goes without a blast.
  static constexpr float kOrphanTicks = 599.4f;
  // A rotation row whose length is off 1 by more than this leaves the bullet's own rotation.
  static constexpr float kUnitRowTolerance = 1e-3f;

  // The network part: the bullet's NetObject, which carries its net id.
  class Part final : public NetFamilyObject {
   public:
    Part(NetThrownBullet& bullet, uint8_t owner);
    Part(NetThrownBullet& bullet, GivenNetId id);
    NetThrownBullet& Bullet() const { return *bullet_; }

   private:
    NetThrownBullet* bullet_;
  };

  // This machine fires: a fresh id of owner 255 (the server's own; player 0's console takes
  // ids of owner 0 for itself, so the two never clash).
  NetThrownBullet();
  // A launch message named the id.
  explicit NetThrownBullet(GivenNetId id);
  ~NetThrownBullet() override;

  // The plain launch; a bullet made here is then announced to every peer.
  void Launch(uint32_t typeId, uint32_t weaponClass, ThrownBulletType* type,
              const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
              uint8_t layer, float throwStrength, CGameObject* owner, bool unused) override;
  // Made here: the plain detonation, then every peer is told where. A copy waits for its
  // owner's word.
  void Detonate() override;
  // Made here, the first change: applied and replicated. Otherwise reported to the owner.
  void SetVelocity(const RQ::Vector3& velocity) override;
  // The plain update; a copy whose owner left or whose fuse ran out long ago goes quietly.
  void Update(float dt) override;

  void SendDetonation(uint32_t peerMask);
  void SendStateReport(const RQ::Matrix4& matrix, const RQ::Vector3& velocity);
  void SendRedirect(uint32_t peerMask, const RQ::Matrix4& matrix, const RQ::Vector3& velocity);

  // The family-148 handler.
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  void OnDetonation(uint8_t sender, const RQ::Vector3& position);
  void OnStateReport(uint8_t sender, const RQ::Matrix4& matrix, const RQ::Vector3& velocity);
  void OnRedirect(uint8_t sender, const RQ::Matrix4& matrix, const RQ::Vector3& velocity);

  // The launch message's placement: matrix and velocity as the sender's numbers give them,
  // without a redirect.
  void PlaceForLaunch(const RQ::Matrix4& matrix, const RQ::Vector3& velocity);
  // The console avatar that threw it (its net id and join); a copy goes when that join ends.
  void SetThrower(uint32_t avatarNetId, uint32_t joinSerial);

  Part& Network() { return part_; }
  const Part& Network() const { return part_; }
  uint32_t NetId() const { return part_.NetId(); }
  bool CreatedHere() const { return createdHere_ != 0; }
  bool Redirected() const { return redirected_ != 0; }
  // Gone off or destroyed: messages find it no more.
  bool IsGone() const { return (FlagsA() & kDestroyed) != 0; }
  float OrphanTicks() const { return orphanTicks_; }
  // The launch's tag, carried for the consoles (255: none).
  uint32_t Tag() const { return tag_; }
  void SetTag(uint32_t tag) { tag_ = tag; }

  // The live bullet of that id, or null.
  static NetThrownBullet* Find(uint32_t netId);
  // Live bullets whose id that player owns.
  static int32_t LiveOwnedBy(int32_t playerIndex);

 private:
  // A received matrix and velocity made safe for this bullet: false when either is not
  // finite; the position clamped into the level, the speed to the type's launch maximum, a
  // rotation that is no rotation replaced by the bullet's own.
  bool Sanitise(RQ::Matrix4& matrix, RQ::Vector3& velocity) const;
  void TakeFlight(const RQ::Matrix4& matrix, const RQ::Vector3& velocity);

  Part part_;
  uint8_t createdHere_ = 0;
  uint8_t redirected_ = 0;
  // Players whose report on this bullet went on to its owner (once each).
  uint32_t reporters_ = 0;
  uint32_t throwerId_ = 0;
  uint32_t throwerJoin_ = 0;
  uint32_t tag_ = 255;
  float orphanTicks_ = 0.0f;
};

// The pool's maker (projectiles.h): built in the element, with a fresh id or the given one.
CThrownBullet* MakeNetThrownBullet(void* body, size_t bodySize, uint32_t networkId);
