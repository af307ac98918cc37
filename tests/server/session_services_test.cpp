// The multiplayer session services: friendly fire, the kill texts and who gets them, the cue
// tables, the objective lists, the ground snap through the physics kit and the axis rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/sound_events.h"
#include "support/audio_test_back_end.h"
#include "engine/localized_text.h"
#include "engine/math/matrix4.h"
#include "game_doubles.h"
#include "physics_kit/physics_kit.h"
#include "server/game_network/text_message_log.h"
#include "server/match/match_helpers.h"
#include "server/match/session_services.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace session_services_test {
namespace {

using testdoubles::FakeEntity;
using testdoubles::FakePlayer;

// Of 30 points, the off type drops a team-mate's damage but keeps what a player does to himself,
// the reflective type turns all of it back on the attacker, and the split type gives 15 to both.
// The call also answers the type it applied. The game state is global, hence the reset on both
// sides.
TEST(FriendlyFire, EachTypeSplitsTheDamageItsWay) {
  struct Case {
    int32_t type;
    bool samePlayer;
    float victim;
    float attacker;
  };
  const Case cases[] = {
      {kFriendlyFireOff, false, 0, 0},   {kFriendlyFireOff, true, 30, 0},
      {kFriendlyFireOn, false, 30, 0},   {kFriendlyFireReflective, false, 0, 30},
      {kFriendlyFireSplit, false, 15, 15},
  };
  testdoubles::ResetGameState();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.samePlayer ? " own" : " team-mate"));
    GetCoreGame().SetFriendlyFireType(c.type);
    // No case expects -1, so an output left unwritten shows up even where the result is 0.
    float victim = -1.0f;
    float attacker = -1.0f;
    EXPECT_EQ(ApplyFriendlyFire(30.0f, 4, c.samePlayer ? 4 : 5, &victim, &attacker), c.type);
    EXPECT_EQ(victim, c.victim);
    EXPECT_EQ(attacker, c.attacker);
  }
  testdoubles::ResetGameState();
}

struct Delivered {
  int32_t player;
  std::u16string text;
};

// Replaces the player list and the message delivery by hooks, so that PostKillMessage runs as in a
// session and its messages land in "delivered" in the order they were sent. Players 0 and 1 are
// allied, player 2 is axis.
class KillMessageTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    Settings().networked = 1;
    PlayerMessageHooks hooks;
    hooks.players = [this] {
      std::vector<MessagePlayer> list;
      for (FakePlayer* p : {&a, &b, &c}) list.push_back({p->index, p->team, true});
      return list;
    };
    hooks.message = [this](int32_t player, int, const char16_t* text, const void*) {
      delivered.push_back({player, text});
    };
    InstallPlayerMessageHooks(hooks);
  }
  void TearDown() override {
    // The installed hooks capture this fixture, so they must go before it is destroyed.
    InstallPlayerMessageHooks({});
    GameStateTest::TearDown();
  }

  static std::u16string Text(const char* key) { return GetLocalizedString(KillTextId(key)); }

  FakePlayer a{0, kTeamAllied};
  FakePlayer b{1, kTeamAllied};
  FakePlayer c{2, kTeamAxis};
  std::vector<Delivered> delivered;
};

// The order counts too: the common text goes to the players in list order without the killer, then
// the killer gets his own text last.
TEST_F(KillMessageTest, EveryoneButTheKillerSeesTheKillAndTheKillerHisOwnText) {
  struct Case {
    const char* name;
    bool teamGame;
    CGameObject* killer;
    CGameObject* victim;
    const char* everyone;
    const char* own;  // null: the killer is no player
  };
  FakeEntity gun(kTeamAxis);
  // A suicide is recognised before teams are compared, and without a team game the teams do not
  // matter: a and b are both allied, yet the text is the plain "PlayerKilled".
  const Case cases[] = {
      {"enemy", true, &a, &c, "PlayerKilledByEnemy", "YouKilledByPlayer"},
      {"team-mate", true, &a, &b, "PlayerKilledByTeammates", "YouKilledByPlayer"},
      {"suicide", true, &c, &c, "PlayerKilledByHimself", "Suicide_Message"},
      {"free for all", false, &a, &b, "PlayerKilled", "YouKilledByPlayer"},
      {"free for all suicide", false, &b, &b, "PlayerKilledByHimself", "Suicide_Message"},
      {"mounted gun", true, &gun, &a, "PlayerKilledByEnemy", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delivered.clear();
    Core().SetTeamGame(k.teamGame);
    PostKillMessage(k.killer, k.victim);
    // The cast is valid only for a killer that is a FakePlayer, which a non-null own text marks.
    // For the gun the index is -1, matches nobody, and all three players get the common text, the
    // victim included.
    const int32_t killerIndex = k.own != nullptr ? static_cast<FakePlayer*>(k.killer)->index : -1;
    std::vector<Delivered> expected;
    for (int32_t p = 0; p < 3; ++p) {
      if (p != killerIndex) expected.push_back({p, Text(k.everyone)});
    }
    if (k.own != nullptr) expected.push_back({killerIndex, Text(k.own)});
    ASSERT_EQ(delivered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(delivered[i].player, expected[i].player);
      EXPECT_TRUE(delivered[i].text == expected[i].text) << i;
    }
  }
}

// The cues reach the sound events: the test back end sees each play as the alias looked up
// and the entry it started, whose priority tells an announcer play (190 or 230) from a plain
// one (255).
std::vector<std::pair<uint32_t, bool>> PostedCues(const audiotest::RecordingBackEnd& backEnd) {
  std::vector<std::pair<uint32_t, bool>> posted;
  for (const auto& start : backEnd.starts) {
    EXPECT_EQ(start.entries.size(), 1u);
    for (const RQBankSoundEntry& entry : start.entries) {
      EXPECT_EQ(entry.volume, kSoundUnitVolume) << "volume 1.0";
      posted.push_back({start.alias, entry.priority != kAliasPriority});
    }
  }
  return posted;
}

TEST(AnnouncerCues, TablesHoldDistinctCuesAndNothingOutsideThem) {
  MemoryManager_Startup();  // the event tables come from the AUDIO pool
  audiotest::RecordingBackEnd backEnd;
  // With every alias listed, the silence below comes from the range checks and not from a missing
  // alias.
  backEnd.listEveryAlias = true;
  audiotest::ScopedBackEnd installed(backEnd);
  // Values just outside the tables: numbers run from 2 to 9, events from 0 to 21, team events from
  // 0 to 10 with a second index of 0 to 3, and places from 0 to 4 with a first argument of 0. They
  // must be turned away before any alias is looked up.
  for (int32_t n : {1, 10, -3}) PlayAnnouncerNumber(n);
  PlayAnnouncerEvent(22, kTeamAllied);
  PlayAnnouncerTeamEvent(11, 0);
  PlayAnnouncerTeamEvent(0, 4);
  PlayAnnouncerPlace(1, 0, kTeamAllied);
  PlayAnnouncerPlace(0, 5, kTeamAllied);
  EXPECT_TRUE(backEnd.lookups.empty());
  EXPECT_TRUE(PostedCues(backEnd).empty());

  PlayAnnouncerNumber(4);
  PlaySoundEvent(77);
  const std::vector<std::pair<uint32_t, bool>> posted = PostedCues(backEnd);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], std::make_pair(AnnouncerNumberCue(4), true));
  EXPECT_EQ(posted[1], std::make_pair(77u, false));

  // A set keeps equal cues once, so its size matches the sum of the table sizes only if no cue is
  // used twice, within a table or across two of them: 22 x 2 + 11 x 4 + 5 x 2 + 8 = 106.
  std::set<uint32_t> cues;
  for (int e = 0; e <= 21; ++e) {
    cues.insert(AnnouncerEventCue(e, kTeamAllied));
    cues.insert(AnnouncerEventCue(e, kTeamAxis));
    EXPECT_EQ(AnnouncerEventCue(e, kTeamAxis), AnnouncerEventCue(e, 3)) << "any other team";
  }
  for (int e = 0; e <= 10; ++e) {
    for (int p = 0; p < 4; ++p) cues.insert(AnnouncerTeamEventCue(e, p));
  }
  for (int place = 0; place < 5; ++place) {
    cues.insert(AnnouncerPlaceCue(0, place, kTeamAllied));
    cues.insert(AnnouncerPlaceCue(0, place, kTeamAxis));
  }
  for (int n = 2; n <= 9; ++n) cues.insert(AnnouncerNumberCue(n));
  // Cue 0 must not occur inside the tables.
  EXPECT_EQ(cues.count(0u), 0u);
  EXPECT_EQ(cues.size(), 44u + 44u + 10u + 8u);
}

TEST(TeamObjectives, FifteenEntriesAndThePrimaryCount) {
  MemoryManager_Startup();  // the lists come from the GAME pool
  CreateTeamObjectiveLists();
  EXPECT_EQ(GetTeamObjectiveList(0), nullptr);
  EXPECT_EQ(GetTeamObjectiveList(3), nullptr);
  TeamObjectiveList* allied = GetTeamObjectiveList(kTeamAllied);
  ASSERT_NE(allied, nullptr);
  ASSERT_NE(GetTeamObjectiveList(kTeamAxis), allied);
  // One id more than a list holds; the last Add is dropped without an error.
  for (uint32_t id = 1; id <= 16; ++id) allied->Add(id);
  EXPECT_EQ(allied->Count(), 15u) << "the sixteenth is ignored";
  EXPECT_EQ(allied->PrimaryCount(), 15u) << "follows the count while unset";

  SetTeamPrimaryCountNode(kTeamAllied, 2);
  // There is no team 4, so this must not disturb the allied count.
  SetTeamPrimaryCountNode(4, 9);
  // The list is full, so 99 is ignored as well, and the primary count stays at the 2 set above
  // instead of following the number of entries.
  allied->Add(99);
  EXPECT_EQ(allied->PrimaryCount(), 2u);
  // Starts as true so that the first false must have been written by MarkDone. The flag turns true
  // once as many entries are done as the primary count says, whichever they are: here 3 and 7 make
  // two.
  bool allDone = true;
  allied->MarkDone(3, &allDone);
  EXPECT_FALSE(allDone);
  allied->MarkDone(16, &allDone);
  EXPECT_FALSE(allDone) << "an id never added marks nothing";
  allied->MarkDone(7, &allDone);
  EXPECT_TRUE(allDone);
  DeleteTeamObjectiveLists();
  EXPECT_EQ(GetTeamObjectiveList(kTeamAllied), nullptr);
}

// Index 3 is the last one accepted. A write to index 4 is dropped and reading it gives 0, as does
// a word that was not set.
TEST(TeamColours, TwoWordsPerTeamIndexClearedPerSession) {
  SetTeamColour(3, 1, 0xFF00FF00u);
  SetTeamColour(4, 0, 1u);
  EXPECT_EQ(GetTeamColour(3, 1), 0xFF00FF00u);
  EXPECT_EQ(GetTeamColour(3, 0), 0u);
  EXPECT_EQ(GetTeamColour(4, 0), 0u);
  ResetTeamTable();
  EXPECT_EQ(GetTeamColour(3, 1), 0u);
}

// A physics world of its own for each test, so that the bodies added in one are gone in the next.
class GroundSnap : public ::testing::Test {
 protected:
  void SetUp() override { PhysicsKit::CreatePhysicsWorld(); }
  void TearDown() override { PhysicsKit::ReleasePhysicsWorld(); }
};

// The ray starts 0.2 above the position and is 20 long. From z 2.9 it starts at 3.1, just above
// the box top at 3, and still finds it; from z 30 it runs from 30.2 to 10.2, misses the plane, and
// the start height is returned.
TEST_F(GroundSnap, TheNearestGroundWithinReachOrTheRaysStart) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  PhysicsKit::AddBox({1, 1, 1.5f}, {10, 0, 1.5f}, {}, 0.0f);  // top at 3
  struct Case {
    RQ::Vector3 position;
    bool hit;
    float z;
  };
  const Case cases[] = {
      {{1, 2, 5}, true, 0.0f},      // on the plane
      {{10, 0, 4}, true, 3.0f},     // on the box, not the plane below it
      {{10, 0, 2.9f}, true, 3.0f},  // 0.1 inside the box: the ray starts above its top
      {{1, 2, 30}, false, 30.2f},   // the plane lies beyond the ray's 20 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position.z);
    RQ::Matrix4 out;
    // A leftover value, to show that the whole rotation part is overwritten with the identity.
    out.m[0] = 7.0f;
    EXPECT_EQ(SnapToGround(c.position, out), c.hit);
    RQ::Matrix4 expected;
    expected.Identity();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out.m[i], expected.m[i]) << i;
    EXPECT_FLOAT_EQ(out.m[12], c.position.x);
    EXPECT_FLOAT_EQ(out.m[13], c.position.y);
    EXPECT_NEAR(out.m[14], c.z, 1e-3f);
  }
}

// All sixteen elements are random, so this is no proper transform; the oracle thereby also covers
// the fourth column and the position row.
RQ::Matrix4 RandomMatrix(std::mt19937& random) {
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  RQ::Matrix4 m;
  for (float& f : m.m) f = value(random);
  return m;
}

// Three normally distributed components, scaled to length one, give directions spread evenly over
// the sphere.
RQ::Vector3 RandomAxis(std::mt19937& random) {
  std::normal_distribution<float> value(0.0f, 1.0f);
  RQ::Vector3 v(value(random), value(random), value(random));
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return RQ::Vector3(v.x / length, v.y / length, v.z / length);
}

// The position in elements 12 to 14 must stay at 5, 0, 0: the turn applies to the axes, not about
// the world origin. The tolerance is needed because the float cosine of a quarter turn is not
// exactly zero.
TEST(RotateAboutAxis, TurnsRowVectorsRightHandedAndKeepsThePosition) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = 5.0f;
  RotateAboutAxis(m, RQ::Vector3(0, 0, 1), static_cast<float>(M_PI / 2));
  // The first axis turns onto the second, the second onto minus the first.
  const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << i;
}

// Vectors for the NumPy oracle, which builds the rotation from a quaternion.
TEST(OracleVectors, RotateAboutAxis) {
  VectorFile file("rotate_about_axis.txt");
  if (!file.Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR not set";
  // A fixed seed, so that a repeated run writes the same vectors.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (int i = 0; i < 200; ++i) {
    RQ::Matrix4 m = RandomMatrix(random);
    const RQ::Vector3 axis = RandomAxis(random);
    // The first case is a turn by zero. The others reach beyond a full turn of about 6.28 in both
    // directions.
    const float a = i == 0 ? 0.0f : angle(random);
    // The inputs are written first because RotateAboutAxis changes the matrix in place. Nothing is
    // compared here; that is left to the oracle.
    file.Floats(m.m, 16).Floats({axis.x, axis.y, axis.z, a});
    RotateAboutAxis(m, axis, a);
    file.Floats(m.m, 16).End();
  }
}

}  // namespace
}  // namespace session_services_test
