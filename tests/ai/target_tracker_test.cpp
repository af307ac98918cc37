// The AI's tracked objects and each soldier's target tracker on real soldiers of a real scene
// on Bullet (the player tests' hit world): the registry (order kept on removal, the hook's
// indices, AddIfAbsent, full), attention, the score terms, the selection (top three by
// score, attention changing the choice and cleared after it, a box hiding a soldier), the
// drop of a destroyed or dead target, OnAttackedBy, FindFirstEnemy and the player's range.

#include "ai/ai_target_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ai/soldier_ai.h"
#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "player/character/ai_tracked_character.h"
#include "player/hit_world.h"
#include "player/player_target_tracking.h"
#include "system/memory_manager.h"

namespace target_tracker_test {
namespace {

constexpr uint32_t kArchetype = 0xB1u;

const AIArchetype kRanged = [] {
  AIArchetype a;
  a.id = kArchetype;
  a.targetRange = 50.0f;
  a.aimTime = 2.0f;
  a.forgetTime = 3.0f;
  return a;
}();
const AIArchetype* Lookup(uint32_t, uint32_t) { return &kRanged; }

// A listed object of a team at a point.
class Listed final : public CAITrackedObject {
 public:
  Listed(int32_t team = 1, float x = 0.0f) : CAITrackedObject(true), team(team), at(x, 0.0f, 0.0f) {}
  void GetPosition(RQ::Vector3* out) const override { *out = at; }
  int32_t GetSide() const override { return team; }
  float GetHealth() const override { return health; }
  float Score(const CAITrackedObject&) const override { return 10.0f; }
  int32_t team;
  RQ::Vector3 at;
  float health = 100.0f;
};

std::vector<int32_t> gRemoved;

class TrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup(&Lookup);
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    AIAttention_Clear();
    gRemoved.clear();
  }
  void TearDown() override {
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
    EXPECT_EQ(AITrackedObjects_Count(), 0) << "every tracked object left the registry";
    AITracked_InstallRemovalHook(nullptr);
    AIAttention_Clear();
    AITrackedObjects_Release();
    world_.TearDown();
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  CSoldier* Soldier(int32_t team, float y, float x = 0.0f) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(x, y, 0, 0));
    EXPECT_NE(soldier, nullptr);
    made_.push_back(soldier);
    soldier->SetTeam(team);
    soldier->InitAI(0x5Au, kArchetype);
    return soldier;
  }
  void Release(CSoldier* soldier) {
    world_.Release(soldier);
    made_.erase(std::find(made_.begin(), made_.end(), soldier));
    DeferredRelease::FlushAll();
  }
  static CAITargetTracker& TrackerOf(CSoldier* soldier) {
    return soldier->AI().GetSoldierAI()->Perception().Tracker();
  }

  hitworld::RecordingServices services_;
  hitworld::World world_;
  std::vector<CSoldier*> made_;
};

TEST_F(TrackerTest, RemovalKeepsTheOrderAndTellsTheHookWhichIndexWent) {
  AITracked_InstallRemovalHook([](int32_t index) { gRemoved.push_back(index); });
  std::vector<std::unique_ptr<Listed>> all;
  for (int32_t i = 0; i < kAITrackedObjectCapacity; ++i) all.push_back(std::make_unique<Listed>());
  ASSERT_EQ(AITrackedObjects_Count(), kAITrackedObjectCapacity);
  {
    Listed extra;
    EXPECT_FALSE(AITracked_Contains(&extra)) << "full: not listed";
    EXPECT_FALSE(AITracked_AddIfAbsent(&extra));
  }
  EXPECT_TRUE(gRemoved.empty()) << "an unlisted object's end removes nothing";
  all[0].reset();
  ASSERT_EQ(AITrackedObjects_Count(), kAITrackedObjectCapacity - 1);
  for (int32_t i = 0; i < kAITrackedObjectCapacity - 1; ++i) {
    ASSERT_EQ(AITracked_Get(i), all[i + 1].get()) << i;
  }
  EXPECT_EQ(AITracked_Get(kAITrackedObjectCapacity - 1), nullptr);
  all[50].reset();
  EXPECT_EQ(gRemoved, (std::vector<int32_t>{0, 49}));
  EXPECT_TRUE(AITracked_AddIfAbsent(all[1].get()));
  EXPECT_EQ(AITrackedObjects_Count(), kAITrackedObjectCapacity - 2) << "present: not again";
  all.clear();
}

TEST_F(TrackerTest, AttentionAccumulatesUpToTenObjectsAndTrackersGrowPastFive) {
  std::vector<std::unique_ptr<Listed>> objects;
  for (int i = 0; i < 11; ++i) objects.push_back(std::make_unique<Listed>());
  AIAttention_Add(objects[0].get(), 50.0f);
  AIAttention_Add(objects[0].get(), 500.0f);
  for (int i = 1; i < 11; ++i) AIAttention_Add(objects[i].get(), 1.0f);
  EXPECT_FLOAT_EQ(AIAttention_Bonus(objects[0].get()), 550.0f);
  EXPECT_TRUE(AIAttention_Holds(objects[9].get()));
  EXPECT_FALSE(AIAttention_Holds(objects[10].get())) << "the table holds ten";
  AIAttention_Clear();
  EXPECT_FALSE(AIAttention_Holds(objects[0].get()));

  Listed& o = *objects[0];
  int squads[7];
  for (int& s : squads) EXPECT_TRUE(o.AddTracker(reinterpret_cast<CSquad*>(&s)));
  EXPECT_FALSE(o.AddTracker(reinterpret_cast<CSquad*>(&squads[3]))) << "already tracked";
  EXPECT_EQ(o.TrackerCount(), 7);
  EXPECT_TRUE(o.IsTrackedBy(reinterpret_cast<CSquad*>(&squads[6])));
}

TEST_F(TrackerTest, ScoreTermsByDistanceWeaponAndRigFacing) {
  const std::pair<float, float> distances[] = {{0.0f, 200.0f}, {50.0f, 50.0f}, {100.0f, 0.0f},
                                               {150.0f, 0.0f}};
  for (const auto& [d, s] : distances) EXPECT_NEAR(AITracked_DistanceScore(d), s, 1e-3f) << d;
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x8EE65D66u, 0), 50.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0, 0x6FE2B321u), 75.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x8EE65D66u, 0x5F2C8A7Du), 125.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x1u, 0x2B60B7BDu), 0.0f);
  const RQ::Vector3 rig(0.0f, 0.0f, 0.0f), forward(0.0f, 1.0f, 0.0f);
  auto at = [](float degrees) {
    const float r = degrees * 3.14159265f / 180.0f;
    return RQ::Vector3(std::sin(r) * 10.0f, std::cos(r) * 10.0f, 0.0f);
  };
  const struct {
    float degrees, cosine;
    bool within;
  } cones[] = {{59.9f, AITracked_Cos60(), true},  {60.1f, AITracked_Cos60(), false},
               {64.9f, AITracked_Cos65(), true},  {65.1f, AITracked_Cos65(), false}};
  for (const auto& c : cones) {
    EXPECT_EQ(AITracked_WithinRigFacing(rig, forward, at(c.degrees), c.cosine), c.within)
        << c.degrees;
  }
}

TEST_F(TrackerTest, ASoldierTargetsTheVisibleEnemyAndABoxBetweenHidesIt) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* b = Soldier(2, 4.0f);
  Soldier(1, -3.0f);  // a friend: never a candidate
  CAITargetTracker& tracker = TrackerOf(a);
  EXPECT_FLOAT_EQ(tracker.AimTime(), 2.0f) << "from the archetype";
  EXPECT_FLOAT_EQ(tracker.ForgetTime(), 3.0f);
  tracker.SelectTarget();
  ASSERT_EQ(tracker.GetTarget(), b->GetAITrackable());
  EXPECT_TRUE(tracker.IsVisible());
  EXPECT_EQ(tracker.DistanceClass(), 1u);
  EXPECT_FLOAT_EQ(tracker.Threat(), b->GetAITrackable()->Score(*a->GetAITrackable()));

  PhysicsKit::Collidable* wall = hitworld::World::Wall(2.0f, 1, nullptr);
  ASSERT_NE(wall, nullptr);
  EXPECT_FALSE(tracker.UpdateVisibility(b->GetAITrackable()));
  EXPECT_FALSE(tracker.IsVisible());
  EXPECT_TRUE(tracker.WasVisible());
  PhysicsKit::RemoveBody(wall);
}

TEST_F(TrackerTest, TheTopThreeAreRayTestedInOrderAndAttentionChangesTheChoiceOnce) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* nearest = Soldier(2, 2.0f);
  CSoldier* middle = Soldier(2, 3.0f, 6.0f);
  CSoldier* farthest = Soldier(2, 6.0f, 12.0f);
  CAITargetTracker& tracker = TrackerOf(a);
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), nearest->GetAITrackable()) << "the best score";
  EXPECT_TRUE(tracker.IsVisible());

  // A narrow wall hides only the nearest: the next in score order is ray-tested and taken.
  PhysicsKit::Collidable* wall = hitworld::World::Wall(1.0f, 1, nullptr);
  ASSERT_NE(wall, nullptr);
  tracker.Forget(nearest->GetAITrackable());
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), middle->GetAITrackable());
  EXPECT_TRUE(tracker.IsVisible());
  PhysicsKit::RemoveBody(wall);
  tracker.Forget(middle->GetAITrackable());

  AIAttention_Add(farthest->GetAITrackable(), 500.0f);
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), farthest->GetAITrackable());
  EXPECT_FALSE(AIAttention_Holds(farthest->GetAITrackable())) << "cleared by the selection";
  tracker.Forget(farthest->GetAITrackable());
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), nearest->GetAITrackable());
}

TEST_F(TrackerTest, ADestroyedTargetLeavesNoStaleTargetAndADeadOneIsDroppedNextTime) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* b = Soldier(2, 3.0f);
  CSoldier* c = Soldier(2, 8.0f);
  CAITargetTracker& tracker = TrackerOf(a);
  tracker.SelectTarget();
  ASSERT_EQ(tracker.GetTarget(), b->GetAITrackable());
  Release(b);
  EXPECT_EQ(tracker.GetTarget(), nullptr) << "dropped through its link (ASan sees any use)";
  EXPECT_EQ(tracker.DistanceClass(), 2u);

  tracker.SelectTarget();
  ASSERT_EQ(tracker.GetTarget(), c->GetAITrackable());
  c->AI().GetSoldierAI()->GetDamageRecord()->health = 0.0f;
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), c->GetAITrackable()) << "kept until the share step sees it dead";
  tracker.ShareSquadTarget();
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), nullptr) << "dropped; no living candidate left";
}

TEST_F(TrackerTest, TimesGrowWithTicksAndTrackingRestartsPastTheForgetTime) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* b = Soldier(2, 3.0f);
  CAITargetTracker& tracker = TrackerOf(a);
  CAITrackedObject* t = b->GetAITrackable();
  EXPECT_FLOAT_EQ(tracker.TimeSinceSeen(t), CAITargetTracker::kNeverSeen);
  EXPECT_FLOAT_EQ(tracker.TrackingFraction(t), 1.0f);
  tracker.SetTarget(t, 5.0f, false, 0);
  tracker.Tick(1.0f);
  EXPECT_FLOAT_EQ(tracker.TrackingFraction(t), 0.5f);
  tracker.Tick(1.5f);
  EXPECT_FLOAT_EQ(tracker.TrackingFraction(t), 1.0f);
  tracker.Tick(1.0f);  // 3.5 unseen > 3.0
  EXPECT_FLOAT_EQ(tracker.TrackingFraction(t), 0.0f);
  EXPECT_FLOAT_EQ(tracker.TimeSinceSeen(t), 3.5f);
  EXPECT_EQ(tracker.Forget(t), t);
  EXPECT_EQ(tracker.GetTarget(), nullptr);
}

TEST_F(TrackerTest, AnAttackForcesATargetByLevelAndDistanceClass) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* near = Soldier(2, 2.0f);
  CSoldier* far = Soldier(2, 9.0f);
  CAITargetTracker& tracker = TrackerOf(a);
  struct Case {
    const char* what;
    CSoldier* current;
    int32_t level;
    CSoldier* expected;
  };
  const Case cases[] = {
      {"no target, level 0", nullptr, 0, far},
      {"level 2 never", nullptr, 2, nullptr},
      {"near target (class 0), level 0: kept", near, 0, near},
      {"far target (class 2), level 1: taken", far, 1, near},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracker.Forget(tracker.GetTarget());
    if (c.current != nullptr) tracker.SetTarget(c.current->GetAITrackable(), 1.0f, false, 0);
    CSoldier* attacker = c.current == nullptr ? far : (c.current == near ? far : near);
    tracker.OnAttackedBy(attacker->GetAITrackable(), 7.0f, c.level);
    EXPECT_EQ(tracker.GetTarget(), c.expected != nullptr ? c.expected->GetAITrackable() : nullptr);
  }
  EXPECT_FLOAT_EQ(tracker.TimeSinceAttacked(), 0.0f);
}

TEST_F(TrackerTest, FindFirstEnemyAndThePlayersTrackerSeeOnlyEnemiesAndThePlayerOnlyWithinFive) {
  Listed friendPoint(1, 1.0f);
  Listed neutral(0, 1.0f);
  Listed deadEnemy(2, 6.0f);
  deadEnemy.health = 0.0f;
  Listed near(2, 4.9f);
  Listed far(2, 5.1f);
  Listed owner(1, 0.0f);

  CAIPlayerTargetTracker player;
  player.InitPlayer(1, &owner);
  EXPECT_FLOAT_EQ(player.MaximumRange(), 5.0f);
  EXPECT_FALSE(player.IsCandidate(&friendPoint, false));
  EXPECT_FALSE(player.IsCandidate(&neutral, false));
  EXPECT_TRUE(player.IsCandidate(&near, false));
  EXPECT_FALSE(player.IsCandidate(&far, false));
  player.SelectTarget();
  EXPECT_EQ(player.GetTarget(), &near) << "the player's ray starts at its own point";

  CAITargetTracker tracker;
  tracker.Init(1, 50.0f, &owner, nullptr);
  EXPECT_EQ(tracker.FindFirstEnemy(), &near) << "the first listed living enemy";
  tracker.Init(3, 50.0f, &owner, nullptr);
  owner.team = 3;
  EXPECT_EQ(tracker.FindFirstEnemy(), &friendPoint) << "team 3: every side but itself";
}

TEST_F(TrackerTest, EachLifeListsThePlayerAndItsTrackerFromTheAIsMakerSeesEnemiesWithinFive) {
  PlayerTargetTracking_InstallMaker(&AIPlayerTargetTracking_Maker());
  auto player = std::make_unique<hitworld::TestShooter>();
  player->ResetForNewLife(true, 0);
  CAITrackedObject* tracked = player->GetAITrackable();
  ASSERT_NE(tracked, nullptr);
  EXPECT_TRUE(AITracked_Contains(tracked));
  PlayerTargetTracking* tracking = player->AITargetTracking();
  ASSERT_NE(tracking, nullptr);
  player->ResetForNewLife(true, 0);
  EXPECT_EQ(player->GetAITrackable(), tracked) << "the same object, listed once";
  EXPECT_EQ(AITrackedObjects_Count(), 1);

  const int32_t enemy = player->GetTeam() == 1 ? 2 : 1;
  CSoldier* far = Soldier(enemy, 6.0f);
  tracking->Select();
  EXPECT_EQ(tracking->Target(), nullptr) << "6.0 away: past the player's range";
  CSoldier* near = Soldier(enemy, 4.0f);
  tracking->Select();
  EXPECT_EQ(tracking->Target(), near->GetAITrackable());
  EXPECT_EQ(TrackerOf(far).Team(), enemy);

  player.reset();
  EXPECT_EQ(AITracked_IndexOf(tracked), -1) << "gone with the player";
  PlayerTargetTracking_InstallMaker(nullptr);
}

}  // namespace
}  // namespace target_tracker_test
