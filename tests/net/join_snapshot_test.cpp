// The join snapshot and the game-state channel (family 14): a table of rounds written and read
// back, the same table for tools/client/join.py (with AGFX_JOIN_SNAPSHOT_FILE set the cases
// and their bytes are written for tests/tools to encode again byte for byte; with
// AGFX_JOIN_PEER_FILE set Python's messages are read here and their decoding written back),
// the neutral sections, the worst case against the sender's refusal, and what a console sends.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "join_snapshot_support.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net_avatar_support.h"

namespace {

using join_test::InstalledRound;
using join_test::PlayerSpec;
using join_test::RoundSpec;
using join_test::SnapshotOf;
using join_test::SpawnSpec;
using join_test::TargetSpec;
using net_avatar_test::AvatarWorld;

constexpr float kJoinNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kJoinInf = std::numeric_limits<float>::infinity();

// Ticks whose seconds, as the round clock's float product, are the given ones.
float JoinTicksFor(double seconds) { return static_cast<float>(seconds * 59.94); }

// The base that each case edits. The receiver is owner 1, the middle of three players, so the
// snapshot lists owner 0 as entry 0 and owner 4 as entry 1. Tests that index the decoded players
// rely on this.
RoundSpec JoinRound(const char* name, int32_t level, int32_t mode) {
  RoundSpec r;
  r.name = name;
  r.level = level;
  r.mode = mode;
  r.receiver = 1;
  r.ticks = JoinTicksFor(300.0);
  r.players = {{0, 2, 3, 1, false}, {1, 0, 0, 0, false}, {4, -1, 7, 9, false}};
  return r;
}

// The shared table. Names must stay unique, because the edge test looks cases up by name and takes
// the first match, and they go into the JSON unescaped, so they keep to letters, digits and
// underscores.
std::vector<RoundSpec> JoinSnapshotCases() {
  std::vector<RoundSpec> cases;
  // A game without teams (digit 8) has no score block; a team level has it.
  {
    RoundSpec r = JoinRound("free_for_all", 182, 1);
    r.timers = true;
    r.fragLimit = 20;
    cases.push_back(r);
  }
  {
    RoundSpec r = JoinRound("team_level", 245, 2);
    r.idle = true;
    r.teams[0] = 3;
    // 70000 - 65536 = 4464 is what arrives.
    r.teams[1] = 70000;  // its low 16 bits
    r.modeLimit = 5;
    cases.push_back(r);
  }
  // Bomb codes 0-7 on a bomb level (digit 3) whose live mode is the bomb targets' (4).
  const RQ::Vector3 inBounds(50.0f, 20.0f, 5.0f);
  // Each code is the bomb state the snapshot should report for the round set up under it. The
  // cases differ in which target is touched, or whether the bomb is laid or carried.
  for (int code = 0; code < 8; ++code) {
    RoundSpec r = JoinRound(("bomb_" + std::to_string(code)).c_str(), 132, 4);
    r.hasBomb = true;
    r.targets = {TargetSpec{}, TargetSpec{}};
    switch (code) {
      case 0:
        r.laid = true;
        r.laidAt = inBounds;
        break;
      // The second target stays untouched, so the armed first target alone gives state 1. Its
      // actor is set, yet the expected net id is 0: an armed target names nobody.
      case 1:
        r.targets[0] = {true, false, 4, 12.5f};
        break;
      case 2:
        r.targets[1] = {true, false, -1, 33.25f};
        break;
      case 3:
        // Slot 2 is owner 4, so the carrier's net id becomes (4 << 24) | 19.
        r.players[2].bomb = true;
        break;
      case 4:
        // An actor at a target that is neither armed nor defusing is a state of its own: 4 for the
        // first target and 5 for the second.
        r.targets[0].actor = 0;
        break;
      case 5:
        r.targets[1].actor = 4;
        r.laid = false;
        break;
      case 6:
        r.targets[0] = {false, true, 4, 7.75f};
        r.laid = true;  // a defusing target comes before the laid bomb
        break;
      case 7:
        // Owner 0 is a real actor here, unlike -1, and its net id is plain 19.
        r.targets[1] = {false, true, 0, 99.0f};
        break;
    }
    cases.push_back(r);
  }
  {
    // Nobody carries: net id 0. A bomb level whose live mode is another: neutral.
    RoundSpec r = JoinRound("bomb_no_carrier", 132, 4);
    r.hasBomb = true;
    cases.push_back(r);
    RoundSpec n = JoinRound("bomb_neutral", 132, 1);
    n.hasBomb = true;
    // The armed target and the carrier are set on purpose: if the writer looked at them in spite
    // of the live mode, the result would not be the neutral state 3 with net id 0.
    n.targets = {TargetSpec{true, false, 0, 1.0f}};
    n.players[0].bomb = true;
    cases.push_back(n);
  }
  // Flags: carried (by a player, by nobody known), at home, dropped (clamped into the bounds).
  {
    RoundSpec r = JoinRound("flags_carried_home", 122, 8);
    r.hasFlags = true;
    // Neither at home nor dropped, so owner 4 carries it.
    r.flags[0] = {false, false, 4, RQ::Vector3(), false};
    r.flags[1] = {true, false, -1, RQ::Vector3(), false};
    cases.push_back(r);
    RoundSpec d = JoinRound("flags_dropped", 122, 8);
    d.hasFlags = true;
    // With the installed bounds, y goes from -60 to -50 and z from 55 to 40, while x = 10 stays.
    d.flags[0] = {false, true, -1, RQ::Vector3(10.0f, -60.0f, 55.0f), true};
    d.flags[1] = {false, false, -1, RQ::Vector3(), false};
    cases.push_back(d);
    // Keeps the dropped flag but sets live mode 2 in place of 8, so both flags should arrive at
    // home.
    RoundSpec n = JoinRound("flags_neutral", 122, 2);
    n.hasFlags = true;
    n.flags[0] = d.flags[0];
    cases.push_back(n);
  }
  // The objective modes 13-15 with no and five capture points: -1, 0 and 1 as 0, 127 and 255.
  const struct {
    const char* name;
    int32_t level;
    int32_t mode;
  } objectives[] = {{"timer", 142, 13}, {"counter", 152, 14}, {"held", 112, 15}};
  // Timers and counts are both filled for all three modes, so a writer that took its tally from
  // the wrong source would show up by its numbers.
  for (const auto& o : objectives) {
    for (int points : {0, 5}) {
      RoundSpec r = JoinRound((std::string(o.name) + "_" + std::to_string(points)).c_str(),
                              o.level, o.mode);
      r.hasObjective = true;
      r.objective.timer[0] = 600.0f;
      // The fractions check that seconds are cut, not rounded: 125.9 arrives as 125, and 3.99
      // below as 3.
      r.objective.timer[1] = 125.9f;
      r.objective.timer[2] = 3.99f;
      r.objective.counts[0] = 30;
      r.objective.counts[1] = 7;
      r.objective.counts[2] = 12;
      // The decoded bytes fit (value + 1) * 127.5 cut to an integer: 0.5 gives 191.25 and so 191,
      // and 0 gives 127.5 and so 127. NaN is expected at the same byte as 0.
      if (points == 5) r.objective.points = {{-1.0f, 1}, {0.0f, 0}, {1.0f, 2}, {kJoinNaN, 3}, {0.5f, 1}};
      cases.push_back(r);
    }
  }
  {
    RoundSpec n = JoinRound("timer_neutral", 142, 2);
    n.hasObjective = true;
    // Would arrive as 50 if the view were read, but live mode 2 is not the timer mode, so the
    // tally must stay 0.
    n.objective.timer[1] = 50.0f;
    n.objective.points = {{1.0f, 1}};
    cases.push_back(n);
  }
  // The clock: 125.9 s as 125, -3.7 s as -3, and clocks no field holds.
  for (const auto& t : {std::make_pair("seconds_125", JoinTicksFor(125.9)),
                        std::make_pair("seconds_negative", JoinTicksFor(-3.7)),
                        std::make_pair("seconds_nan", kJoinNaN),
                        std::make_pair("seconds_infinite", kJoinInf),
                        std::make_pair("seconds_huge", 1.0e9f)}) {
    RoundSpec r = JoinRound(t.first, 182, 1);
    r.ticks = t.second;
    cases.push_back(r);
  }
  // 300 kills saturate instead of arriving as -212; so do deaths and the time limit.
  {
    RoundSpec r = JoinRound("saturated", 182, 1);
    // The counts hold -256 to 255, so 300 in the same nine bits would wrap to 300 - 512 = -212.
    r.players[0].kills = 300;
    r.players[2].deaths = -300;
    r.timeLimit = 300;
    cases.push_back(r);
  }
  // Spawn entries: one inside, one clamped onto the bounds; and the same without a base
  // compartment ([0, 1]).
  {
    RoundSpec r = JoinRound("spawns_clamped", 182, 1);
    // The first entry lies inside the bounds. The second leaves them on each axis and comes to
    // (-100, 150, 40).
    r.spawns = {SpawnSpec{true, RQ::Vector3(1.5f, 2.5f, 0.5f), (255u << 24) | 130},
                SpawnSpec{false, RQ::Vector3(-500.0f, 1000.0f, 41.0f), (0u << 24) | 131}};
    cases.push_back(r);
    RoundSpec u = r;
    u.name = "spawns_without_bounds";
    // Within [0, 1] even the first entry is clamped: (1.5, 2.5, 0.5) becomes (1, 1, 0.5).
    u.bounds = false;
    cases.push_back(u);
  }
  // 32 players: the receiver among them (count 31), and a receiver not in the table yet.
  {
    RoundSpec r = JoinRound("players_32", 182, 1);
    r.players.clear();
    for (uint32_t i = 0; i < 32; ++i) {
      // Weapons cycle through -1, 0 and 1, mixing entries with and without a weapon index. Kills
      // rise while deaths fall, so a swapped field or a shifted entry shows.
      r.players.push_back({i, static_cast<int32_t>(i % 3) - 1, static_cast<int32_t>(i),
                           static_cast<int32_t>(31 - i), false});
    }
    r.receiver = 17;
    cases.push_back(r);
    RoundSpec a = JoinRound("receiver_absent", 182, 1);
    // Owner 9 matches none of the three players, so three entries go out instead of two.
    a.receiver = 9;
    cases.push_back(a);
    RoundSpec e = JoinRound("empty_scene", 182, 1);
    e.players.clear();
    cases.push_back(e);
  }
  return cases;
}

class JoinSnapshotTest : public testing::Test {
 protected:
  // The managers must exist before a round is installed, because InstalledRound fills the spawn
  // manager's table. The world is a fixture member, so it is built before this and destroyed after
  // TearDown.
  void SetUp() override { CreateNetManagers(); }
  void TearDown() override { DestroyNetManagers(); }
  AvatarWorld world;
};

// Decodes a message with the bounds its round was written under. Positions are coded relative to
// the bounds, so the wrong ones would give wrong coordinates without a read failure. A failed read
// is reported and whatever was decoded is still returned.
GameEventMessage JoinRead(const net_avatar_test::AvatarTestMessage& m, const RoundSpec& spec) {
  BitStream s = net_avatar_test::Message(m);
  GameEventMessage out;
  const NetLevelBounds* bounds = spec.bounds ? InstalledRound::Bounds() : nullptr;
  EXPECT_TRUE(ReadGameEvent(s, bounds, &out)) << spec.name;
  // Catches a field whose width differs between writer and reader even when the decoded values
  // happen to look right.
  EXPECT_EQ(s.GetPosition(), m.bits) << spec.name << ": read to its end";
  return out;
}

int32_t JoinSaturate(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Every case reads back as its round holds it: the sections its digit names, the players
// other than the receiver with their saturated counts, and the spawn entries in the bounds.
TEST_F(JoinSnapshotTest, EachRoundOfTheTableReadsBackAsItHoldsIt) {
  for (const RoundSpec& spec : JoinSnapshotCases()) {
    SCOPED_TRACE(spec.name);
    const GameEventMessage m = JoinRead(SnapshotOf(spec, world), spec);
    const JoinSnapshot& j = m.snapshot;
    EXPECT_EQ(m.code, kGameEventSnapshot);
    EXPECT_EQ(j.levelCode, static_cast<uint32_t>(spec.level));
    // 245 / 10 = 24 and 24 % 10 = 4, a team level. 182 gives 8, and its message has no score block
    // at all.
    const int32_t digit = (spec.level / 10) % 10;
    EXPECT_EQ(j.hasScoreBlock, digit != 8);
    if (j.hasScoreBlock) {
      EXPECT_EQ(j.roundIdle, spec.idle);
      // The field is 16 bits wide, so 70000 is compared as 4464 and not as a saturated value.
      EXPECT_EQ(j.teamScores[0], static_cast<uint32_t>(spec.teams[0]) & 0xFFFFu);
      EXPECT_EQ(j.teamScores[1], static_cast<uint32_t>(spec.teams[1]) & 0xFFFFu);
    }
    EXPECT_EQ(j.timeLimit, static_cast<uint32_t>(JoinSaturate(spec.timeLimit, 0, 255)));
    EXPECT_EQ(j.fragLimit, static_cast<uint32_t>(spec.fragLimit));
    EXPECT_EQ(j.respawnTimersRun, spec.timers);
    int32_t entries = 0;
    for (const PlayerSpec& p : spec.players) {
      // Entries move up over the receiver's place, so got is indexed by its own counter and not by
      // the slot.
      if (static_cast<int32_t>(p.owner) == spec.receiver) continue;
      const JoinSnapshotPlayer& got = j.players[entries++];
      EXPECT_EQ(got.owner, p.owner);
      EXPECT_EQ(got.hasWeapon, p.weapon >= 0);
      // Without a weapon the message has no index to compare.
      if (p.weapon >= 0) {
        EXPECT_EQ(got.weaponIndex, static_cast<uint32_t>(p.weapon));
      }
      EXPECT_EQ(got.kills, JoinSaturate(p.kills, -256, 255));
      EXPECT_EQ(got.deaths, JoinSaturate(p.deaths, -256, 255));
    }
    EXPECT_EQ(j.playerCount, entries) << "the count is the entries that follow";
    // Asserted, not expected, because the loop below indexes the decoded entries up to this
    // number.
    ASSERT_EQ(j.spawnCount, static_cast<int32_t>(spec.spawns.size()));
    for (size_t i = 0; i < spec.spawns.size(); ++i) {
      // Without a compartment hook the writer falls back to the unit cube, so the expected
      // positions must be clamped to that as well.
      const NetLevelBounds b = spec.bounds ? *InstalledRound::Bounds()
                                           : NetLevelBounds{RQ::Vector3(0, 0, 0), RQ::Vector3(1, 1, 1)};
      const RQ::Vector3& at = spec.spawns[i].at;
      EXPECT_EQ(j.spawns[i].linked, spec.spawns[i].linked);
      EXPECT_EQ(j.spawns[i].recordNetId, spec.spawns[i].record);
      EXPECT_NEAR(j.spawns[i].position.x, std::fmin(std::fmax(at.x, b.min.x), b.max.x), 0.05f);
      EXPECT_NEAR(j.spawns[i].position.y, std::fmin(std::fmax(at.y, b.min.y), b.max.y), 0.05f);
      // Allows 0.2 on z against 0.05 on x and y.
      EXPECT_NEAR(j.spawns[i].position.z, std::fmin(std::fmax(at.z, b.min.z), b.max.z), 0.2f);
    }
  }
}

// The fields the table's names promise, one by one.
TEST_F(JoinSnapshotTest, TheTablesEdgesArriveAsDecided) {
  std::vector<RoundSpec> cases = JoinSnapshotCases();
  // Returns a reference into cases, which therefore has to stay unchanged while the test runs. An
  // unknown name is recorded as a failure and gives the first case, so that there is still
  // something to refer to.
  auto find = [&](const std::string& name) -> const RoundSpec& {
    for (const RoundSpec& c : cases) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << name;
    return cases.front();
  };
  // Writes and decodes the case anew on each call, so repeated reads of one name share no state.
  auto read = [&](const char* name) { return JoinRead(SnapshotOf(find(name), world), find(name)).snapshot; };

  EXPECT_EQ(read("seconds_125").secondsLeft, 125);
  // Cut toward zero; rounding down would give -4.
  EXPECT_EQ(read("seconds_negative").secondsLeft, -3);
  EXPECT_EQ(read("seconds_nan").secondsLeft, 0);
  EXPECT_EQ(read("seconds_infinite").secondsLeft, 32767);
  EXPECT_EQ(read("seconds_huge").secondsLeft, 32767);
  EXPECT_EQ(read("saturated").players[0].kills, 255) << "not -212";
  // Entry 1 is owner 4, the spec's slot 2, because the receiver in slot 1 is left out.
  EXPECT_EQ(read("saturated").players[1].deaths, -256);
  EXPECT_EQ(read("saturated").timeLimit, 255u);
  EXPECT_EQ(read("players_32").playerCount, 31);
  EXPECT_EQ(read("receiver_absent").playerCount, 3);
  EXPECT_EQ(read("empty_scene").playerCount, 0);

  const int32_t expectedStates[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // 19 is the low part of an avatar's net id and the owner is its top byte. The laid and armed
  // states name nobody. States 3, 5 and 6 name owner 4, and states 4 and 7 name owner 0, whose id
  // is just 19.
  const uint32_t expectedIds[8] = {0, 0, 0, (4u << 24) | 19, (0u << 24) | 19, (4u << 24) | 19,
                                   (4u << 24) | 19, (0u << 24) | 19};
  // The fuse travels for armed and defusing targets and is 0 in the other states. These values are
  // exact in binary, so they can be compared for equality.
  const float expectedFuse[8] = {0, 12.5f, 33.25f, 0, 0, 0, 7.75f, 99.0f};
  for (int code = 0; code < 8; ++code) {
    SCOPED_TRACE(code);
    const JoinSnapshot j = read(("bomb_" + std::to_string(code)).c_str());
    EXPECT_EQ(j.section, JoinModeSection::kBomb);
    EXPECT_EQ(j.bombState, expectedStates[code]);
    EXPECT_EQ(j.bombNetId, expectedIds[code]);
    EXPECT_EQ(j.fuse, expectedFuse[code]);
    EXPECT_EQ(j.serials[0] + j.serials[1], 0u);
  }
  EXPECT_NEAR(read("bomb_0").laidAt.x, 50.0f, 0.05f);
  EXPECT_EQ(read("bomb_no_carrier").bombState, 3);
  EXPECT_EQ(read("bomb_no_carrier").bombNetId, 0u) << "nobody to name";
  EXPECT_EQ(read("bomb_neutral").bombState, 3) << "another live mode: the neutral section";
  EXPECT_EQ(read("bomb_neutral").bombNetId, 0u);

  const JoinSnapshot carried = read("flags_carried_home");
  // A flag that is not placed is carried, and its carrier is then given by owner index, not by net
  // id.
  EXPECT_FALSE(carried.flags[0].placed);
  EXPECT_EQ(carried.flags[0].carrierOwner, 4u);
  EXPECT_TRUE(carried.flags[1].placed && carried.flags[1].atHome);
  const JoinSnapshot dropped = read("flags_dropped");
  EXPECT_TRUE(dropped.flags[0].placed && !dropped.flags[0].atHome && dropped.flags[0].away);
  EXPECT_NEAR(dropped.flags[0].droppedAt.y, -50.0f, 0.01f) << "clamped onto the bounds";
  EXPECT_NEAR(dropped.flags[0].droppedAt.z, 40.0f, 0.01f);
  EXPECT_FALSE(dropped.flags[1].placed);
  EXPECT_EQ(dropped.flags[1].carrierOwner, 255u) << "a carried flag without carrier";
  // The loop binds to a data member of the returned snapshot, which keeps that temporary alive to
  // the end of the loop. A function call returning a reference in between would not have done so.
  for (const JoinSnapshotFlag& f : read("flags_neutral").flags) {
    EXPECT_TRUE(f.placed && f.atHome && f.recordNetId == 0);
  }

  const JoinSnapshot timer = read("timer_5");
  EXPECT_EQ(timer.section, JoinModeSection::kObjectiveTimer);
  EXPECT_EQ(timer.tally[0], 600u);
  EXPECT_EQ(timer.tally[1], 125u);
  EXPECT_EQ(timer.tally[2], 3u);
  ASSERT_EQ(timer.objectiveCount, 5);
  // From the points -1, 0, 1, NaN and 0.5, in that order.
  const uint32_t values[5] = {0, 127, 255, 127, 191};
  const uint32_t owners[5] = {1, 0, 2, 3, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(timer.objectiveValues[i], values[i]) << i;
    EXPECT_EQ(timer.objectiveOwners[i], owners[i]) << i;
  }
  EXPECT_EQ(read("timer_0").objectiveCount, 0);
  const JoinSnapshot counter = read("counter_5");
  EXPECT_EQ(counter.tally[0], 30u);
  EXPECT_EQ(counter.tally[2], 12u);
  const JoinSnapshot held = read("held_5");
  // The held mode answers from the same counts as the counter mode, hence 7 and 12 again.
  EXPECT_EQ(held.tally[1], 7u);
  EXPECT_EQ(held.tally[2], 12u);
  const JoinSnapshot neutral = read("timer_neutral");
  EXPECT_EQ(neutral.tally[1], 0u);
  EXPECT_EQ(neutral.objectiveCount, 0) << "the live mode is not the objective mode";
  // Level 245 has digit 4, the timer section, but no objective view is installed and the live mode
  // is 2, so the section is present and empty.
  EXPECT_EQ(read("team_level").section, JoinModeSection::kObjectiveTimer);
  EXPECT_EQ(read("team_level").objectiveCount, 0);
}

// The spawn section is the spawn manager's: entries filled through its table go out, the ones
// past the count do not, and a count past the table is held to it.
TEST_F(JoinSnapshotTest, TheSpawnSectionReadsTheSpawnManagersLiveEntries) {
  NetSpawnManager* manager = GetNetSpawnManager();
  ASSERT_NE(manager, nullptr);
  RoundSpec spec = JoinRound("live", 182, 1);
  // Has to come before the entries are filled, because its constructor sets the entry count from
  // the spec, here to 0. Its destructor clears the entries again.
  InstalledRound round(spec, world);
  manager->EntryAt(0) = NetSpawnManager::Entry{nullptr, 1, 10.0f, 20.0f, 1.0f, (255u << 24) | 200};
  manager->EntryAt(1) = NetSpawnManager::Entry{nullptr, 0, -20.0f, 0.0f, 0.0f, (255u << 24) | 201};
  // Lies past a count of 2, so it must be absent from the first message although it is filled in.
  manager->EntryAt(2) = NetSpawnManager::Entry{nullptr, 1, 5.0f, 5.0f, 5.0f, (255u << 24) | 202};
  manager->entryCount = 2;
  for (int32_t count : {2, 99}) {
    manager->entryCount = count;
    BitStream s;
    WriteJoinSnapshot(s, spec.receiver);
    // Rewinds the stream just written and reads it back directly, without passing through a
    // packet.
    s.SetPosition(0);
    GameEventMessage m;
    ASSERT_TRUE(ReadGameEvent(s, InstalledRound::Bounds(), &m));
    if (count == 2) {
      ASSERT_EQ(m.snapshot.spawnCount, 2);
      EXPECT_TRUE(m.snapshot.spawns[0].linked);
      EXPECT_EQ(m.snapshot.spawns[0].recordNetId, (255u << 24) | 200);
      EXPECT_NEAR(m.snapshot.spawns[0].position.y, 20.0f, 0.05f);
      EXPECT_FALSE(m.snapshot.spawns[1].linked);
      EXPECT_EQ(m.snapshot.spawns[1].recordNetId, (255u << 24) | 201);
    } else {
      // A count of 99 would otherwise run past the end of the table. The message carries as many
      // entries as the table has.
      EXPECT_EQ(m.snapshot.spawnCount, NetSpawnManager::kEntries);
    }
  }
}

// 32 players, 30 spawn entries and the largest mode section (the timers with 15 capture
// points) stay under what the message sender refuses, and go to the receiver alone.
TEST_F(JoinSnapshotTest, TheLargestSnapshotFitsTheSendersLimit) {
  // Level digit 4 and live mode 13 agree, so the timer section is written with its contents.
  RoundSpec spec = JoinRound("largest", 142, 13);
  spec.players.clear();
  // Each player has a weapon, since an entry without one leaves out the weapon index and would be
  // shorter.
  for (uint32_t i = 0; i < 32; ++i) spec.players.push_back({i, 5, 255, 255, false});
  spec.receiver = 40;  // in none of the table's entries: the most entries that can go
  for (int i = 0; i < NetSpawnManager::kEntries; ++i) spec.spawns.push_back({true, RQ::Vector3(), 1});
  spec.hasObjective = true;
  // Fills the capture points up to the snapshot's own maximum.
  for (int i = 0; i < kJoinSnapshotMaxObjectives; ++i) spec.objective.points.push_back({0.25f, 1});
  // SnapshotOf also removes the avatars it joined, which lets the same 32 owners join again for
  // the second half of the test.
  const net_avatar_test::AvatarTestMessage m = SnapshotOf(spec, world);
  EXPECT_LT(m.bits, kMaxMessageBodyBits);
  std::printf("the largest join snapshot: %d bits of %d\n", m.bits, kMaxMessageBodyBits);

  // Now a listed player, so 31 entries go out. SendSnapshot is given the same index.
  spec.receiver = 3;
  InstalledRound round(spec, world);
  // Leaves nothing but SendSnapshot's own message to count.
  world.sent.clear();
  GetNetGameEvents()->SendSnapshot(3);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].target, GetNetGameEvents()->NetId());
  EXPECT_EQ(world.sent[0].mask, PeerMaskOf(3));
  // An oversized message would be refused by the sender, so this checks the limit on the real path
  // as well as by the bit count above.
  EXPECT_EQ(GetNetSender()->GetCounters().refusedMessages, 0u);
}

// What a console sends on the channel is read whole by its own digit and changes nothing; a
// cut one ends the packet.
TEST_F(JoinSnapshotTest, AConsolesMessagesAreReadWholeAndDropped) {
  // Digit 3 makes the snapshot carry the bomb section. The reader has to take that from the level
  // code inside the message, as it is told nothing else about the round.
  RoundSpec spec = JoinRound("console", 132, 4);
  const net_avatar_test::AvatarTestMessage snapshot = SnapshotOf(spec, world);
  BitStream names;
  names.WriteRangedInt(kGameEventNames, 0, 3);
  // Two names follow, each as a six-bit owner and a string.
  names.WriteBits(2u, 6);
  names.WriteBits(3u, 6);
  // The reader must consume the whole string even if it keeps just part of it. If it stopped
  // early, the next owner would be read from the middle of the text and the end position would be
  // wrong.
  names.WriteString("a name longer than its buffer");
  names.WriteBits(4u, 6);
  names.WriteString("b");
  BitStream level;
  level.WriteRangedInt(kGameEventLevelCode, 0, 3);
  level.WriteBits(245u, 10);
  const uint32_t before = GetJoinChannelCounters().gameEventsDropped;
  for (const auto& m : {snapshot, net_avatar_test::Finish(names), net_avatar_test::Finish(level)}) {
    // Three messages go through two paths each, with the object here and with a null one below,
    // which makes the six drops counted after the loop.
    world.Deliver(2, GetNetGameEvents(), m);
    // Without the object too.
    BitStream s = net_avatar_test::Message(m);
    NetGameEvents::OnMessage(2, &s, nullptr, false);
    EXPECT_EQ(s.GetPosition(), m.bits);
  }
  EXPECT_EQ(GetJoinChannelCounters().gameEventsDropped, before + 6);
  EXPECT_TRUE(world.sent.empty());

  // Two bytes short of its end, as a packet whose data end there.
  std::vector<uint8_t> cut(snapshot.bytes.begin(), snapshot.bytes.end() - 2);
  // Loaded as a packet so that the stream knows where its data end, which is what lets a read past
  // that point be noticed.
  BitStream s = join_test::LoadedStream(cut);
  NetGameEvents::OnMessage(2, &s, GetNetGameEvents(), false);
  EXPECT_TRUE(s.HasReadError());
  // The cut message ends in a read error and is not counted as dropped: the count is for messages
  // read to their end.
  EXPECT_EQ(GetJoinChannelCounters().gameEventsDropped, before + 6);
}

// --- the table for tools/client/join.py ----------------------------------------------------

std::string JoinHex(const net_avatar_test::AvatarTestMessage& m) {
  std::string out;
  char b[3];
  for (uint8_t byte : m.bytes) {
    std::snprintf(b, sizeof b, "%02x", byte);
    out += b;
  }
  return out;
}

// Writes the float's bit pattern as a decimal integer, so 1.0 becomes 1065353216. JSON has no NaN
// or infinity, both of which occur in the table, and a decimal fraction could lose bits that a
// byte-for-byte comparison needs.
std::string JoinFloat(float v) { return std::to_string(FloatToBits(v)); }
std::string JoinVector(const RQ::Vector3& v) {
  return "[" + JoinFloat(v.x) + "," + JoinFloat(v.y) + "," + JoinFloat(v.z) + "]";
}
// Also used for weapon indices, which have the same convention of -1 for none.
std::string JoinOwner(int32_t owner) { return owner < 0 ? "null" : std::to_string(owner); }
const char* JoinBool(bool b) { return b ? "true" : "false"; }

// The case as JSON, floats as their bits.
std::string JoinCaseJson(const RoundSpec& r) {
  // Builds the object in one fixed order, with null standing for a source the round lacks: bounds,
  // flags, bomb or objective. A present but empty list stays [], which keeps a bomb view without
  // targets apart from no bomb view.
  std::ostringstream o;
  o << "{\"name\":\"" << r.name << "\",\"receiver\":" << r.receiver << ",\"level\":" << r.level
    << ",\"idle\":" << JoinBool(r.idle) << ",\"teams\":[" << r.teams[0] << "," << r.teams[1]
    << "],\"time_limit\":" << r.timeLimit << ",\"frag_limit\":" << r.fragLimit
    << ",\"mode_limit\":" << r.modeLimit << ",\"ticks\":" << JoinFloat(r.ticks)
    << ",\"mode\":" << r.mode << ",\"timers\":" << JoinBool(r.timers) << ",\"bounds\":";
  if (r.bounds) {
    o << "[" << JoinVector(InstalledRound::kBounds.min) << "," << JoinVector(InstalledRound::kBounds.max) << "]";
  } else {
    o << "null";
  }
  o << ",\"players\":[";
  for (size_t i = 0; i < r.players.size(); ++i) {
    const PlayerSpec& p = r.players[i];
    o << (i ? "," : "") << "{\"owner\":" << p.owner << ",\"weapon\":" << JoinOwner(p.weapon)
      << ",\"kills\":" << p.kills << ",\"deaths\":" << p.deaths << ",\"bomb\":" << JoinBool(p.bomb)
      << "}";
  }
  o << "],\"spawns\":[";
  for (size_t i = 0; i < r.spawns.size(); ++i) {
    o << (i ? "," : "") << "{\"linked\":" << JoinBool(r.spawns[i].linked)
      << ",\"position\":" << JoinVector(r.spawns[i].at) << ",\"record\":" << r.spawns[i].record
      << "}";
  }
  o << "],\"flags\":";
  if (r.hasFlags) {
    o << "{";
    for (int t = 0; t < 2; ++t) {
      const join_test::FlagSpec& f = r.flags[t];
      // The keys are team numbers, so flags[0] is written under "1".
      o << (t ? "," : "") << "\"" << t + 1 << "\":{\"at_home\":" << JoinBool(f.atHome)
        << ",\"dropped\":" << JoinBool(f.dropped) << ",\"carrier\":" << JoinOwner(f.carrier)
        << ",\"dropped_at\":" << JoinVector(f.droppedAt) << ",\"away\":" << JoinBool(f.away)
        << "}";
    }
    o << "}";
  } else {
    o << "null";
  }
  o << ",\"bomb\":";
  if (r.hasBomb) {
    o << "{\"targets\":[";
    for (size_t i = 0; i < r.targets.size(); ++i) {
      const TargetSpec& t = r.targets[i];
      o << (i ? "," : "") << "{\"armed\":" << JoinBool(t.armed) << ",\"defusing\":"
        << JoinBool(t.defusing) << ",\"actor\":" << JoinOwner(t.actor) << ",\"fuse\":"
        << JoinFloat(t.fuse) << "}";
    }
    o << "],\"laid\":" << JoinBool(r.laid) << ",\"laid_at\":" << JoinVector(r.laidAt) << "}";
  } else {
    o << "null";
  }
  o << ",\"objective\":";
  if (r.hasObjective) {
    const join_test::ObjectiveSpec& ob = r.objective;
    o << "{\"timer\":[" << JoinFloat(ob.timer[0]) << "," << JoinFloat(ob.timer[1]) << ","
      << JoinFloat(ob.timer[2]) << "],\"counts\":[" << ob.counts[0] << "," << ob.counts[1]
      << "," << ob.counts[2] << "],\"points\":[";
    for (size_t i = 0; i < ob.points.size(); ++i) {
      o << (i ? "," : "") << "[" << JoinFloat(ob.points[i].first) << "," << ob.points[i].second
        << "]";
    }
    o << "]}";
  } else {
    o << "null";
  }
  o << "}";
  return o.str();
}

// A suite of its own for the exchange with Python. Its tests skip themselves unless the
// environment names their files, so an ordinary run passes without them.
class JoinSnapshotOracle : public JoinSnapshotTest {};

TEST_F(JoinSnapshotOracle, WritesTheTableForPython) {
  const char* path = std::getenv("AGFX_JOIN_SNAPSHOT_FILE");
  if (path == nullptr) GTEST_SKIP() << "AGFX_JOIN_SNAPSHOT_FILE is not set";
  std::ofstream out(path);
  ASSERT_TRUE(out) << path;
  for (const RoundSpec& spec : JoinSnapshotCases()) {
    const net_avatar_test::AvatarTestMessage m = SnapshotOf(spec, world);
    // Each case takes two lines: the round as JSON, then the message as hex with its length in
    // bits. The round is written from the spec and not from the message, so the other side can
    // encode it independently.
    out << "case " << JoinCaseJson(spec) << "\n";
    out << "message " << JoinHex(m) << " " << m.bits << "\n";
  }
}

// A decoded message as JSON, in the field names join.py reads with; floats as their bits.
std::string JoinDecodedJson(const GameEventMessage& m) {
  std::ostringstream o;
  o << "{\"code\":" << m.code;
  // Name and level messages return early, since they have no snapshot to print.
  if (m.code == kGameEventNames) {
    o << ",\"names\":[";
    for (int32_t i = 0; i < m.nameCount; ++i) {
      o << (i ? "," : "") << "[" << m.nameOwners[i] << ",\"" << m.names[i] << "\"]";
    }
    o << "]}";
    return o.str();
  }
  if (m.code == kGameEventLevelCode) {
    o << ",\"level\":" << m.levelCode << "}";
    return o.str();
  }
  const JoinSnapshot& j = m.snapshot;
  o << ",\"level\":" << j.levelCode << ",\"score\":";
  if (j.hasScoreBlock) {
    o << "{\"idle\":" << JoinBool(j.roundIdle) << ",\"teams\":[" << j.teamScores[0] << ","
      << j.teamScores[1] << "]}";
  } else {
    o << "null";
  }
  o << ",\"time_limit\":" << j.timeLimit << ",\"frag_limit\":" << j.fragLimit
    << ",\"mode_limit\":" << j.modeLimit << ",\"seconds_left\":" << j.secondsLeft
    << ",\"mode\":";
  // The shape of "mode" depends on the section: an object for the bomb, a list of two for the
  // flags and null for none.
  switch (j.section) {
    case JoinModeSection::kBomb:
      o << "{\"state\":" << j.bombState << ",\"serials\":[" << j.serials[0] << ","
        << j.serials[1] << "],\"net_id\":" << j.bombNetId << ",\"laid_at\":"
        << JoinVector(j.laidAt) << ",\"fuse\":" << JoinFloat(j.fuse) << "}";
      break;
    case JoinModeSection::kFlags:
      o << "[";
      for (int t = 0; t < 2; ++t) {
        const JoinSnapshotFlag& f = j.flags[t];
        o << (t ? "," : "") << "{\"placed\":" << JoinBool(f.placed) << ",\"carrier\":"
          << f.carrierOwner << ",\"record\":" << f.recordNetId << ",\"at_home\":"
          << JoinBool(f.atHome) << ",\"dropped_at\":" << JoinVector(f.droppedAt)
          << ",\"away\":" << JoinBool(f.away) << "}";
      }
      o << "]";
      break;
    case JoinModeSection::kNone:
      o << "null";
      break;
    // The timer, counter and held sections share one layout, a tally and its capture points, so
    // they are printed alike.
    default:
      o << "{\"tally\":[" << j.tally[0] << "," << j.tally[1] << "," << j.tally[2]
        << "],\"points\":[";
      for (int32_t i = 0; i < j.objectiveCount; ++i) {
        o << (i ? "," : "") << "[" << j.objectiveValues[i] << "," << j.objectiveOwners[i] << "]";
      }
      o << "]}";
      break;
  }
  o << ",\"timers\":" << JoinBool(j.respawnTimersRun) << ",\"players\":[";
  for (int32_t i = 0; i < j.playerCount; ++i) {
    const JoinSnapshotPlayer& p = j.players[i];
    o << (i ? "," : "") << "{\"owner\":" << p.owner << ",\"weapon\":"
      << (p.hasWeapon ? std::to_string(p.weaponIndex) : "null") << ",\"kills\":" << p.kills
      << ",\"deaths\":" << p.deaths << "}";
  }
  o << "],\"spawns\":[";
  for (int32_t i = 0; i < j.spawnCount; ++i) {
    o << (i ? "," : "") << "{\"linked\":" << JoinBool(j.spawns[i].linked) << ",\"position\":"
      << JoinVector(j.spawns[i].position) << ",\"record\":" << j.spawns[i].recordNetId << "}";
  }
  o << "]}";
  return o.str();
}

// Python's messages ("message HEX BITS BOUNDS", BOUNDS 1 for the table's bounds, 0 for none),
// read here whole: each line's decoding and the bits it took.
TEST_F(JoinSnapshotOracle, ReadsPythonsMessages) {
  const char* path = std::getenv("AGFX_JOIN_PEER_FILE");
  const char* outPath = std::getenv("AGFX_JOIN_PEER_OUT");
  // Both paths are required: with either one missing the test is skipped and nothing is opened.
  if (path == nullptr || outPath == nullptr) GTEST_SKIP() << "AGFX_JOIN_PEER_FILE is not set";
  std::ifstream in(path);
  std::ofstream out(outPath);
  ASSERT_TRUE(in && out);
  std::string word;
  std::string hex;
  int bits = 0;
  int bounded = 0;
  // Ends at the first line that does not yield all four fields, which includes the end of the
  // file.
  while (in >> word >> hex >> bits >> bounded) {
    ASSERT_EQ(word, "message");
    net_avatar_test::AvatarTestMessage m;
    // Takes two digits at a time. The i + 1 test ends the loop before an incomplete pair.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      m.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    m.bits = bits;
    // Decoded with the same reader as this side's own snapshots, so a difference in the output
    // comes from the message and not from the way it is read.
    BitStream s = net_avatar_test::Message(m);
    GameEventMessage decoded;
    const bool whole = ReadGameEvent(s, bounded ? InstalledRound::Bounds() : nullptr, &decoded);
    // Written even when the read fails: the leading 0 and the position show how far it got, and
    // the output keeps one line for each message.
    out << "read " << (whole ? 1 : 0) << " " << s.GetPosition() << " "
        << JoinDecodedJson(decoded) << "\n";
  }
}

}  // namespace
