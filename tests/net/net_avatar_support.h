/*
 * Carries avatar messages in both directions without a real connection. A builder writes fields
 * into a BitStream and Finish keeps the bytes and bit count; AvatarWorld turns them back into a
 * stream and hands it to the avatar's own handler. What the handler decides shows up in the
 * puppet's lists and dirtyMask, and PackFor reads back what a peer would get. Builders and PackFor
 * quantize positions over the same bounds that the world installs through the hook, so both ends
 * must keep using that one object. The driver, registry, observer and hook are process-wide, so
 * only one AvatarWorld may be alive at a time.
 */
#pragma once

// Shared by the avatar tests: a server avatar that records what the network part asks of it, a
// small world (the network started, level bounds, recorded sends), and the messages a console
// writes, built field by field as the console's side of the wire.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"

namespace net_avatar_test {

// Absolute positions are coded as fractions of this box, 1024 units wide in x and y and 128 in z,
// so resizing it changes the coding step and the tolerances the tests can demand.
inline const NetLevelBounds kAvatarTestBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                                 RQ::Vector3(512.0f, 512.0f, 64.0f)};

// Plays both the avatar and its player, which is why AsPlayer returns the object itself. Most
// overrides append a text to calls, and tests compare those texts exactly and in order, so
// rewording one or adding a push breaks expectations elsewhere.
class AvatarPuppet : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit AvatarPuppet(const NetAvatarCreateRecord& r) : NetAvatar(r) {}

  // NetAvatarPlayer
  float GetHealth() const override { return health; }
  float GetMaxHealth() const override { return maxHealth; }
  int32_t GetTeam() const override { return team; }
  const char* GetName() const override { return name.c_str(); }
  void OnLeanEvent() override { calls.push_back("lean-event"); }

  // NetAvatar
  NetAvatarPlayer* AsPlayer() override { return this; }
  // Applies the amount without clamping, so health can drop below zero, and logs every change:
  // from 80, a change of -81 leaves -1 and one entry. A second kill would show as a second entry.
  bool AddHealth(float amount) override {
    healthChanges.push_back(amount);
    health += amount;
    return true;
  }
  uint32_t GetClass() override { return classValue; }
  void SetClass(uint32_t v) override { classValue = v; calls.push_back("class " + std::to_string(v)); }
  void SetTeam(int32_t t, bool notify) override {
    team = t;
    calls.push_back("team " + std::to_string(t) + (notify ? " notify" : ""));
  }
  void SetUniform(uint32_t id) override { uniform = id; calls.push_back("uniform " + std::to_string(id)); }
  void SetName(const char* text) override { name = text; calls.push_back("name " + name); }
  uint32_t GetUniform() override { return uniform; }
  void ApplyLooks(bool notify) override { calls.push_back(notify ? "looks notify" : "looks"); }
  // The bool goes through std::to_string as an int, so the text reads like "kill 1 3", not "kill
  // true 3".
  void Kill(bool atPoint, uint8_t detail) override {
    calls.push_back("kill " + std::to_string(atPoint) + " " + std::to_string(detail));
  }
  bool HoldsWeapon() override { return holdsWeapon; }
  bool IsBodyArmed() override { return armed; }
  void PlayBodyAction(int32_t action) override { calls.push_back("action " + std::to_string(action)); }
  uint32_t GetStance() override { return stance; }
  void SetStance(uint32_t v) override { stance = v; calls.push_back("stance " + std::to_string(v)); }
  bool GetLeanFlag() override { return leanFlag; }
  void SetLeanFlag(bool f) override { leanFlag = f; calls.push_back("lean " + std::to_string(f)); }
  void SetWeaponByType(uint32_t) override { calls.push_back("weapon"); }
  void SetProjectile(uint32_t) override { calls.push_back("projectile"); }
  // Logs the attempt before answering, so a shot that is refused through fires still counts as one
  // "fire".
  bool FireShot(const RQ::Vector3&, const RQ::Vector3&) override {
    calls.push_back("fire");
    return fires;
  }
  void OnFireStateChanged() override { calls.push_back("stopped"); }
  void ApplyAreaDamage() override { calls.push_back("area"); }
  uint32_t WeaponRounds() override { return rounds; }
  // Keeps only the round count, which is what the tests compare; the drop position is discarded.
  void DropWeapon(const RQ::Vector3&, uint32_t r) override { drops.push_back(r); }
  void OnCountdownExpired() override { calls.push_back("countdown"); }
  float BodyRemainingTime() override { return bodyRemaining; }
  void ClearSpawnProtection() override { calls.push_back("unprotect"); }
  // Logs first and then runs the base placement, so the avatar's real movement state still
  // changes.
  void PlaceAt(const RQ::Matrix4& m) override {
    calls.push_back("place");
    NetAvatar::PlaceAt(m);
  }
  // The text holds the attacker's owner index, the amount cut to a whole number and the detail:
  // 24.9 from owner 2 with detail 1 gives "bullet 2 24 1".
  void TakeBulletDamage(NetAvatar* from, const RQ::Vector3&, const RQ::Vector3&, float amount,
                        uint8_t detail) override {
    calls.push_back("bullet " + Who(from) + " " + std::to_string(static_cast<int>(amount)) + " " +
                    std::to_string(detail));
  }
  void TakePointDamage(NetAvatar* from, const RQ::Vector3&, float amount, uint8_t) override {
    calls.push_back("point " + Who(from) + " " + std::to_string(static_cast<int>(amount)));
  }
  void TakeDirectedDamage(NetAvatar* from, const RQ::Vector3&, const RQ::Vector3&,
                          float amount) override {
    calls.push_back("directed " + Who(from) + " " + std::to_string(static_cast<int>(amount)));
  }
  void TakeSelfDamage(float amount) override {
    calls.push_back("self " + std::to_string(static_cast<int>(amount)));
  }
  void OnDirectedHitPresentation(NetAvatar*) override { calls.push_back("show"); }
  // Damage may come without an attacker, so null is answered before the owner index is read.
  static std::string Who(NetAvatar* a) {
    return a == nullptr ? "none" : std::to_string(a->GetOwnerIndex());
  }

  // Matches the whole entry, arguments included: "action 5" does not count "action 50", and
  // "looks" does not count "looks notify".
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  float health = 100.0f;
  float maxHealth = 100.0f;
  int32_t team = 1;
  std::string name = "puppet";
  uint32_t classValue = 0;
  uint32_t uniform = 0;
  bool holdsWeapon = false;
  // Separate from holdsWeapon because the handler treats them differently: holding alone is
  // expected to give "action 4", while "action 8" and "area" need this as well.
  bool armed = false;
  uint32_t stance = 2;
  bool leanFlag = false;
  uint32_t rounds = 0;
  bool fires = true;  // what FireShot answers
  float bodyRemaining = 0.0f;
  std::vector<std::string> calls;
  std::vector<float> healthChanges;
  std::vector<uint32_t> drops;
};

// A message as a console wrote it: its bytes and its exact length in bits.
struct AvatarTestMessage {
  std::vector<uint8_t> bytes;
  // Kept apart from the byte count because messages may end inside a byte: a weapon change is 2 +
  // 5 = 7 bits in one byte.
  int bits = 0;
};

inline AvatarTestMessage Finish(const BitStream& s) {
  AvatarTestMessage m;
  // After the last write the position equals the message length, so the builder must not seek
  // before calling this.
  m.bits = s.GetPosition();
  m.bytes.assign(s.GetData(), s.GetData() + s.GetByteLength());
  return m;
}

// A stream holding the message, positioned at its start.
inline BitStream Message(const AvatarTestMessage& m) {
  BitStream s;
  for (int bit = 0; bit < m.bits; ++bit) {
    // Copies bit by bit, lowest bit of each byte first, so the stream ends at exactly the
    // message's bit count instead of the next whole byte. Bit 10, for example, is byte 1 shifted
    // right by 2.
    s.WriteBits(static_cast<uint32_t>(m.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1u, 1);
  }
  // Writing leaves the position at the end; without the rewind a handler would start reading past
  // the message.
  s.SetPosition(0);
  return s;
}

inline RQ::Matrix4 MatrixAt(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  // Elements 12 to 14 hold the translation; the rotation stays identity.
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

// The weapon and lean sections of an update that carries none of them.
inline void WriteQuietTail(BitStream& s) {
  s.WriteBool(false);  // no shots
  // These three flags are fire stopped, event A and strike, in the order EventsAndLean writes
  // them.
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);  // no lean
}

inline AvatarTestMessage DeltaMove(float dx, float dy, float dz) {
  using W = NetAvatarWire;
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarUpdate}, 2);
  // The first flag chooses absolute or relative, the second says that a position follows. A
  // relative position uses the narrower delta ranges and needs no level bounds.
  s.WriteBool(false);
  s.WriteBool(true);
  s.WriteQuantizedFloat(dx, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
  s.WriteQuantizedFloat(dy, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
  s.WriteQuantizedFloat(dz, W::kDeltaZBits, W::kDeltaZMin, W::kDeltaZMax);
  // No angles follow.
  s.WriteBool(false);
  WriteQuietTail(s);
  return Finish(s);
}

inline AvatarTestMessage AbsoluteMove(const RQ::Vector3& p, float yaw, float pitch) {
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarUpdate}, 2);
  s.WriteBool(true);
  s.WriteBool(true);
  s.WriteQuantizedVector(p, NetAvatarWire::kPositionBits, kAvatarTestBounds.min,
                         kAvatarTestBounds.max);
  s.WriteBool(true);
  // Angles go through the production encoders, 8 bits for yaw and 5 for pitch, so a reader gets
  // them back only to within one code step.
  s.WriteBits(EncodeAvatarYaw(yaw), 8);
  s.WriteBits(EncodeAvatarPitch(pitch), 5);
  WriteQuietTail(s);
  return Finish(s);
}

// Shots straight ahead (+y) from (1, 2, 0.5); `projectile` carries type 0x3d07d75c.
inline AvatarTestMessage Shots(int count, bool projectile) {
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarUpdate}, 2);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(true);
  // Two shots, or a projectile, take the first form, where a flag tells the two apart and a type
  // follows only for a projectile. A single plain shot takes the other form with one more false
  // flag.
  const bool groupA = count == 2 || projectile;
  s.WriteBool(groupA);
  if (groupA) {
    if (s.WriteBool(projectile)) s.WriteU32(0x3d07d75c);
  } else {
    s.WriteBool(false);
  }
  // The number of shots follows from the form, not from count alone: Shots(2, false) writes two,
  // Shots(1, false) and Shots(1, true) write one.
  for (int i = 0; i < (groupA && !projectile ? 2 : 1); ++i) {
    s.WriteQuantizedFloat(0.0f, 8, -3.14159265f / 2, 3.14159265f / 2);
    s.WriteQuantizedFloat(0.0f, 9, -3.14159265f, 3.14159265f);
    s.WriteQuantizedVector(RQ::Vector3(1.0f, 2.0f, 0.5f), NetAvatarWire::kPositionBits,
                           kAvatarTestBounds.min, kAvatarTestBounds.max);
  }
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);
  return Finish(s);
}

inline AvatarTestMessage EventsAndLean(uint32_t stance, float a, float b) {
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarUpdate}, 2);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);
  s.WriteBool(false);  // no shots
  s.WriteBool(true);   // fire stopped
  s.WriteBool(true);   // event A
  s.WriteBool(true);   // strike
  s.WriteBool(true);
  s.WriteBool(true);
  s.WriteBits(stance, 2);
  s.WriteBool(true);
  s.WriteBool(true);
  // A lean value is a signed count of 127ths in 8 bits. 0.5 gives 63.5, which lround takes away
  // from zero to 64; -0.25 gives -31.75 and so -32, whose low 8 bits are 0xE0.
  s.WriteBits(static_cast<uint32_t>(std::lround(a * 127.0f)), 8);
  s.WriteBool(true);
  s.WriteBits(static_cast<uint32_t>(std::lround(b * 127.0f)), 8);
  s.WriteBool(true);
  return Finish(s);
}

inline AvatarTestMessage WeaponAction() {
  BitStream s;
  // The 2-bit kind is the whole message.
  s.WriteBits(uint32_t{kNetAvatarWeaponAction}, 2);
  return Finish(s);
}

inline AvatarTestMessage WeaponChange(uint32_t index) {
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarWeaponChange}, 2);
  // Five bits hold 0 to 31, so a test can send an index beyond a short weapon table and reach the
  // receiver's range check.
  s.WriteBits(index, 5);
  return Finish(s);
}

inline AvatarTestMessage WeaponDrop(uint32_t ammo, const RQ::Vector3& at) {
  BitStream s;
  s.WriteBits(uint32_t{kNetAvatarWeaponDrop}, 2);
  // Nine bits hold 0 to 511, enough to claim more rounds than the avatar has.
  s.WriteBits(ammo, 9);
  s.WriteQuantizedVector(at, NetAvatarWire::kPositionBits, kAvatarTestBounds.min,
                         kAvatarTestBounds.max);
  return Finish(s);
}

// The network started on a fresh registry, the level's bounds installed, every message the
// server queues recorded.
class AvatarWorld {
 public:
  AvatarWorld() {
    // Clears whatever an earlier test left in the process-wide state before anything is created,
    // so ids and handlers start from nothing.
    DestroyNetManagers();
    DestroyNetDriver();
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    CreateNetDriver();
    // The observer captures this, so the world must stay where it was built, and the destructor
    // has to remove the observer before sent goes away.
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    SetBounds(true);
  }
  ~AvatarWorld() {
    // Avatars go first, while the driver and registry still exist. Left to member destruction,
    // they would outlive both.
    avatars.clear();
    InstallNetGameServices({});
    NetSender::SetObserver(nullptr);
    SetBaseCompartmentHook(nullptr);
    DestroyNetDriver();
    ResetNetIdRegistry();
  }
  static const NetLevelBounds* Bounds() { return &kAvatarTestBounds; }
  // Switching the hook off gives the handler no level bounds, which is how a test reaches the case
  // without a base compartment.
  void SetBounds(bool on) { SetBaseCompartmentHook(on ? &AvatarWorld::Bounds : nullptr); }

  // The avatar of a console with that player index, its member ids in their families' ranges.
  AvatarPuppet& Join(uint32_t owner) {
    NetAvatarCreateRecord r;
    // The owner index fills the top byte and the family's number the low part: owner 2 gives
    // 0x02000013 here. The index must therefore stay below 256.
    r.avatarId = (owner << 24) | 19;
    r.infoId = (owner << 24) | 16;
    r.lifeId = (owner << 24) | 17;
    r.damageId = (owner << 24) | 18;
    avatars.push_back(std::make_unique<AvatarPuppet>(r));
    avatars.back()->BindOwner();
    // The reference stays valid when later joins grow the vector, because the vector moves only
    // the owning pointers.
    return *avatars.back();
  }
  void Receive(uint8_t sender, NetAvatar& avatar, const AvatarTestMessage& m) {
    Deliver(sender, &avatar, m);
  }
  // The message to its target's handler, as the dispatcher hands it over.
  void Deliver(uint8_t sender, NetObject* target, const AvatarTestMessage& m) {
    BitStream s = Message(m);
    target->GetHandler()(sender, &s, target, false);
    EXPECT_FALSE(s.HasReadError());
    // Checked for ignored messages too: a handler that rejects a sender must still consume every
    // bit.
    EXPECT_EQ(s.GetPosition(), m.bits) << "read to its end";
  }
  // What a peer reads of the avatar's update.
  NetAvatarUpdate PackFor(NetAvatar& avatar, uint8_t peer, uint32_t pending) {
    // Takes the 2-bit kind off first because ReadNetAvatarUpdate starts after it. Do not use this
    // with the owner as peer: nothing is written for the owner, so there would be no kind to read.
    BitStream s;
    avatar.PackUpdate(peer, s, pending, false);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadBits(2), uint32_t{kNetAvatarUpdate});
    NetAvatarUpdate u;
    EXPECT_TRUE(ReadNetAvatarUpdate(s, &kAvatarTestBounds, u));
    return u;
  }
  // The end of a send tick as the session manager runs it.
  void SendTickDone(NetAvatar& avatar) {
    // The mask must be cleared before OnUpdatesSent, which can mark the position dirty again when
    // part of a move is still owed. The other way round, that remainder would be lost.
    avatar.ClearDirtyMask();
    avatar.OnUpdatesSent();
  }

  std::vector<std::unique_ptr<AvatarPuppet>> avatars;
  std::vector<SentMessage> sent;
};

}  // namespace net_avatar_test
