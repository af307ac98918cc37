// The avatar's member families: player info (16), life state (17) and damage state (18), as
// the server applies a console's messages and passes them on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/game/net_avatar.h"
#include "net/game/net_damage_state.h"
#include "net/game/net_game_services.h"
#include "net/game/net_life_state.h"
#include "net/game/net_player_info.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "object/entity/damage_message.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarTestMessage;
using net_avatar_test::AvatarWorld;

// Drives an avatar's member objects by hand-built bit streams: a test joins players to a world,
// delivers a message as some sender, then checks three results. These are the avatar's own state,
// the calls the puppet recorded, and the messages left in world.sent. The builders and the reader
// fix the order of the bits, so a change of a wire layout must be made in them as well. Game
// callbacks write their text to this list, which outlives a single test and so is emptied before
// each.
std::vector<std::string> gStatesEvents;

// The has flags decide which values go on the wire. teamChange travels only behind hasTeam and
// looks only behind hasUniform, so setting either alone has no effect on the message. The case
// table below fills this struct by position, so the order of the fields matters.
struct StatesInfoFields {
  bool hasClass = false;
  uint32_t classValue = 0;
  bool hasTeam = false;
  uint32_t team = 0;
  bool teamChange = false;
  bool hasName = false;
  std::string name;
  bool hasUniform = false;
  uint32_t uniform = 0;
  bool looks = false;
};

// Each optional part is a presence bit followed by its value, and WriteBool hands back the bit it
// wrote so that one line does both. A message with only class 5 takes 1 + 4 bits and then three
// zero bits for the missing parts, 8 in all.
AvatarTestMessage StatesInfoMessage(const StatesInfoFields& f) {
  BitStream s;
  if (s.WriteBool(f.hasClass)) s.WriteBits(f.classValue, 4);
  if (s.WriteBool(f.hasTeam)) {
    s.WriteBits(f.team, 2);
    s.WriteBool(f.teamChange);
  }
  if (s.WriteBool(f.hasName)) s.WriteString(f.name.c_str());
  if (s.WriteBool(f.hasUniform)) {
    s.WriteU32(f.uniform);
    s.WriteBool(f.looks);
  }
  return net_avatar_test::Finish(s);
}

// Reads in the same order as StatesInfoMessage writes; a part whose presence bit is clear keeps
// its default. The name buffer holds 15 characters and the terminator. The check for a read error
// comes last, so it covers every part that was read.
StatesInfoFields StatesReadInfo(const std::vector<uint8_t>& bytes, int bits) {
  BitStream s = net_avatar_test::Message({bytes, bits});
  StatesInfoFields f;
  if ((f.hasClass = s.ReadBool())) f.classValue = s.ReadBits(4);
  if ((f.hasTeam = s.ReadBool())) {
    f.team = s.ReadBits(2);
    f.teamChange = s.ReadBool();
  }
  if ((f.hasName = s.ReadBool())) {
    char name[16] = {};
    s.ReadString(name, sizeof name);
    f.name = name;
  }
  if ((f.hasUniform = s.ReadBool())) {
    f.uniform = s.ReadU32();
    f.looks = s.ReadBool();
  }
  EXPECT_FALSE(s.HasReadError());
  return f;
}

class AvatarStatesFixture : public testing::Test {
 protected:
  void SetUp() override {
    gStatesEvents.clear();
    // Begins from a default set of services, so a callback that an earlier test installed does not
    // carry over into this one.
    NetGameServices services;
    services.countDeath = [](NetAvatar* a) {
      gStatesEvents.push_back("death counted " + std::to_string(a->GetOwnerIndex()));
    };
    services.addPlayer = [](NetAvatar* a) {
      gStatesEvents.push_back("added " + std::to_string(a->GetOwnerIndex()));
    };
    services.onPlayerKilled = [](NetAvatar* killer, NetAvatar* victim, const CDamageMessage&) {
      gStatesEvents.push_back("kill " + std::to_string(killer->GetOwnerIndex()) + " " +
                              std::to_string(victim->GetOwnerIndex()));
    };
    InstallNetGameServices(services);
  }
  // The messages sent on that object since the last call.
  std::vector<SentMessage> SentOn(const NetObject& object) {
    std::vector<SentMessage> out;
    for (const SentMessage& m : world.sent) {
      if (m.target == object.NetId()) out.push_back(m);
    }
    // Drops the messages on other objects too. A test that needs the messages of two objects from
    // the same step must look at world.sent before calling this.
    world.sent.clear();
    return out;
  }
  AvatarWorld world;
};

// --- player info ------------------------------------------------------------------------------

TEST_F(AvatarStatesFixture, ATeamChangeKillsReportsAndRelays) {
  AvatarPuppet& a = world.Join(3);
  a.SetAliveFlag(true);
  // The starting class and uniform differ from those in the message, so the recorded calls come
  // from real changes.
  a.classValue = 2;
  a.uniform = 0x1234;
  StatesInfoFields change;
  change.hasClass = true;
  change.classValue = 5;
  change.hasTeam = true;
  change.team = 2;
  change.teamChange = true;
  change.hasUniform = true;
  change.uniform = 0xBEEF;
  change.looks = true;
  world.Deliver(3, &a.GetPlayerInfo(), StatesInfoMessage(change));
  // The order is part of the check: the class first, protection lifted before the kill, and the
  // team last. 48879 is 0xBEEF in decimal. No separate "looks" call is expected when a class and a
  // team come with the uniform.
  EXPECT_EQ(a.calls, (std::vector<std::string>{"class 5", "unprotect", "uniform 48879",
                                               "team 2 notify"}));
  EXPECT_EQ(a.healthChanges, (std::vector<float>{-101.0f}));
  EXPECT_FALSE(a.IsAlive());
  EXPECT_EQ(gStatesEvents, (std::vector<std::string>{"death counted 3"}));
  const auto life = SentOn(a.GetLifeState());
  ASSERT_EQ(life.size(), 1u);
  // The server causes this death itself, so the sender is not left out here, unlike in the relay
  // of the player info below, whose mask excludes peer 3.
  EXPECT_EQ(life[0].mask, PeerMaskExcept(255));
  // The death record: state, dead, no killer.
  BitStream record = net_avatar_test::Message({life[0].bytes, life[0].bits});
  // The first bit tells a registration (true) from a life record (false), the second is alive or
  // dead, and the third says whether a killer's id follows.
  EXPECT_FALSE(record.ReadBool());
  EXPECT_FALSE(record.ReadBool());
  EXPECT_FALSE(record.ReadBool()) << "no killer";

  world.sent.clear();
  // Team 2 is already set by now, so the same message no longer counts as a change of team, yet it
  // is still relayed with its teamChange bit set. healthChanges is not cleared in between, so a
  // size of 1 means that only the first delivery hurt the avatar.
  world.Deliver(3, &a.GetPlayerInfo(), StatesInfoMessage(change));
  EXPECT_EQ(a.healthChanges.size(), 1u) << "the same team again kills nobody";
  const auto relay = world.sent;
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].mask, PeerMaskExcept(3));
  const StatesInfoFields out = StatesReadInfo(relay[0].bytes, relay[0].bits);
  EXPECT_TRUE(out.hasClass && out.hasTeam && out.hasUniform);
  EXPECT_FALSE(out.hasName);
  EXPECT_EQ(out.classValue, 5u);
  EXPECT_EQ(out.team, 2u);
  EXPECT_TRUE(out.teamChange);
  EXPECT_EQ(out.uniform, 0xBEEFu);
}

TEST_F(AvatarStatesFixture, WhatThePlayerInfoRefusesOrCuts) {
  // Extends the services that SetUp installed instead of replacing them, so the event callbacks
  // stay in place.
  NetGameServices services = GetNetGameServices();
  services.isTeamGame = [] { return true; };
  services.isUniformAllowed = [](uint32_t u) { return u == 0x600; };
  InstallNetGameServices(services);
  AvatarPuppet& a = world.Join(2);
  // An empty calls list means the message is refused as a whole: nothing is applied and nothing
  // relayed. The first case has valid values in every part, so only its sender, 4 instead of 2,
  // can be the reason. The 20-character name is cut to the 15 that fit beside a terminator, and
  // 1536 is 0x600.
  const struct {
    const char* what;
    uint8_t sender;
    StatesInfoFields fields;
    std::vector<std::string> calls;
  } cases[] = {
      {"another peer's change", 4, {true, 3, true, 2, false, true, "x", true, 0x600, true}, {}},
      {"team 3 in a team game", 2, {false, 0, true, 3, false, false, "", false, 0, false}, {}},
      {"a uniform of another theatre", 2,
       {false, 0, false, 0, false, false, "", true, 0x700, true}, {}},
      {"an empty name", 2, {false, 0, false, 0, false, true, "", false, 0, false}, {}},
      {"a name of 20 characters", 2,
       {false, 0, false, 0, false, true, "abcdefghijklmnopqrst", false, 0, false},
       {"name abcdefghijklmno"}},
      {"a uniform alone re-applies the looks", 2,
       {false, 0, false, 0, false, false, "", true, 0x600, false}, {"uniform 1536", "looks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a.calls.clear();
    world.sent.clear();
    world.Deliver(c.sender, &a.GetPlayerInfo(), StatesInfoMessage(c.fields));
    EXPECT_EQ(a.calls, c.calls);
    // A message that is applied must be relayed exactly once, a refused one not at all.
    EXPECT_EQ(world.sent.size(), c.calls.empty() ? 0u : 1u);
  }
}

TEST_F(AvatarStatesFixture, ThePerTickInfoNeverCarriesTheNameToItsOwner) {
  AvatarPuppet& a = world.Join(2);
  a.name = "alice";
  a.classValue = 7;
  a.team = 1;
  // Peer 2 is the owner and peer 5 another player; both get the same mask, so the missing name can
  // depend only on the peer.
  for (uint8_t peer : {uint8_t{2}, uint8_t{5}}) {
    BitStream s;
    a.GetPlayerInfo().PackUpdate(peer, s, NetPlayerInfo::kAllBits, false);
    // The position after packing is the length in bits, which the reader needs because the last
    // byte may be only partly used.
    const StatesInfoFields f = StatesReadInfo(
        std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetByteLength()), s.GetPosition());
    EXPECT_TRUE(f.hasClass && f.hasTeam && f.hasUniform);
    EXPECT_EQ(f.hasName, peer != 2) << int{peer};
    EXPECT_FALSE(f.teamChange);
    EXPECT_TRUE(f.looks);
  }
}

// --- life state -------------------------------------------------------------------------------

AvatarTestMessage StatesAliveMessage(float x) {
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(true);
  RQ::Matrix4 m = net_avatar_test::MatrixAt(x, 1.0f, 2.0f);
  uint32_t words[16];
  // Copies the bit patterns of the floats, so the matrix crosses the wire without any conversion.
  // The place sits in words 12 to 14.
  std::memcpy(words, m.m, sizeof words);
  s.WriteBlock(words);
  return net_avatar_test::Finish(s);
}

// The killer's id and the 8-bit detail are written only behind their presence bits, and the last
// bit is the opposite of atPoint. With no killer and no point the whole message is 7 bits: 0, 0,
// 0, 1, 0, 0, 1.
AvatarTestMessage StatesDeathMessage(uint32_t killer, bool atPoint, uint8_t detail) {
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(false);
  if (s.WriteBool(killer != kNetNoAttacker)) s.WriteNetId(killer);
  s.WriteBool(true);
  if (s.WriteBool(atPoint)) s.WriteBits(uint32_t{detail}, 8);
  s.WriteBool(false);
  s.WriteBool(!atPoint);
  return net_avatar_test::Finish(s);
}

TEST_F(AvatarStatesFixture, AConsoleBringsItsAvatarBackOnceAndDiesOnce) {
  AvatarPuppet& a = world.Join(1);
  AvatarPuppet& killer = world.Join(2);
  NetLifeState& life = a.GetLifeState();
  world.Deliver(4, &life, StatesAliveMessage(5.0f));
  EXPECT_FALSE(a.IsAlive()) << "only its owner speaks for it";
  world.Deliver(1, &life, StatesAliveMessage(5.0f));
  // Carries another x, so the position check below shows that the second message moved nothing: x
  // stays 5, not 6.
  world.Deliver(1, &life, StatesAliveMessage(6.0f));
  EXPECT_TRUE(a.IsAlive());
  EXPECT_TRUE(a.GetDamageState().IsEnabled());
  EXPECT_EQ(a.Count("place"), 1) << "two alive messages spawn once";
  EXPECT_FLOAT_EQ(a.GetMovement().x.Current(), 5.0f);
  // Reading the list also empties it, so the later call on the same object sees only what the
  // deaths sent.
  EXPECT_EQ(SentOn(life).size(), 1u) << "re-sent to every peer once";

  // Its death stands; the killer it names is neither booked nor passed on, and is counted.
  world.Deliver(1, &life, StatesDeathMessage(killer.NetId(), true, 6));
  EXPECT_FALSE(a.IsAlive());
  EXPECT_FALSE(a.GetDamageState().IsEnabled());
  EXPECT_EQ(a.Count("kill 1 6"), 1);
  EXPECT_TRUE(gStatesEvents.empty()) << "only the server's hit response credits kills";
  EXPECT_EQ(a.Refused().Count(NetClaim::kKillCredit), 1u);
  EXPECT_EQ(a.GetLifeState().LastDeath().killer, kNetNoAttacker);
  // A repeated death is dropped before its killer is looked at, so the count of refused kill
  // credits stays at 1 as well.
  world.Deliver(1, &life, StatesDeathMessage(killer.NetId(), true, 6));
  EXPECT_EQ(a.Count("kill 1 6"), 1) << "dead already: nothing";
  EXPECT_EQ(a.Refused().Count(NetClaim::kKillCredit), 1u);
  // Two death messages arrived, but only the first was passed on. The relayed copy is rebuilt
  // without the killer, so its fourth bit follows directly after the empty killer flag.
  const std::vector<SentMessage> record = SentOn(life);
  ASSERT_EQ(record.size(), 1u);
  BitStream relayed = net_avatar_test::Message({record[0].bytes, record[0].bits});
  EXPECT_FALSE(relayed.ReadBool());
  EXPECT_FALSE(relayed.ReadBool()) << "dead";
  EXPECT_FALSE(relayed.ReadBool()) << "no killer";
  EXPECT_TRUE(relayed.ReadBool()) << "the rest as the console said";
  EXPECT_TRUE(relayed.ReadBool());
  EXPECT_EQ(relayed.ReadBits(8), 6u);

  const struct {
    const char* what;
    uint32_t killer;
  } noBooking[] = {{"no killer", kNetNoAttacker}, {"a killer no slot holds", (9u << 24) | 19}};
  for (const auto& c : noBooking) {
    SCOPED_TRACE(c.what);
    gStatesEvents.clear();
    // Sends an alive message before each death, because a death on an avatar that is already dead
    // is ignored and the case would then check nothing.
    world.Deliver(1, &life, StatesAliveMessage(5.0f));
    world.Deliver(1, &life, StatesDeathMessage(c.killer, false, 0));
    EXPECT_FALSE(a.IsAlive());
    EXPECT_TRUE(gStatesEvents.empty());
  }
}

// The dead come back when the game manager's respawn wait runs out: a console's word that its
// player lives again is refused (and counted) while the wait has time left, and taken when no
// wait is left or none runs.
TEST_F(AvatarStatesFixture, AConsolesRevivalWaitsForTheRespawnWait) {
  // Static, so that the callback can read the values of the current case without capturing
  // anything.
  static float gWait = 0.0f;
  static bool gTimed = false;
  NetGameServices services = GetNetGameServices();
  services.respawnWait = [](NetAvatar*, float* seconds) {
    *seconds = gWait;
    return gTimed;
  };
  InstallNetGameServices(services);
  // Any time above zero refuses the revival, even 0.01 seconds, while exactly 0 lets it through.
  // In the last case the callback returns false, so its 7 seconds must be ignored.
  const struct {
    const char* what;
    bool timed;
    float wait;
    bool revives;
  } cases[] = {
      {"seconds left", true, 4.5f, false},
      {"a moment left", true, 0.01f, false},
      {"the wait is over", true, 0.0f, true},
      {"no timers run", false, 7.0f, true},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case joins a new player, so the place and refusal counts start from zero. The sender is
    // that same owner; the index moves on only after the delivery.
    AvatarPuppet& a = world.Join(owner);
    gTimed = c.timed;
    gWait = c.wait;
    world.sent.clear();
    world.Deliver(static_cast<uint8_t>(owner++), &a.GetLifeState(), StatesAliveMessage(5.0f));
    EXPECT_EQ(a.IsAlive(), c.revives);
    EXPECT_EQ(a.Count("place"), c.revives ? 1 : 0);
    EXPECT_EQ(SentOn(a.GetLifeState()).size(), c.revives ? 1u : 0u);
    EXPECT_EQ(a.Refused().Count(NetClaim::kEarlyRevival), c.revives ? 0u : 1u);
  }
}

TEST_F(AvatarStatesFixture, ANonFiniteSpawnMatrixIsIgnoredAndRegistrationAddsThePlayer) {
  AvatarPuppet& a = world.Join(1);
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(true);
  uint32_t words[16] = {};
  // Word 12 is the x of the place. One value that is not a number is enough to have the whole
  // alive message ignored.
  words[12] = 0x7FC00000;  // NaN
  s.WriteBlock(words);
  world.Deliver(1, &a.GetLifeState(), net_avatar_test::Finish(s));
  EXPECT_FALSE(a.IsAlive());
  BitStream reg;
  // A registration is this single true bit with nothing after it.
  reg.WriteBool(true);
  world.Deliver(1, &a.GetLifeState(), net_avatar_test::Finish(reg));
  EXPECT_EQ(gStatesEvents, (std::vector<std::string>{"added 1"}));
  BitStream packed;
  EXPECT_EQ(a.GetLifeState().PackUpdate(0, packed, 0x3, false), 0x3u);
  EXPECT_EQ(packed.GetPosition(), 1);
  // Rewinds the same stream to read back what was just packed.
  packed.SetPosition(0);
  EXPECT_TRUE(packed.ReadBool()) << "the per-tick form is the registration bit";
}

// A console's spawn matrix is a networked position: outside the level's bounds its place is
// kept at their edge, where the avatar is placed and what every peer is told.
TEST_F(AvatarStatesFixture, ASpawnMatrixOutsideTheLevelPlacesTheAvatarAtItsEdge) {
  // The bounds these cases show are 512 either way in x and y and 64 either way in z. A z of 65
  // becomes 64, and huge but finite values such as 1e30 are cut and not refused, unlike the NaN
  // above.
  const struct {
    float x, y, z;
    float placedX, placedY, placedZ;
  } cases[] = {
      {5.0f, 1.0f, 2.0f, 5.0f, 1.0f, 2.0f},
      {1e30f, -3e38f, 65.0f, 512.0f, -512.0f, 64.0f},
      {-600.0f, 600.0f, -1e9f, -512.0f, 512.0f, -64.0f},
  };
  uint32_t owner = 1;
  for (const auto& c : cases) {
    AvatarPuppet& a = world.Join(owner);
    BitStream s;
    s.WriteBool(false);
    s.WriteBool(true);
    RQ::Matrix4 m = net_avatar_test::MatrixAt(c.x, c.y, c.z);
    uint32_t words[16];
    std::memcpy(words, m.m, sizeof words);
    s.WriteBlock(words);
    world.sent.clear();
    world.Deliver(static_cast<uint8_t>(owner++), &a.GetLifeState(), net_avatar_test::Finish(s));
    ASSERT_TRUE(a.IsAlive()) << c.x;
    // Exact comparison works because a cut value is the bound itself and a value inside the bounds
    // passes unchanged.
    EXPECT_EQ(a.GetMovement().x.Current(), c.placedX);
    EXPECT_EQ(a.GetMovement().y.Current(), c.placedY);
    EXPECT_EQ(a.GetMovement().z.Current(), c.placedZ);
    const std::vector<SentMessage> sent = SentOn(a.GetLifeState());
    ASSERT_EQ(sent.size(), 1u);
    BitStream relayed = net_avatar_test::Message({sent[0].bytes, sent[0].bits});
    EXPECT_FALSE(relayed.ReadBool());
    EXPECT_TRUE(relayed.ReadBool());
    uint32_t out[16] = {};
    // Checks the relayed matrix as well as the avatar, since peers would see it elsewhere if the
    // console's raw matrix were passed on.
    relayed.ReadBlock(out);
    float place[3];
    std::memcpy(place, out + 12, sizeof place);
    EXPECT_EQ(place[0], c.placedX);
    EXPECT_EQ(place[1], c.placedY);
    EXPECT_EQ(place[2], c.placedZ);
  }
}

// The first report marks the avatar dead, so the second returns false and sends nothing. The
// record takes its directed mark from the kind of damage.
TEST_F(AvatarStatesFixture, ReportDeathBuildsTheRecordOnce) {
  AvatarPuppet& a = world.Join(1);
  a.SetAliveFlag(true);
  CDamageMessage damage;
  damage.kind = kDamageDirected;
  damage.sourceIsSoldier = 1;
  EXPECT_TRUE(a.GetLifeState().ReportDeath(damage));
  EXPECT_FALSE(a.GetLifeState().ReportDeath(damage));
  const NetDeathRecord& d = a.GetLifeState().LastDeath();
  EXPECT_EQ(d.killer, kNetNoAttacker);
  EXPECT_EQ(d.directed, 1);
  EXPECT_EQ(d.bullet, 0);
  EXPECT_EQ(d.damageFlag, 1);
  EXPECT_EQ(SentOn(a.GetLifeState()).size(), 1u);
}

// --- damage state ------------------------------------------------------------------------------

TEST(NetDamageCounters, DeltasAcrossTheWrap) {
  // Counters run modulo 2048, so the delta is the received value minus the last one, wrapped. From
  // 2047 to 3 that is 3 + 2048 - 2047 = 4, and from 1500 to 400 it is 948. From 10 to 5 it would
  // be 2043, which is taken as an old value: delta 0, and last stays 10.
  const struct {
    uint32_t last, received;
    bool taken;
    uint32_t delta, lastAfter;
  } cases[] = {
      {2047, 3, true, 4, 3},
      {10, 5, false, 0, 10},
      {5, 10, true, 5, 10},
      {1000, 1000, true, 0, 1000},
      {1500, 400, true, 948, 400},
  };
  for (const auto& c : cases) {
    uint32_t last = c.last;
    // Starts at a value no case expects, so a refused counter must really write 0 to pass.
    uint32_t delta = 99;
    EXPECT_EQ(NetDamageState::CounterDelta(c.received, last, delta), c.taken) << c.last;
    EXPECT_EQ(delta, c.delta) << c.last;
    EXPECT_EQ(last, c.lastAfter) << c.last;
  }
}

// Amounts gather in a fraction, and only whole points move the counter and mark it dirty. Three
// times 0.4 makes 1.2: one point counted, 0.2 kept. Taking 0.5 away then leaves the counter at 1,
// because it does not run backwards.
TEST_F(AvatarStatesFixture, PointsAreCountedWholeAndTheTotalIsCut) {
  AvatarPuppet& a = world.Join(1);
  a.SetAliveFlag(true);
  NetDamageState& d = a.GetDamageState();
  d.AddHealing(0.4f);
  d.AddHealing(0.4f);
  EXPECT_EQ(d.HealingCounter(), 0u);
  EXPECT_EQ(d.dirtyMask, 0u);
  d.AddHealing(0.4f);
  EXPECT_EQ(d.HealingCounter(), 1u);
  EXPECT_NEAR(d.HealingFraction(), 0.2f, 1e-6);
  EXPECT_EQ(d.dirtyMask, NetDamageState::kHealingBit);
  d.AddHealing(-0.5f);
  EXPECT_EQ(d.HealingCounter(), 1u) << "a negative amount only lowers the fraction";
  a.maxHealth = 150.0f;
  // Ten hits of 40 make 400 on the counter, while the total stops at the maximum health of 150.
  for (int i = 0; i < 10; ++i) d.AddDamage(40.0f);
  EXPECT_EQ(d.DamageTotal(), 150u);
  EXPECT_EQ(d.DamageCounter(), 400u);
}

TEST_F(AvatarStatesFixture, PackingSpecialCases) {
  AvatarPuppet& a = world.Join(1);
  NetDamageState& d = a.GetDamageState();
  BitStream s;
  EXPECT_EQ(d.PackUpdate(0, s, 0x3, false), 0x3u) << "disabled: the mask stays";
  EXPECT_EQ(s.GetPosition(), 0);
  // Being alive is what enables the damage state, so from here on an empty stream has another
  // cause than the one checked above.
  a.SetAliveFlag(true);
  EXPECT_EQ(d.PackUpdate(0, s, 0xFFFFFFFF, false), 0xFFFFFFFFu);
  EXPECT_EQ(s.GetPosition(), 0) << "a full update of a console's state writes nothing";
  d.AddDamage(30.0f);
  // The mask 0x6 leaves healing out, so its presence bit is clear and the 11-bit damage counter
  // follows its own bit directly.
  EXPECT_EQ(d.PackUpdate(0, s, 0x6, false), 0x6u);
  s.SetPosition(0);
  EXPECT_FALSE(s.ReadBool());
  EXPECT_TRUE(s.ReadBool());
  EXPECT_FALSE(s.ReadBool()) << "no healing";
  EXPECT_TRUE(s.ReadBool());
  EXPECT_EQ(s.ReadBits(11), 30u);
}

// The first bit false marks counters and not a self-damage event. The healing counter wraps to its
// 11 bits, and the final false says that no damage counter follows, for 15 bits in all.
AvatarTestMessage StatesHealingMessage(uint32_t healing) {
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(true);
  s.WriteBool(true);
  s.WriteBits(healing % NetDamageState::kCounterModulo, 11);
  s.WriteBool(false);
  return net_avatar_test::Finish(s);
}

AvatarTestMessage StatesDamageMessage(uint32_t damage, uint32_t bullet, bool self,
                                      uint32_t directed) {
  // Has the same layout as the healing message up to the counters, then the attacker parts. A
  // bullet's id brings three more bits with it, a directed attacker only the id. With no attacker
  // named the message is 19 bits long.
  BitStream s;
  s.WriteBool(false);
  s.WriteBool(true);
  s.WriteBool(false);
  s.WriteBool(true);
  s.WriteBits(damage, 11);
  if (s.WriteBool(bullet != kNetNoAttacker)) {
    s.WriteNetId(bullet);
    s.WriteBits(5u, 3);
  }
  s.WriteBool(self);
  s.WriteBool(false);
  if (s.WriteBool(directed != kNetNoAttacker)) s.WriteNetId(directed);
  return net_avatar_test::Finish(s);
}

// The server causes every change of its avatars' health itself. A console's counters that
// repeat the server's own change nothing; counters ahead of them claim healing or damage the
// server did not cause, whoever they name: no health changes, no attacker is recorded or
// passed on, and the claim is counted.
TEST_F(AvatarStatesFixture, AConsolesCountersChangeNoHealth) {
  AvatarPuppet& victim = world.Join(1);
  AvatarPuppet& shooter = world.Join(2);
  victim.SetAliveFlag(true);
  NetDamageState& state = victim.GetDamageState();
  state.AddDamage(30.0f);  // what the server's own hits did
  state.AddHealing(5.0f);
  const uint32_t nobody = kNetNoAttacker;
  // The server's own counters stand at 30 damage and 5 healing. Damage of 30 or 20 and healing of
  // 5 claim nothing new, while 40, 45, 50, 1000 and a healing of 1005 are all ahead and count as
  // claims.
  const struct {
    const char* what;
    AvatarTestMessage message;
    bool claim;
  } cases[] = {
      {"the server's own damage repeated", StatesDamageMessage(30, nobody, false, nobody), false},
      {"a damage counter behind the server's", StatesDamageMessage(20, nobody, false, nobody),
       false},
      {"a bullet from the shooter", StatesDamageMessage(40, shooter.NetId(), false, nobody),
       true},
      {"directed", StatesDamageMessage(45, nobody, false, shooter.NetId()), true},
      {"self damage", StatesDamageMessage(50, nobody, true, nobody), true},
      {"no attacker", StatesDamageMessage(1000, nobody, false, nobody), true},
      {"a healing jump", StatesHealingMessage(5 + 1000), true},
      {"the server's own healing repeated", StatesHealingMessage(5), false},
  };
  uint32_t claims = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    victim.calls.clear();
    victim.healthChanges.clear();
    // The server's own damage and healing above left dirty bits; without this reset the check for
    // nothing to pass on would fail on them.
    state.dirtyMask = 0;
    world.Deliver(1, &state, c.message);
    EXPECT_TRUE(victim.calls.empty());
    EXPECT_TRUE(victim.healthChanges.empty());
    EXPECT_EQ(state.dirtyMask, 0u) << "nothing to pass on";
    // The refusal count is never reset, so the expected number adds up over the cases and ends at
    // 5.
    claims += c.claim ? 1 : 0;
    EXPECT_EQ(victim.Refused().Count(NetClaim::kHealthChange), claims);
  }
  EXPECT_EQ(state.DamageTotal(), 30u) << "the server's own count";
  EXPECT_EQ(state.DamageCounter(), 30u);
  EXPECT_EQ(state.HealingCounter(), 5u);
  EXPECT_EQ(state.BulletAttacker(), kNetNoAttacker);
  EXPECT_EQ(state.DirectedAttacker(), kNetNoAttacker);
  EXPECT_FALSE(state.SelfFlag());
  EXPECT_EQ(victim.receivedDamage, 0);
}

TEST_F(AvatarStatesFixture, TheSelfDamageEventCountsWithoutTouchingHealth) {
  AvatarPuppet& a = world.Join(1);
  a.SetAliveFlag(true);
  BitStream s;
  // The leading true bit selects the event form, which carries an amount instead of counters.
  s.WriteBool(true);
  s.WriteQuantizedFloat(100.0f, 8, 35.0f, 250.0f);
  world.Deliver(1, &a.GetDamageState(), net_avatar_test::Finish(s));
  NetDamageState& d = a.GetDamageState();
  EXPECT_TRUE(d.SelfFlag());
  EXPECT_EQ(d.dirtyMask, NetDamageState::kDamageBit | NetDamageState::kSelfBit);
  // Eight bits over the 215 points from 35 to 250 give steps of about 0.84, so 100 comes back only
  // approximately and the check allows for that loss and for the dropped fraction.
  EXPECT_GT(d.DamageCounter(), 98u);
  EXPECT_TRUE(a.healthChanges.empty());
}

}  // namespace
