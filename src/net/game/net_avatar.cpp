/*
 * Takes in what the console that owns an avatar reports about it, replays that smoothly here and
 * passes it on to the other peers. OnMessage checks the sender; ApplyUpdate then sets the
 * smoothers' targets, collects the outgoing values and marks them in dirtyMask. Per peer,
 * PackUpdate writes the marked parts, and OnUpdatesSent settles the outgoing values once every
 * peer is packed. Update moves the smoothed values on each tick. Positions are quantised in the
 * base compartment's bounds, so without one they are neither applied nor sent. Reader and writers
 * must keep the same field order and widths, as nothing on the wire names a field.
 */
#include "net/game/net_avatar.h"

#include <algorithm>
#include <cmath>

#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"

namespace {

constexpr double kAvatarPi = 3.14159265358979323846;
constexpr float kAvatarPiF = 3.14159265f;
// Seconds per tick at 59.94 ticks a second.
constexpr float kAvatarSecondsPerTick = 0.016683351f;

BaseCompartmentHook gBaseCompartmentHook = nullptr;
// Borrowed, not copied: the table must outlive its use here. The count is 0 whenever this is null,
// so a check of the index against the count is enough before a read.
const uint32_t* gWeaponTypes = nullptr;
int32_t gWeaponTypeCount = 0;

// Without a base compartment the readers use [0, 1] and treat the position as invalid.
const NetLevelBounds kAvatarUnitBounds = {RQ::Vector3(0.0f, 0.0f, 0.0f),
                                          RQ::Vector3(1.0f, 1.0f, 1.0f)};

// Brings an angle back into -pi to pi by whole turns: 3.5 becomes about -2.783. Both ends are left
// as they are.
float WrapAvatarAngle(float a) {
  while (a > kAvatarPiF) a -= 2.0f * kAvatarPiF;
  while (a < -kAvatarPiF) a += 2.0f * kAvatarPiF;
  return a;
}

float ClampAvatar(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// A point exactly on a bound counts as inside.
bool OutsideBounds(const RQ::Vector3& p, const NetLevelBounds& b) {
  return p.x < b.min.x || p.x > b.max.x || p.y < b.min.y || p.y > b.max.y || p.z < b.min.z ||
         p.z > b.max.z;
}

// The aim of a shot direction, as the weapon section carries it.
void AvatarShotAngles(const RQ::Vector3& d, float& pitch, float& yaw) {
  // The clamp keeps asin in its domain: a direction a little longer than 1 through rounding would
  // otherwise give NaN.
  const double z = std::min(std::max(-static_cast<double>(d.z), -1.0), 1.0);
  pitch = static_cast<float>(std::asin(z));
  // Yaw 0 looks along +y and grows towards +x, so the direction (1, 0, 0) gives pitch 0 and yaw
  // pi/2. A positive pitch looks down, as z is negated.
  yaw = static_cast<float>(std::atan2(static_cast<double>(d.x), static_cast<double>(d.y)));
}

// The inverse of AvatarShotAngles. The result has length 1 for any pair of angles, so a shot's
// direction needs no normalising after it is read.
RQ::Vector3 AvatarShotDirection(float pitch, float yaw) {
  const double p = pitch;
  const double y = yaw;
  return RQ::Vector3(static_cast<float>(std::cos(p) * std::sin(y)),
                     static_cast<float>(std::cos(p) * std::cos(y)),
                     static_cast<float>(-std::sin(p)));
}

// A shot leaves the muzzle of the weapon at its shooter's eye. The eye stands at most
// kShotEyeHeight above the avatar's place (lower when it crouches or lies), and the muzzle lies
// within kShotReach of it: an arm and a rifle's length, with room for a lean and for the steps
// the avatar takes within one of its console's updates.
constexpr float kShotEyeHeight = 1.8f;
constexpr float kShotReach = 1.5f;

// The origin lies within reach of the eye over the avatar's place. Both arrive quantised in the
// level's bounds, so each axis also allows one step of its field.
bool ShotWithinReach(const RQ::Vector3& place, const RQ::Vector3& origin,
                     const NetLevelBounds& bounds) {
  const float lo[3] = {bounds.min.x, bounds.min.y, bounds.min.z};
  const float hi[3] = {bounds.max.x, bounds.max.y, bounds.max.z};
  const float from[3] = {place.x, place.y, place.z};
  const float at[3] = {origin.x, origin.y, origin.z};
  float distanceSq = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    // Signed on purpose: the height rule below must tell an origin under the feet from one above
    // them. With the eye at 1.8, an origin 1.7 above the place counts as 0, one 2.5 above as 0.7,
    // and one 0.4 below as 0.4.
    float d = at[axis] - from[axis];
    // Anywhere between the feet and the standing eye is the eye's height.
    if (axis == 2) d = d < 0.0f ? d : std::max(d - kShotEyeHeight, 0.0f);
    // The width of one quantisation step on this axis: a field of n bits has 2^n - 1 steps between
    // the bounds, so larger levels and narrower fields allow more.
    const float step =
        (hi[axis] - lo[axis]) / static_cast<float>((1u << NetAvatarWire::kPositionBits[axis]) - 1u);
    d = std::max(std::fabs(d) - step, 0.0f);
    distanceSq += d * d;
  }
  return distanceSq <= kShotReach * kShotReach;
}

// Maps -1 to 1 onto -127 to 127, which the reader divides by 127 again: 0.5 is sent as 64, comes
// back as about 0.504 and is sent as 64 once more. The clamp also keeps -128 from being written.
int32_t EncodeLean(float value) {
  // Rounded: a relayed value stays the value the console sent.
  return static_cast<int32_t>(std::lround(ClampAvatar(value, -1.0f, 1.0f) * 127.0f));
}

}  // namespace

// The definition outside the class, which the language asks for before C++17 because the array is
// passed by address to the vector reads and writes.
constexpr int NetAvatarWire::kPositionBits[3];

void SetBaseCompartmentHook(BaseCompartmentHook hook) { gBaseCompartmentHook = hook; }
BaseCompartmentHook GetBaseCompartmentHook() { return gBaseCompartmentHook; }
// Null while no hook is set or when the hook has no bounds to give. Callers test for it each time,
// because the answer can change between two calls.
const NetLevelBounds* GetBaseCompartment() {
  return gBaseCompartmentHook != nullptr ? gBaseCompartmentHook() : nullptr;
}

// Keeps the caller's pointer and uses at most 32 entries. A null table or a count of 0 or less
// clears it, and then no weapon change can be relayed.
void SetNetWeaponTypeTable(const uint32_t* ids, int32_t count) {
  gWeaponTypes = count > 0 ? ids : nullptr;
  gWeaponTypeCount = gWeaponTypes != nullptr ? std::min<int32_t>(count, 32) : 0;
}
// 0 stands for no weapon, so an index past the table is turned down by the caller's test for type
// 0.
uint32_t NetWeaponTypeAt(int32_t index) {
  return index >= 0 && index < gWeaponTypeCount ? gWeaponTypes[index] : 0;
}
// The lowest index wins if an id is listed twice. -1 for an unlisted type makes SendWeaponChange
// send nothing.
int32_t NetWeaponTypeIndexOf(uint32_t typeId) {
  for (int32_t i = 0; i < gWeaponTypeCount; ++i) {
    if (gWeaponTypes[i] == typeId) return i;
  }
  return -1;
}

// 254 steps rather than 255, so that yaw 0 has a code of its own, 127; -pi is 0 and pi is 254. A
// yaw of 1.0 gives 167, which decodes to about 0.989.
uint32_t EncodeAvatarYaw(float yaw) {
  const long v = std::lround((static_cast<double>(yaw) + kAvatarPi) * 254.0 / (2.0 * kAvatarPi));
  return static_cast<uint32_t>(std::min(std::max(v, 0L), 254L));
}
float DecodeAvatarYaw(uint32_t code) {
  return static_cast<float>(static_cast<double>(code) * 2.0 * kAvatarPi / 254.0 - kAvatarPi);
}
uint32_t EncodeAvatarPitch(float pitch) {
  const long v = std::lround((static_cast<double>(pitch) + kAvatarPi / 2.0) * 255.0 / kAvatarPi);
  return static_cast<uint32_t>(std::min(std::max(v, 0L), 255L)) >> 3;
}
// Puts the three lost bits back as zeros: 21 becomes 168 and about 0.499. The highest code, 31,
// gives about 1.485, so a pitch of pi/2 does not come back whole. Code 0 is exactly the lower end,
// without the small offset.
float DecodeAvatarPitch(uint32_t code5) {
  const double v = static_cast<double>((code5 & 31u) * 8u);
  double p = v * kAvatarPi / 255.0;
  if (v != 0.0) p += 0.0001;
  return static_cast<float>(p - kAvatarPi / 2.0);
}

// Read errors are tested only at the end, so after false the update may be half filled and must
// not be used. Null bounds change the positions' values but not the bits consumed, so what follows
// in the stream stays aligned.
bool ReadNetAvatarUpdate(BitStream& s, const NetLevelBounds* bounds, NetAvatarUpdate& u) {
  const NetLevelBounds& b = bounds != nullptr ? *bounds : kAvatarUnitBounds;
  using W = NetAvatarWire;
  // Clears what an earlier read left: a section that is absent keeps its default values, and the
  // code below sets only what is present.
  u = NetAvatarUpdate{};
  // Movement.
  u.absolute = s.ReadBool();
  u.hasPosition = s.ReadBool();
  if (u.hasPosition) {
    // One flag rules both position and angles: either whole values in the level's bounds, or
    // changes in narrower ranges. ApplyUpdate must add the latter to what it already has.
    if (u.absolute) {
      s.ReadQuantizedVector(u.position, W::kPositionBits, b.min, b.max);
    } else {
      s.ReadQuantizedFloat(u.position.x, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
      s.ReadQuantizedFloat(u.position.y, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
      s.ReadQuantizedFloat(u.position.z, W::kDeltaZBits, W::kDeltaZMin, W::kDeltaZMax);
    }
  }
  u.hasAngles = s.ReadBool();
  if (u.hasAngles) {
    if (u.absolute) {
      u.yaw = DecodeAvatarYaw(s.ReadBits(8));
      u.pitch = DecodeAvatarPitch(s.ReadBits(5));
    } else {
      s.ReadQuantizedFloat(u.yaw, W::kDeltaYawBits, W::kDeltaYawMin, W::kDeltaYawMax);
      s.ReadQuantizedFloat(u.pitch, W::kDeltaPitchBits, W::kDeltaPitchMin, W::kDeltaPitchMax);
    }
  }
  // Weapon.
  u.hasShots = s.ReadBool();
  if (u.hasShots) {
    u.groupA = s.ReadBool();
    if (u.groupA) {
      u.projectile = s.ReadBool();
      if (u.projectile) u.projectileType = s.ReadU32();
    } else {
      u.highPrecision = s.ReadBool();
    }
    // The count is not on the wire; it follows from the two flags. Only group A without a
    // projectile carries a pair, all else a single shot.
    u.shotCount = u.groupA && !u.projectile ? 2 : 1;
    // Only a shot outside group A can use the wide fields. They cut the angle step from about
    // 0.012 radians to about 0.0015.
    const bool high = !u.groupA && u.highPrecision;
    for (uint32_t i = 0; i < u.shotCount; ++i) {
      float pitch = 0.0f;
      float yaw = 0.0f;
      s.ReadQuantizedFloat(pitch, high ? 11 : 8, -kAvatarPiF / 2.0f, kAvatarPiF / 2.0f);
      s.ReadQuantizedFloat(yaw, high ? 12 : 9, -kAvatarPiF, kAvatarPiF);
      u.shotDirection[i] = AvatarShotDirection(pitch, yaw);
      s.ReadQuantizedVector(u.shotOrigin[i], W::kPositionBits, b.min, b.max);
    }
  }
  u.fireStopped = s.ReadBool();
  u.eventA = s.ReadBool();
  u.strike = s.ReadBool();
  // Lean.
  u.hasLean = s.ReadBool();
  if (u.hasLean) {
    u.hasStance = s.ReadBool();
    if (u.hasStance) u.stance = s.ReadBits(W::kStanceBits);
    u.leanFlag = s.ReadBool();
    if (u.leanFlag) {
      int32_t v = 0;
      u.hasLeanA = s.ReadBool();
      if (u.hasLeanA && s.ReadSignedBits(v, 8)) u.leanA = static_cast<float>(v) / 127.0f;
      u.hasLeanB = s.ReadBool();
      if (u.hasLeanB && s.ReadSignedBits(v, 8)) u.leanB = static_cast<float>(v) / 127.0f;
    }
    u.leanEvent = s.ReadBool();
  }
  return !s.HasReadError();
}

// The avatar and its three parts take their net ids from the create record, so that messages
// addressed to those ids find the same objects here.
NetAvatar::NetAvatar(const NetAvatarCreateRecord& record)
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, GivenNetId{record.avatarId},
                      &NetAvatar::OnMessage, kFamilyLevelPlaying),
      info_(record.infoId),
      life_(record.lifeId, record.alive),
      damage_(record.damageId) {
  // An avatar created dead starts with its damage part switched off.
  damage_.SetEnabled(record.alive);
  movement_.x.Configure(0.01f, 5.0f, 1.0f, false);
  movement_.y.Configure(0.01f, 5.0f, 1.0f, false);
  movement_.z.Configure(0.01f, 5.0f, 1.0f, false);
  movement_.yaw.Configure(0.01f, 1.0f, 1.0f, true);
  movement_.pitch.Configure(0.01f, 1.0f, 1.0f, false);
  lean_.a.Configure(0.01f, 5.0f, 1.0f, false);
  lean_.b.Configure(0.01f, 5.0f, 1.0f, false);
}

NetAvatar::~NetAvatar() = default;

// The constructor does not call this, so it is a separate step after creation.
void NetAvatar::BindOwner() {
  info_.BindOwner(this);
  life_.BindOwner(this);
  damage_.BindOwner(this);
}

// For a dead avatar the life part is set alive and given the matrix before Send, so the message
// goes out with both in place. One already alive is only moved, and no life message is sent. In
// both cases PlaceAt then finds a living avatar and resets its damage.
void NetAvatar::SpawnAt(const RQ::Matrix4& matrix) {
  if (!life_.IsAlive()) {
    life_.SetAlive(true);
    life_.SetSpawnMatrix(matrix);
    life_.Send();
  }
  PlaceAt(matrix);
}

void NetAvatar::PlaceAt(const RQ::Matrix4& matrix) {
  OnLifeChanged();
  if (life_.IsAlive()) damage_.Reset();
  SetFromMatrix(matrix);
}

// Runs once per peer with the same outgoing values, so it must not use them up; OnUpdatesSent does
// that afterwards. For the owner not even the kind code is written.
uint32_t NetAvatar::PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool) {
  // Nothing goes back to the console that reported it.
  if (static_cast<int32_t>(peerIndex) == GetOwnerIndex()) return pending;
  stream.WriteBits(uint32_t{kNetAvatarUpdate}, NetAvatarKindBits());
  WriteMovement(stream, pending);
  WriteWeapon(stream, pending);
  WriteLean(stream, pending);
  return pending;
}

// Takes one point more than is left: at health 40 it adds -41. An avatar already at 0 or below is
// left alone, which matters because packing may come here once per peer.
void NetAvatar::KillForClamp() {
  NetAvatarPlayer* player = AsPlayer();
  if (player == nullptr || player->GetHealth() <= 0.0f) return;
  AddHealth(-(player->GetHealth() + 1.0f));
}

void NetAvatar::WriteMovement(BitStream& s, uint32_t pending) {
  using W = NetAvatarWire;
  const NetLevelBounds* bounds = GetBaseCompartment();
  Movement& m = movement_;
  const bool absolute = m.mode == 1;
  s.WriteBool(absolute);
  // The presence bit is written even when the position is held back for lack of bounds, because
  // the reader expects it in every update.
  if (s.WriteBool((pending & kAvatarDirtyPosition) != 0 && bounds != nullptr)) {
    if (absolute) {
      // A place outside the bounds has no code in the field, so the avatar is killed there. The
      // position is still written, since the presence bit has already promised it.
      if (OutsideBounds(m.outPosition, *bounds)) KillForClamp();
      s.WriteQuantizedVector(m.outPosition, W::kPositionBits, bounds->min, bounds->max);
    } else {
      s.WriteQuantizedFloat(m.outPosition.x, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
      s.WriteQuantizedFloat(m.outPosition.y, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
      s.WriteQuantizedFloat(m.outPosition.z, W::kDeltaZBits, W::kDeltaZMin, W::kDeltaZMax);
    }
  }
  if (s.WriteBool((pending & kAvatarDirtyAngles) != 0)) {
    if (absolute) {
      s.WriteBits(EncodeAvatarYaw(m.outYaw), 8);
      s.WriteBits(EncodeAvatarPitch(m.outPitch), 5);
    } else {
      s.WriteQuantizedFloat(m.outYaw, W::kDeltaYawBits, W::kDeltaYawMin, W::kDeltaYawMax);
      s.WriteQuantizedFloat(m.outPitch, W::kDeltaPitchBits, W::kDeltaPitchMin,
                            W::kDeltaPitchMax);
    }
  }
}

void NetAvatar::WriteWeapon(BitStream& s, uint32_t pending) {
  const NetLevelBounds* bounds = GetBaseCompartment();
  Weapon& w = weapon_;
  // At most one shot is passed on.
  w.shotCount = 1;
  if (s.WriteBool((pending & kAvatarDirtyShots) != 0 && bounds != nullptr)) {
    const bool groupA = w.shotCount == 2 || w.projectile != 0;
    s.WriteBool(groupA);
    if (groupA) {
      if (s.WriteBool(w.projectile != 0)) s.WriteU32(w.projectileType);
    } else {
      s.WriteBool(w.highPrecision != 0);
    }
    const uint32_t shots = groupA && w.projectile == 0 ? 2 : 1;
    const bool high = !groupA && w.highPrecision != 0;
    for (uint32_t i = 0; i < shots; ++i) {
      float pitch = 0.0f;
      float yaw = 0.0f;
      AvatarShotAngles(w.direction[i], pitch, yaw);
      s.WriteQuantizedFloat(pitch, high ? 11 : 8, -kAvatarPiF / 2.0f, kAvatarPiF / 2.0f);
      s.WriteQuantizedFloat(yaw, high ? 12 : 9, -kAvatarPiF, kAvatarPiF);
      s.WriteQuantizedVector(w.origin[i], NetAvatarWire::kPositionBits, bounds->min,
                             bounds->max);
    }
  }
  // These three bits are sent whether or not there was a shot; they are events of their own, and
  // the reader takes them unconditionally.
  s.WriteBool((pending & kAvatarDirtyFireStopped) != 0);
  s.WriteBool((pending & kAvatarDirtyEventA) != 0);
  s.WriteBool((pending & kAvatarDirtyStrike) != 0);
}

void NetAvatar::WriteLean(BitStream& s, uint32_t pending) {
  if (!s.WriteBool((pending & kAvatarDirtyLean) != 0)) return;
  if (s.WriteBool((pending & kAvatarDirtyStance) != 0)) {
    s.WriteBits(GetStance(), NetAvatarWire::kStanceBits);
  }
  // The flag goes out as it stands now, not as a change. When it is off, the two lean values are
  // left out even if they are marked, and the reader skips them likewise.
  if (s.WriteBool(GetLeanFlag())) {
    if (s.WriteBool((pending & kAvatarDirtyLeanA) != 0)) {
      // The target is what the owner reported. The smoothed value would lag behind it and pass the
      // delay on to the other peers.
      s.WriteBits(EncodeLean(lean_.a.Target()), 8);
    }
    if (s.WriteBool((pending & kAvatarDirtyLeanB) != 0)) {
      s.WriteBits(EncodeLean(lean_.b.Target()), 8);
    }
  }
  s.WriteBool((pending & kAvatarDirtyLeanEvent) != 0);
}

// Call it only after every peer has been packed, as it changes the values PackUpdate writes.
// Absolute values go out once; then the mode returns to changes counted from zero.
void NetAvatar::OnUpdatesSent() {
  using W = NetAvatarWire;
  Movement& m = movement_;
  if (m.mode == 1) {
    m.outPosition = RQ::Vector3(0.0f, 0.0f, 0.0f);
    m.outYaw = 0.0f;
    m.outPitch = 0.0f;
    m.mode = 0;
  } else {
    // What lay outside a field's range goes out in the next updates.
    RQ::Vector3& p = m.outPosition;
    // Subtracts the part that fitted the field. If a range ended at 1 and 1.5 were owed, 0.5 would
    // stay and mark the position again below; anything within the range leaves 0.
    p.x -= ClampAvatar(p.x, W::kDeltaXYMin, W::kDeltaXYMax);
    p.y -= ClampAvatar(p.y, W::kDeltaXYMin, W::kDeltaXYMax);
    p.z -= ClampAvatar(p.z, W::kDeltaZMin, W::kDeltaZMax);
    m.outYaw -= ClampAvatar(m.outYaw, W::kDeltaYawMin, W::kDeltaYawMax);
    m.outPitch -= ClampAvatar(m.outPitch, W::kDeltaPitchMin, W::kDeltaPitchMax);
    if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f) dirtyMask |= kAvatarDirtyPosition;
    if (m.outYaw != 0.0f || m.outPitch != 0.0f) dirtyMask |= kAvatarDirtyAngles;
  }
  m.sampled[0] = 0;
  m.sampled[1] = 0;
}

// The blend lasts one update interval of the owner's connection plus 5 ticks, so the motion does
// not stop before the next update comes. The default of 100 ms gives about 11 ticks, 50 ms about
// 8.
void NetAvatar::SetBlendTimes(uint8_t) {
  uint32_t interval = 100;
  uint32_t timing[1] = {0};
  SessionInfo* info = GetSessionInfo();
  if (info != nullptr && info->GetConnectionTiming(GetOwnerIndex(), timing)) interval = timing[0];
  const float ticks = static_cast<float>(interval) * 0.001f * 59.94f + 5.0f;
  for (ValueSmoother* v : {&movement_.x, &movement_.y, &movement_.z, &movement_.yaw,
                           &movement_.pitch, &lean_.a, &lean_.b}) {
    v->SetBlendTime(ticks);
  }
}

// Expects an update read without error and sent by the avatar's owner; OnMessage sees to both.
// Each part is applied here and marked for the relay in the same step.
void NetAvatar::ApplyUpdate(const NetAvatarUpdate& u, uint8_t sender) {
  SetBlendTimes(sender);
  const NetLevelBounds* bounds = GetBaseCompartment();
  Movement& m = movement_;
  const bool position = u.hasPosition && bounds != nullptr;
  if (position || u.hasAngles) {
    // Done before the new values are set, and for angles and position together even if only one
    // arrived: the other may still be marked from an earlier update and would now be read as
    // absolute too.
    if (m.mode == 0 && u.absolute) {
      // From now on the outgoing values are absolute: what was still owed as changes is in
      // the targets already.
      m.mode = 1;
      m.outPosition = RQ::Vector3(m.x.Target(), m.y.Target(), m.z.Target());
      m.outYaw = m.yaw.Target();
      m.outPitch = m.pitch.Target();
    }
  }
  if (position) {
    if (u.absolute) {
      m.x.Set(u.position.x);
      m.y.Set(u.position.y);
      m.z.Set(u.position.z);
    } else {
      // Changes add to the target, not to the smoothed value. With target 10, current 9.4 and a
      // change of 0.5 the result is 10.5; starting from 9.4 would lose distance with each update.
      m.x.Set(m.x.Target() + u.position.x);
      m.y.Set(m.y.Target() + u.position.y);
      m.z.Set(m.z.Target() + u.position.z);
    }
    if (m.mode == 1) {
      m.outPosition = RQ::Vector3(m.x.Target(), m.y.Target(), m.z.Target());
    } else {
      // Reached only with a relative update, as an absolute one has switched the mode above.
      // Changes add up until the next send: two of 0.3 go out as one of 0.6.
      m.outPosition = m.outPosition + u.position;
    }
    dirtyMask |= kAvatarDirtyPosition;
  }
  if (u.hasAngles) {
    if (u.absolute) {
      m.yaw.Set(u.yaw);
      m.pitch.Set(u.pitch);
    } else {
      // Wrapped, because a sum can pass pi: 3.1 plus 0.2 becomes about -2.983. The outgoing yaw
      // below is a change and stays unwrapped.
      m.yaw.Set(WrapAvatarAngle(m.yaw.Target() + u.yaw));
      m.pitch.Set(m.pitch.Target() + u.pitch);
    }
    if (m.mode == 1) {
      m.outYaw = m.yaw.Target();
      m.outPitch = m.pitch.Target();
    } else {
      m.outYaw += u.yaw;
      m.outPitch += u.pitch;
    }
    dirtyMask |= kAvatarDirtyAngles;
  }

  Weapon& w = weapon_;
  // Shots start at positions: without a base compartment they are neither fired nor passed on.
  // Each shot is fired on its own; one from out of the avatar's reach is void, and only the
  // shots that stand are passed on.
  if (u.hasShots && bounds != nullptr) {
    // Uses the targets, which already include this update's movement. The smoothed place trails
    // behind and would put a running shooter's shots out of reach.
    const RQ::Vector3 place(m.x.Target(), m.y.Target(), m.z.Target());
    uint32_t fired = 0;
    for (uint32_t i = 0; i < u.shotCount && i < 2; ++i) {
      if (!ShotWithinReach(place, u.shotOrigin[i], *bounds)) {
        RefuseClaim(NetClaim::kShotOrigin);
        continue;
      }
      // Must come before FireShot, so that the shot is fired with the type this update names.
      if (u.projectile) SetProjectile(u.projectileType);
      if (!FireShot(u.shotOrigin[i], u.shotDirection[i])) continue;
      // Stored by the count of shots fired, not by i: if the first of a pair is refused and the
      // second stands, the second lands in slot 0, the one that is relayed.
      w.direction[fired] = u.shotDirection[i];
      w.origin[fired] = u.shotOrigin[i];
      ++fired;
    }
    if (fired > 0) {
      w.firing = 1;
      w.shotCount = fired;
      w.highPrecision = u.highPrecision ? 1 : 0;
      w.projectile = u.projectile ? 1 : 0;
      if (u.projectile) w.projectileType = u.projectileType;
      dirtyMask |= kAvatarDirtyShots;
    }
  }
  // Handled after the shots, so an update that carries both a shot and the stop leaves the weapon
  // not firing.
  if (u.fireStopped) {
    w.firing = 0;
    OnFireStateChanged();
    dirtyMask |= kAvatarDirtyFireStopped;
  }
  if (u.eventA) {
    w.eventASeen = 1;
    if (HoldsWeapon() || IsBodyArmed()) PlayBodyAction(kBodyActionEventA);
    dirtyMask |= kAvatarDirtyEventA;
  }
  if (u.strike) {
    // Passed on even when the avatar cannot strike here; only the action and the damage need a
    // weapon held and an armed body.
    dirtyMask |= kAvatarDirtyStrike;
    if (HoldsWeapon() && IsBodyArmed()) {
      PlayBodyAction(kBodyActionStrike);
      ApplyAreaDamage();
    }
  }

  if (u.hasLean) {
    if (u.hasStance) {
      SetStance(u.stance);
      dirtyMask |= kAvatarDirtyStance;
    }
    SetLeanFlag(u.leanFlag);
    dirtyMask |= kAvatarDirtyLeanFlag;
    if (u.hasLeanA) {
      lean_.a.Set(u.leanA);
      dirtyMask |= kAvatarDirtyLeanA;
    }
    if (u.hasLeanB) {
      lean_.b.Set(u.leanB);
      dirtyMask |= kAvatarDirtyLeanB;
    }
    if (u.leanEvent) {
      if (NetAvatarPlayer* player = AsPlayer()) player->OnLeanEvent();
      dirtyMask |= kAvatarDirtyLeanEvent;
    }
  }
}

void NetAvatar::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  BitStream& s = *stream;
  const uint32_t kind = s.ReadBits(NetAvatarKindBits());
  // Null for a missing target or one of another class. The ownership test below then fails first,
  // so the later cases never touch a null avatar.
  auto* avatar = dynamic_cast<NetAvatar*>(target);
  // Only the console that owns the avatar speaks for it.
  const bool trusted = avatar != nullptr && IsOwnedBy(*avatar, sender);
  const NetLevelBounds* bounds = GetBaseCompartment();
  // Each case reads all its fields before it may return, so a message that is turned down has
  // still been taken from the stream.
  switch (kind) {
    case kNetAvatarWeaponAction:
      if (s.HasReadError() || !trusted) return;
      // Past the console's budget a message is neither applied nor relayed: one console must
      // not fill the message channels of the others.
      if (!GetSessionManager().Limiter().Allow(sender, RelayFamily::kWeaponAction)) return;
      if (avatar->HoldsWeapon() && avatar->IsBodyArmed()) {
        avatar->PlayBodyAction(kBodyActionWeapon);
      }
      avatar->OnWeaponAction();
      avatar->SendWeaponAction(PeerMaskExcept(sender));
      return;
    case kNetAvatarWeaponChange: {
      const uint32_t index = s.ReadBits(NetAvatarWire::kWeaponIndexBits);
      if (s.HasReadError() || !trusted) return;
      const uint32_t type = NetWeaponTypeAt(static_cast<int32_t>(index));
      if (type == 0) return;
      // Asked last, after the index has proved to name a weapon, so that messages turned down
      // earlier do not count against the sender's budget.
      if (!GetSessionManager().Limiter().Allow(sender, RelayFamily::kWeaponChange)) return;
      avatar->weapon_.currentType = type;
      // A new weapon may be dropped again; the drop case sets this mark and refuses a second drop
      // until a change arrives.
      avatar->weapon_.dropped = 0;
      avatar->SetWeaponByType(type);
      avatar->SendWeaponChange(PeerMaskExcept(sender));
      return;
    }
    case kNetAvatarWeaponDrop: {
      const NetLevelBounds& b = bounds != nullptr ? *bounds : kAvatarUnitBounds;
      const uint32_t ammo = s.ReadBits(NetAvatarWire::kDropAmmoBits);
      RQ::Vector3 at;
      s.ReadQuantizedVector(at, NetAvatarWire::kPositionBits, b.min, b.max);
      if (s.HasReadError() || !trusted || bounds == nullptr) return;
      Weapon& w = avatar->weapon_;
      // One drop per weapon held, by a living avatar, of no more than the weapon holds.
      if (!avatar->IsAlive() || w.currentType == 0 || !avatar->HoldsWeapon() || w.dropped != 0) {
        return;
      }
      w.dropped = 1;
      // A console that reports 30 rounds for a weapon holding 12 drops 12. Unlike the two cases
      // above, this one relays nothing itself.
      avatar->DropWeapon(at, std::min(ammo, avatar->WeaponRounds()));
      return;
    }
    default: {
      NetAvatarUpdate update;
      // The order matters: the update is read first so that its bits are consumed, and the avatar
      // is dereferenced only once the ownership test has shown it is not null.
      if (!ReadNetAvatarUpdate(s, bounds, update) || !trusted || !IsRemoteOwned(*avatar)) return;
      avatar->ApplyUpdate(update, sender);
      return;
    }
  }
}

void NetAvatar::Update(float ticks) {
  // Written as a negated comparison so that a NaN is turned away along with 0 and negative values;
  // ticks is a divisor below.
  if (!IsRemoteOwned(*this) || !(ticks > 0.0f)) return;
  Movement& m = movement_;
  const RQ::Vector3 before(m.x.Current(), m.y.Current(), m.z.Current());
  const RQ::Vector3 after(m.x.Advance(ticks, false), m.y.Advance(ticks, false),
                          m.z.Advance(ticks, false));
  // Velocity of the smoothed motion, in units per tick: 0.5 covered in 2 ticks gives 0.25.
  m.velocity = RQ::Vector3((after.x - before.x) / ticks, (after.y - before.y) / ticks,
                           (after.z - before.z) / ticks);
  m.yaw.Advance(ticks, false);
  m.pitch.Advance(ticks, false);
  lean_.a.Advance(ticks, false);
  lean_.b.Advance(ticks, false);
  // Counts in seconds, 60 ticks being about 1.001. Setting it to exactly 0 before the callback
  // makes it fire once, and leaves a new countdown started there untouched.
  if (countdown_ > 0.0f) {
    countdown_ -= ticks * kAvatarSecondsPerTick;
    if (countdown_ <= 0.0f) {
      countdown_ = 0.0f;
      OnCountdownExpired();
    }
  }
}

void NetAvatar::SetFromMatrix(const RQ::Matrix4& matrix) {
  Movement& m = movement_;
  const RQ::Vector3 at = matrix.Row(3);
  m.x.Set(at.x);
  m.x.Advance(1.0f, true);
  m.y.Set(at.y);
  m.y.Advance(1.0f, true);
  m.z.Set(at.z);
  m.z.Advance(1.0f, true);
  // A placement is a jump, not a movement, so it must not show up as speed.
  m.velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
  // The forward axis is the second row, read as a shot's direction is.
  float pitch = 0.0f;
  float yaw = 0.0f;
  AvatarShotAngles(matrix.Row(1), pitch, yaw);
  m.yaw.Set(yaw);
  m.pitch.Set(pitch);
  m.outPosition = at;
  m.outYaw = 0.0f;
  m.outPitch = 0.0f;
  // What goes out next is absolute: the others could not follow a jump through changes of limited
  // range.
  m.mode = 1;
}

void NetAvatar::SendWeaponAction(uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  sender->BeginMessage(*this, peerMask).WriteBits(uint32_t{kNetAvatarWeaponAction},
                                                  NetAvatarKindBits());
  sender->SendMessage();
}

void NetAvatar::SendWeaponChange(uint32_t peerMask) {
  const int32_t index = NetWeaponTypeIndexOf(weapon_.currentType);
  NetSender* sender = GetNetSender();
  // Both tests come before BeginMessage, so a message is never begun and then left unsent.
  if (sender == nullptr || index < 0) return;
  BitStream& s = sender->BeginMessage(*this, peerMask);
  s.WriteBits(uint32_t{kNetAvatarWeaponChange}, NetAvatarKindBits());
  s.WriteBits(static_cast<uint32_t>(index), NetAvatarWire::kWeaponIndexBits);
  sender->SendMessage();
}

// The claim is recorded under the player's name, or under an empty one when the avatar has no
// player.
void NetAvatar::RefuseClaim(NetClaim kind) {
  NetAvatarPlayer* player = AsPlayer();
  refused_.Refuse(kind, player != nullptr ? player->GetName() : "");
}
