// The avatar's network part: the smoother, the angle codes, what a console's per-tick update
// does to the server's copy, and what the server passes on to the other peers (read back with
// the same reader a peer would use).

#include "net/game/net_avatar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarWorld;
using net_avatar_test::kAvatarTestBounds;

constexpr float kAvatarTestPi = 3.14159265f;

// --- the smoother ---------------------------------------------------------------------------

TEST(ValueSmootherTest, SetsBlendsSnapsAndWraps) {
  // Each step optionally sets a new target, then advances, then checks the value and the ticks
  // left. Steps within a case build on one another.
  struct Step {
    const char* what;
    float set;         // NaN: no Set this step
    float advance;     // ticks
    float current;     // after the step
    float remaining;
  };
  const float none = std::nanf("");
  // In the first case the value covers 2.0 in 4 ticks, 0.5 a tick, giving 0.5, 1.5 and then 2.0,
  // where 3 ticks are asked for with 1 left and the value stops at the target. In the second, 7.0
  // exceeds the snap distance of 5.0, so the value is there at once, yet the blend time still runs
  // from 4 to 3.
  const struct {
    const char* name;
    // With a minimum step of 0.5, moving the target from 2.0 to 2.2 does not restart the 4 ticks:
    // 2 remain, so one tick adds (2.2 - 1.0) / 2 = 0.6 and reaches 1.6. When no time remains, the
    // change of 0.25 is given a single tick.
    float minimumStep, snap, blend;
    // From 3.0 to -3.0 the short way is 2 pi - 6, about 0.283. The current value is first moved
    // into the target's turn, 3.0 - 2 pi = -3.283, and half the way in one of two ticks gives
    // about -3.142.
    bool wraps;
    std::vector<Step> steps;
  } cases[] = {
      {"a blend over 4 ticks, spent one frame at a time", 0.01f, 5.0f, 4.0f, false,
       {{"start", 2.0f, 0.0f, 0.0f, 4.0f},
        {"one tick", none, 1.0f, 0.5f, 3.0f},
        {"two ticks", none, 2.0f, 1.5f, 1.0f},
        {"more than is left", none, 3.0f, 2.0f, 0.0f}}},
      {"a jump beyond the snap distance is taken at once", 0.01f, 5.0f, 4.0f, false,
       {{"jump", 7.0f, 1.0f, 7.0f, 3.0f}}},
      {"a change below the minimum step re-aims the blend under way", 0.5f, 5.0f, 4.0f, false,
       {{"start", 2.0f, 2.0f, 1.0f, 2.0f},
        {"small correction", 2.2f, 1.0f, 1.6f, 1.0f}}},
      {"a small change with nothing left to blend takes one tick", 0.5f, 5.0f, 4.0f, false,
       {{"settle", 2.0f, 4.0f, 2.0f, 0.0f},
        {"small", 2.25f, 1.0f, 2.25f, 0.0f}}},
      {"an angle across the half turn goes the short way", 0.01f, 10.0f, 2.0f, true,
       {{"near +pi", 3.0f, 2.0f, 3.0f, 0.0f},
        {"to -3.0, in the frame of the target", -3.0f, 1.0f,
         -3.0f - (2.0f * kAvatarTestPi - 6.0f) / 2.0f, 1.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh smoother for each case, so no blend time carries over from the one before.
    ValueSmoother v;
    v.Configure(c.minimumStep, c.snap, c.blend, c.wraps);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      // NaN marks a step without a new target; it needs isnan because NaN compares unequal even to
      // itself.
      if (!std::isnan(s.set)) v.Set(s.set);
      v.Advance(s.advance, false);
      EXPECT_NEAR(v.Current(), s.current, 1e-5);
      EXPECT_NEAR(v.Remaining(), s.remaining, 1e-5);
    }
  }
  ValueSmoother reset;
  reset.Configure(0.01f, 5.0f, 4.0f, false);
  reset.Set(3.0f);
  // The true argument finishes the blend at once whatever the tick count: the value equals the
  // target exactly, with no time and no rate left over.
  EXPECT_EQ(reset.Advance(1.0f, true), 3.0f);
  EXPECT_EQ(reset.Remaining(), 0.0f);
  EXPECT_EQ(reset.Rate(), 0.0f);
}

TEST(AvatarAngleCodesTest, YawAndPitchCodes) {
  const struct {
    float yaw;
    uint32_t code;
  } yaws[] = {{0.0f, 127}, {kAvatarTestPi, 254}, {-kAvatarTestPi, 0}, {4.0f, 254}};
  // Yaw spreads -pi to pi over 0 to 254, which puts zero exactly on 127. An angle of 4.0 is held
  // at the top code; wrapping it round would have given about 35.
  for (const auto& y : yaws) EXPECT_EQ(EncodeAvatarYaw(y.yaw), y.code) << y.yaw;
  EXPECT_EQ(EncodeAvatarPitch(0.0f), 16u) << "128 in 8 bits, its top 5";
  // Code 16 stands for 16 * 8 = 128 of 255 steps across pi, plus a small offset, so a pitch of
  // zero comes back as roughly 0.0063 rather than 0.
  EXPECT_FLOAT_EQ(DecodeAvatarPitch(16),
                  static_cast<float>(16 * 8 * M_PI / 255 + 0.0001 - M_PI / 2));
  EXPECT_FLOAT_EQ(DecodeAvatarPitch(0), static_cast<float>(-M_PI / 2)) << "no offset at 0";
  EXPECT_FLOAT_EQ(DecodeAvatarYaw(127), static_cast<float>(127 * 2 * M_PI / 254 - M_PI));
}

// --- what the server applies and passes on --------------------------------------------------

class NetAvatarFixture : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own network start and an
  // empty sent list.
  AvatarWorld world;
};

TEST_F(NetAvatarFixture, ADeltaBeyondTheFieldIsPassedOnOverTwoSendTicks) {
  AvatarPuppet& a = world.Join(2);
  a.SetFromMatrix(net_avatar_test::MatrixAt(10.0f, 20.0f, 1.0f));
  a.OnUpdatesSent();  // the spawn went out absolute
  // The two moves add up to 2.0, taking the target from 10 to 12, but a single relative update
  // carries at most 1.28 in x. The first send tick takes 1.28 and the remaining 0.72 has to wait
  // for the next.
  world.Receive(2, a, net_avatar_test::DeltaMove(1.28f, 0.0f, 0.0f));
  world.Receive(2, a, net_avatar_test::DeltaMove(0.72f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(a.GetMovement().x.Target(), 12.0f);
  const uint32_t pending = a.dirtyMask;
  NetAvatarUpdate first = world.PackFor(a, 3, pending);
  ASSERT_TRUE(first.hasPosition);
  EXPECT_FALSE(first.absolute);
  EXPECT_FLOAT_EQ(first.position.x, 1.28f);
  world.SendTickDone(a);
  EXPECT_EQ(a.dirtyMask & kAvatarDirtyPosition, kAvatarDirtyPosition) << "the rest is owed";
  // Packs with the mask that OnUpdatesSent left behind, not the one saved earlier, since that is
  // what the next send tick would use.
  NetAvatarUpdate second = world.PackFor(a, 3, a.dirtyMask);
  ASSERT_TRUE(second.hasPosition);
  EXPECT_NEAR(second.position.x, 0.72f, 1e-6);
  world.SendTickDone(a);
  EXPECT_EQ(a.dirtyMask & kAvatarDirtyPosition, 0u) << "nothing more owed";
}

TEST_F(NetAvatarFixture, AnAbsoluteUpdateIsPassedOnAbsoluteOnceThenAsChanges) {
  AvatarPuppet& a = world.Join(1);
  // Ends the absolute sending that follows a spawn, so that the mode starts at 0 and only the
  // received message can change it.
  a.OnUpdatesSent();
  ASSERT_EQ(a.GetMovement().mode, 0);
  world.Receive(1, a, net_avatar_test::AbsoluteMove({100.0f, -50.0f, 4.0f}, 0.0f, 0.0f));
  const NetAvatarUpdate first = world.PackFor(a, 0, a.dirtyMask);
  EXPECT_TRUE(first.absolute);
  EXPECT_NEAR(first.position.x, 100.0f, 0.2f);
  EXPECT_NEAR(first.yaw, 0.0f, 0.03f);
  world.SendTickDone(a);
  EXPECT_EQ(a.GetMovement().mode, 0) << "back to changes after one send tick";
  world.Receive(1, a, net_avatar_test::DeltaMove(0.5f, 0.0f, 0.0f));
  // Expects the change of 0.5 and not the coordinate near 100.5: once the absolute position has
  // gone out, peers add to what they already have.
  const NetAvatarUpdate second = world.PackFor(a, 0, a.dirtyMask);
  EXPECT_FALSE(second.absolute);
  EXPECT_NEAR(second.position.x, 0.5f, 0.05f);
}

TEST_F(NetAvatarFixture, NothingGoesBackToTheOwnerAndOthersGetTheAngles) {
  AvatarPuppet& a = world.Join(4);
  world.Receive(4, a, net_avatar_test::AbsoluteMove({1.0f, 2.0f, 3.0f}, 1.0f, 0.25f));
  BitStream toOwner;
  // Packing for the owner writes no bits and hands the pending mask back unchanged. PackFor would
  // fail here, as it expects at least the message kind.
  EXPECT_EQ(a.PackUpdate(4, toOwner, a.dirtyMask, false), a.dirtyMask);
  EXPECT_EQ(toOwner.GetPosition(), 0);
  const NetAvatarUpdate other = world.PackFor(a, 5, a.dirtyMask);
  ASSERT_TRUE(other.hasAngles);
  // The tolerances are one code step each: about 0.025 for yaw and about 0.099 for pitch, which is
  // coarser because its code drops the lowest three bits.
  EXPECT_NEAR(other.yaw, 1.0f, 2 * kAvatarTestPi / 254);
  EXPECT_NEAR(other.pitch, 0.25f, 8 * kAvatarTestPi / 255);
}

TEST_F(NetAvatarFixture, TheTrustAndBoundsRulesOfTheReader) {
  AvatarPuppet& a = world.Join(2);
  // The starting target, against which all three cases compare. The accepted case has to come
  // last, because it moves the target for good.
  const float x = a.GetMovement().x.Target();
  const struct {
    const char* what;
    uint8_t sender;
    bool bounds;
    bool applied;
  } cases[] = {
      {"from another peer: read and ignored", 3, true, false},
      {"without a base compartment: not applied, not passed on", 2, false, false},
      {"from the owner", 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.SetBounds(c.bounds);
    // Clears what joining or the previous case marked, so a set position bit can only come from
    // this message.
    a.dirtyMask = 0;
    world.Receive(c.sender, a,
                  net_avatar_test::AbsoluteMove({7.0f, 8.0f, 1.0f}, 0.0f, 0.0f));
    EXPECT_EQ((a.dirtyMask & kAvatarDirtyPosition) != 0, c.applied);
    EXPECT_EQ(a.GetMovement().x.Target() != x, c.applied);
  }
  // A message for an avatar that has gone is read whole.
  const auto move = net_avatar_test::AbsoluteMove({7.0f, 8.0f, 1.0f}, 0.0f, 0.0f);
  BitStream gone = net_avatar_test::Message(move);
  // Called directly, because Deliver gets the handler from a target and here there is none.
  NetAvatar::OnMessage(2, &gone, nullptr, false);
  EXPECT_FALSE(gone.HasReadError());
  EXPECT_EQ(gone.GetPosition(), move.bits);
}

TEST_F(NetAvatarFixture, AnAbsolutePositionOutsideTheBoundsKillsThePlayer) {
  AvatarPuppet& a = world.Join(1);
  // Five units beyond the upper x bound. The avatar has not been through OnUpdatesSent, so its
  // position still goes out absolute, and it is the packing that notices it lies outside.
  a.SetFromMatrix(net_avatar_test::MatrixAt(kAvatarTestBounds.max.x + 5.0f, 0.0f, 0.0f));
  a.health = 80.0f;
  world.PackFor(a, 2, kAvatarDirtyPosition);
  EXPECT_LE(a.health, 0.0f);
  // The amount is the whole health plus one, -(80 + 1), which leaves -1 and not exactly zero.
  EXPECT_EQ(a.healthChanges, (std::vector<float>{-81.0f}));
  // Packing runs once per peer, so a second peer must not cause a second kill.
  world.PackFor(a, 3, kAvatarDirtyPosition);
  EXPECT_EQ(a.healthChanges.size(), 1u) << "killed once";
  AvatarPuppet& inside = world.Join(3);
  inside.SetFromMatrix(net_avatar_test::MatrixAt(1.0f, 1.0f, 1.0f));
  world.PackFor(inside, 2, kAvatarDirtyPosition);
  EXPECT_TRUE(inside.healthChanges.empty());
}

// Each shot goes to the server avatar; one that it fires is passed on (one at a time), one it
// refuses is not, and neither is a shot from out of the avatar's reach, which is counted.
TEST_F(NetAvatarFixture, ShotsThatStandArePassedOnOneAtATime) {
  AvatarPuppet& a = world.Join(2);
  a.holdsWeapon = true;
  a.armed = true;
  const RQ::Vector3 dir(0.0f, 1.0f, 0.0f);
  const struct {
    const char* what;
    net_avatar_test::AvatarTestMessage (*make)();
    float x;  // where the avatar stands; the shots leave from (1, 2, 0.5)
    bool fires;
    // Counts calls to FireShot, not shots that stood: the refused case expects one call and
    // nothing passed on.
    int fired;
    bool projectile;
  } cases[] = {
      {"two shots", [] { return net_avatar_test::Shots(2, false); }, 1.0f, true, 2, false},
      {"a projectile", [] { return net_avatar_test::Shots(1, true); }, 1.0f, true, 1, true},
      {"refused by the avatar", [] { return net_avatar_test::Shots(1, false); }, 1.0f, false, 1,
       false},
      {"from out of its reach", [] { return net_avatar_test::Shots(2, false); }, 4.0f, true, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // At x = 1 the avatar stands half a unit below the shots' origin; at x = 4 it is about 3 units
    // away, which is expected to be out of reach.
    a.SetFromMatrix(net_avatar_test::MatrixAt(c.x, 2.0f, 0.0f));
    a.fires = c.fires;
    a.calls.clear();
    a.dirtyMask = 0;
    // The refusal counter keeps growing over the cases, so only its increase is compared. The case
    // out of reach sends two shots and must add 2.
    const uint32_t voidBefore = a.Refused().Count(NetClaim::kShotOrigin);
    world.Receive(2, a, c.make());
    EXPECT_EQ(a.Count("fire"), c.fired);
    EXPECT_EQ(a.Count("projectile"), c.projectile ? 1 : 0);
    EXPECT_EQ(a.Refused().Count(NetClaim::kShotOrigin) - voidBefore, c.fired == 0 ? 2u : 0u);
    const NetAvatarUpdate out = world.PackFor(a, 0, a.dirtyMask);
    ASSERT_EQ(out.hasShots, c.fires && c.fired > 0);
    if (!out.hasShots) continue;
    // One shot even when two were fired, because an update passes on a single shot.
    EXPECT_EQ(out.shotCount, 1u);
    EXPECT_EQ(out.projectile, c.projectile);
    EXPECT_NEAR(out.shotDirection[0].y, dir.y, 0.01f);
    EXPECT_NEAR(out.shotOrigin[0].x, 1.0f, 0.2f);
  }
}

TEST_F(NetAvatarFixture, WeaponEventsAndLeanReachTheServerAvatar) {
  AvatarPuppet& a = world.Join(2);
  const struct {
    const char* what;
    bool holds, armed;
    std::vector<std::string> calls;
  } cases[] = {
      {"unarmed", false, false, {"stopped", "stance 1", "lean 1", "lean-event"}},
      {"holding, not armed", true, false,
       {"stopped", "action 4", "stance 1", "lean 1", "lean-event"}},
      {"armed", true, true,
       {"stopped", "action 4", "action 8", "area", "stance 1", "lean 1", "lean-event"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a.calls.clear();
    a.holdsWeapon = c.holds;
    a.armed = c.armed;
    a.dirtyMask = 0;
    world.Receive(2, a, net_avatar_test::EventsAndLean(1, 0.5f, -0.25f));
    // Compares the whole list, so the order of the effects is part of what is tested, as is the
    // absence of actions the avatar cannot perform.
    EXPECT_EQ(a.calls, c.calls);
    // The same mask for all three cases: whether the server avatar holds a weapon limits what it
    // plays itself, not what is marked for the other peers.
    EXPECT_EQ(a.dirtyMask, 0x1000u | 0x10u | 0x800u | 0x3E000u);
  }
  const NetAvatarUpdate out = world.PackFor(a, 0, a.dirtyMask);
  EXPECT_TRUE(out.fireStopped && out.eventA && out.strike && out.leanEvent);
  EXPECT_EQ(out.stance, 1u);
  EXPECT_FLOAT_EQ(out.leanA, 64.0f / 127.0f) << "0.5 arrived as 64/127 and stays so";
  // -0.25 was sent as -32 and must come back signed; read as unsigned, the same 8 bits would be
  // 224.
  EXPECT_FLOAT_EQ(out.leanB, -32.0f / 127.0f);
}

TEST_F(NetAvatarFixture, WeaponActionsChangesAndDrops) {
  static const uint32_t kTypes[] = {0x1111, 0x2222, 0x3333};
  // The weapon table is not part of AvatarWorld, so this test installs it and empties it again at
  // the end, keeping these types out of later tests.
  SetNetWeaponTypeTable(kTypes, 3);
  AvatarPuppet& a = world.Join(2);
  world.Join(3);
  a.holdsWeapon = true;
  a.armed = true;
  a.rounds = 40;
  a.SetAliveFlag(true);
  auto kind = [&](uint8_t sender, const net_avatar_test::AvatarTestMessage& m) {
    world.Receive(sender, a, m);
  };
  kind(2, net_avatar_test::WeaponAction());
  ASSERT_EQ(world.sent.size(), 1u);
  // The action goes to every peer but the one that reported it, which has already played it.
  EXPECT_EQ(world.sent[0].mask, PeerMaskExcept(2));
  EXPECT_EQ(a.Count("action 5"), 1);
  kind(3, net_avatar_test::WeaponAction());
  EXPECT_EQ(world.sent.size(), 1u) << "another peer's action is ignored";
  // The table has three entries, so index 7 changes no weapon and is not passed on either; the
  // count of 2 after the next change confirms that.
  kind(2, net_avatar_test::WeaponChange(7));
  EXPECT_EQ(a.GetWeapon().currentType, 0u) << "outside the table: nothing";
  kind(2, net_avatar_test::WeaponChange(1));
  EXPECT_EQ(a.GetWeapon().currentType, 0x2222u);
  ASSERT_EQ(world.sent.size(), 2u);
  EXPECT_EQ(world.sent[1].bytes, net_avatar_test::WeaponChange(1).bytes);
  EXPECT_EQ(world.sent[1].bits, net_avatar_test::WeaponChange(1).bits);
  // Claims 500 rounds where the avatar has 40, so 40 are dropped. The second drop is ignored,
  // because this weapon has already been dropped.
  kind(2, net_avatar_test::WeaponDrop(500, {1.0f, 2.0f, 0.0f}));
  kind(2, net_avatar_test::WeaponDrop(5, {1.0f, 2.0f, 0.0f}));
  EXPECT_EQ(a.drops, (std::vector<uint32_t>{40})) << "once per weapon, capped at its rounds";
  // A new weapon allows one more drop. The attempt while dead does not use it up, so the same
  // message succeeds once the avatar is alive again, with 5 kept because it is below 40.
  kind(2, net_avatar_test::WeaponChange(2));
  a.SetAliveFlag(false);
  kind(2, net_avatar_test::WeaponDrop(5, {1.0f, 2.0f, 0.0f}));
  EXPECT_EQ(a.drops.size(), 1u) << "a dead avatar drops nothing";
  a.SetAliveFlag(true);
  kind(2, net_avatar_test::WeaponDrop(5, {1.0f, 2.0f, 0.0f}));
  EXPECT_EQ(a.drops, (std::vector<uint32_t>{40, 5}));
  SetNetWeaponTypeTable(nullptr, 0);
}

TEST_F(NetAvatarFixture, UpdateFollowsTheTargetsAndRunsTheCountdown) {
  AvatarPuppet& a = world.Join(2);
  a.SetFromMatrix(net_avatar_test::MatrixAt(0.0f, 0.0f, 0.0f));
  world.Receive(2, a, net_avatar_test::DeltaMove(1.0f, 0.0f, 0.0f));
  const float blend = a.GetMovement().x.BlendTime();
  // 100 ms at 59.94 ticks a second is 5.994 ticks, plus 5 makes a blend of 10.994.
  EXPECT_NEAR(blend, 100 * 0.001f * 59.94f + 5.0f, 1e-4) << "no connection: 100 ms";
  const float target = a.GetMovement().x.Target();
  a.SetCountdown(0.25f);
  // Two ticks of the blend cover 2 / 10.994 of the way, about 0.18 for a move of 1.0, and the
  // velocity is the distance per tick, about 0.09.
  a.Update(2.0f);
  EXPECT_NEAR(a.GetMovement().x.Current(), target * 2.0f / blend, 1e-5);
  EXPECT_NEAR(a.GetMovement().velocity.x, target / blend, 1e-5);
  EXPECT_EQ(a.Count("countdown"), 0);
  // The countdown of 0.25 s lasts 0.25 * 59.94 = 14.985 ticks. After 2 + 12 = 14 it is still
  // running, and the next tick takes it past the end.
  a.Update(12.0f);
  EXPECT_EQ(a.Count("countdown"), 0);
  a.Update(1.0f);
  EXPECT_EQ(a.Count("countdown"), 1);
  EXPECT_EQ(a.Countdown(), 0.0f);
  // Further time must not fire it again: the countdown rests at exactly zero, which means none is
  // running.
  a.Update(5.0f);
  EXPECT_EQ(a.Count("countdown"), 1);
}

}  // namespace
