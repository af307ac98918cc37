// The AI's tracked objects and each soldier's target tracker on real soldiers of a real scene
// on Bullet (the player tests' hit world): the registry (order kept on removal, the hook's
// indices, AddIfAbsent, full), attention, the score terms, the selection (top three by
// score, attention changing the choice and cleared after it, a box hiding a soldier), the
// drop of a destroyed or dead target, OnAttackedBy, FindFirstEnemy and the player's range;
// through test squads, the shared target, the spotted bit once per squad and object, a squad
// mate's take-over of the shared target, the registry's removal hook on the shared indices;
// an attack's damage message and attention.

#include "ai/ai_target_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ai/ai_events.h"
#include "ai/soldier_ai.h"
#include "ai/test_squads.h"
#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "player/character/ai_tracked_character.h"
#include "player/hit_world.h"
#include "player/player_target_tracking.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace target_tracker_test {
namespace {

constexpr uint32_t kArchetype = 0xB1u;

// The times set here are the numbers behind the tick test: with aimTime 2, one second of tracking
// is a fraction of 0.5, and with forgetTime 3, 3.5 unseen seconds restart it.
const AIArchetype kRanged = [] {
  AIArchetype a;
  a.id = kArchetype;
  a.targetRange = 50.0f;
  a.aimTime = 2.0f;
  a.forgetTime = 3.0f;
  return a;
}();
// Ignores both arguments, so whatever id a soldier is initialised with, it gets kRanged.
const AIArchetype* Lookup(uint32_t, uint32_t) { return &kRanged; }

// A listed object of a team at a point.
class Listed final : public CAITrackedObject {
 public:
  // Passing true to the base lists the object on construction, so the order in which a test
  // constructs these is their order in the registry. When the registry is full the object still
  // exists but is not listed.
  Listed(int32_t team = 1, float x = 0.0f) : CAITrackedObject(true), team(team), at(x, 0.0f, 0.0f) {}
  void GetPosition(RQ::Vector3* out) const override { *out = at; }
  int32_t GetSide() const override { return team; }
  float GetHealth() const override { return health; }
  // The score is the same for any observer, so distance cannot rank these objects; tests that need
  // a ranking use real soldiers.
  float Score(const CAITrackedObject&) const override { return 10.0f; }
  int32_t team;
  RQ::Vector3 at;
  float health = 100.0f;
};

// Kept outside the fixture because the removal hook is a lambda without captures and has no other
// way to reach a test's data. SetUp empties it.
std::vector<int32_t> gRemoved;

// Gives each test its own scene and an emptied registry. Soldiers should come from Soldier(),
// which records them for TearDown; objects a test makes itself must be gone by the end of its
// body, because TearDown expects an empty registry.
class TrackerTest : public ::testing::Test {
 protected:
  // Called once per suite, and OracleVectors inherits it, so a full run calls the startup a second
  // time.
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // A fatal assertion inside world_.SetUp only leaves that function. This check stops here as
    // well, so nothing further is installed on a half-built scene.
    ASSERT_FALSE(HasFatalFailure());
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup(&Lookup);
    // Must come before the first soldier or Listed is made, since they enter the registry as they
    // are created.
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    AIAttention_Clear();
    gRemoved.clear();
  }
  void TearDown() override {
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    // Releasing a soldier only queues its destruction. The flush runs it, so the count below is
    // meaningful only after this line, and the registry and services must still be there while it
    // runs.
    DeferredRelease::FlushAll();
    EXPECT_EQ(AITrackedObjects_Count(), 0) << "every tracked object left the registry";
    AITracked_InstallRemovalHook(nullptr);
    AIAttention_Clear();
    AITrackedObjects_Release();
    AIEvents_Reset();
    world_.TearDown();
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  // Of the squad held under `squad` when a test made one (0x5A: none).
  CSoldier* Soldier(int32_t team, float y, float x = 0.0f, uint32_t squad = 0x5Au) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(x, y, 0, 0));
    EXPECT_NE(soldier, nullptr);
    // Recorded before the AI is initialised, so TearDown releases the soldier even if a later step
    // of the test fails.
    made_.push_back(soldier);
    // The team is set before InitAI because a tracker is given its side when it is initialised,
    // not at each selection.
    soldier->SetTeam(team);
    soldier->InitAI(squad, kArchetype);
    return soldier;
  }
  // Ends a soldier in the middle of a test, flushing at once so that its destructor has run on
  // return. It is taken out of made_ so that TearDown does not release it again; the soldier must
  // therefore come from Soldier() and still be in that list.
  void Release(CSoldier* soldier) {
    world_.Release(soldier);
    made_.erase(std::find(made_.begin(), made_.end(), soldier));
    DeferredRelease::FlushAll();
  }
  // Valid only after InitAI and for as long as the soldier lives, as the reference points into the
  // soldier's own AI.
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
    // Built while the registry is full, so its own listing is refused. Its destructor at the end
    // of this block must then not report a removal.
    Listed extra;
    EXPECT_FALSE(AITracked_Contains(&extra)) << "full: not listed";
    EXPECT_FALSE(AITracked_AddIfAbsent(&extra));
  }
  EXPECT_TRUE(gRemoved.empty()) << "an unlisted object's end removes nothing";
  // reset() destroys the object but leaves an empty slot in the vector, so from here on the object
  // in slot i + 1 has registry index i.
  all[0].reset();
  ASSERT_EQ(AITrackedObjects_Count(), kAITrackedObjectCapacity - 1);
  for (int32_t i = 0; i < kAITrackedObjectCapacity - 1; ++i) {
    ASSERT_EQ(AITracked_Get(i), all[i + 1].get()) << i;
  }
  // The slot freed at the end reads as null, not as a second copy of the last object that moved
  // down.
  EXPECT_EQ(AITracked_Get(kAITrackedObjectCapacity - 1), nullptr);
  // Slot 50 is at registry index 49 since slot 0 went, so the hook must report 49: the index at
  // the time of removal, not the one at listing.
  all[50].reset();
  EXPECT_EQ(gRemoved, (std::vector<int32_t>{0, 49}));
  // The result says whether the object is listed afterwards, not whether it was added: true for
  // one already present, false above when there was no room.
  EXPECT_TRUE(AITracked_AddIfAbsent(all[1].get()));
  EXPECT_EQ(AITrackedObjects_Count(), kAITrackedObjectCapacity - 2) << "present: not again";
  all.clear();
}

TEST_F(TrackerTest, AttentionAccumulatesUpToTenObjectsAndTrackersGrowPastFive) {
  std::vector<std::unique_ptr<Listed>> objects;
  for (int i = 0; i < 11; ++i) objects.push_back(std::make_unique<Listed>());
  AIAttention_Add(objects[0].get(), 50.0f);
  AIAttention_Add(objects[0].get(), 500.0f);
  // Both calls for object 0 went into one entry (50 + 500 = 550), so objects 1 to 9 take the other
  // nine places and object 10 is refused.
  for (int i = 1; i < 11; ++i) AIAttention_Add(objects[i].get(), 1.0f);
  EXPECT_FLOAT_EQ(AIAttention_Bonus(objects[0].get()), 550.0f);
  EXPECT_TRUE(AIAttention_Holds(objects[9].get()));
  EXPECT_FALSE(AIAttention_Holds(objects[10].get())) << "the table holds ten";
  AIAttention_Clear();
  EXPECT_FALSE(AIAttention_Holds(objects[0].get()));

  Listed& o = *objects[0];
  // The addresses of these ints serve only as seven distinct squad pointers. No squad exists
  // behind them, so the tracker list may compare them but must not read through them.
  int squads[7];
  for (int& s : squads) EXPECT_TRUE(o.AddTracker(reinterpret_cast<CSquad*>(&s)));
  EXPECT_FALSE(o.AddTracker(reinterpret_cast<CSquad*>(&squads[3]))) << "already tracked";
  EXPECT_EQ(o.TrackerCount(), 7);
  EXPECT_TRUE(o.IsTrackedBy(reinterpret_cast<CSquad*>(&squads[6])));
}

TEST_F(TrackerTest, ScoreTermsByDistanceWeaponAndRigFacing) {
  // The points pin a curve, not a line: a straight fall from 200 to 0 over 100 would give 100 at
  // the halfway point, while 50 is expected. The entry at 150 checks that the term stays at zero
  // past its range; a plain square, 200 * (1 - d/100)^2, would have climbed back to 50 there.
  const std::pair<float, float> distances[] = {{0.0f, 200.0f}, {50.0f, 50.0f}, {100.0f, 0.0f},
                                               {150.0f, 0.0f}};
  for (const auto& [d, s] : distances) EXPECT_NEAR(AITracked_DistanceScore(d), s, 1e-3f) << d;
  // The class and the type are valued separately and added: 50 for the class alone, 75 for a type
  // alone, 50 + 75 = 125 together. Values that are not in the tables add nothing.
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x8EE65D66u, 0), 50.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0, 0x6FE2B321u), 75.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x8EE65D66u, 0x5F2C8A7Du), 125.0f);
  EXPECT_FLOAT_EQ(AITracked_WeaponBonus(0x1u, 0x2B60B7BDu), 0.0f);
  const RQ::Vector3 rig(0.0f, 0.0f, 0.0f), forward(0.0f, 1.0f, 0.0f);
  // Ten units away, turned from the +y axis by the given angle. As forward is +y too, the argument
  // is exactly the angle the cone test has to judge.
  auto at = [](float degrees) {
    const float r = degrees * 3.14159265f / 180.0f;
    return RQ::Vector3(std::sin(r) * 10.0f, std::cos(r) * 10.0f, 0.0f);
  };
  // A tenth of a degree on either side of each limit. Near 60 degrees that moves the cosine by
  // about 0.0015, far more than float rounding, so the results are stable.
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
  // At 3 away it is nearer than the enemy at 4, so a selection that ignored sides would pick it
  // and fail the next check.
  Soldier(1, -3.0f);  // a friend: never a candidate
  CAITargetTracker& tracker = TrackerOf(a);
  EXPECT_FLOAT_EQ(tracker.AimTime(), 2.0f) << "from the archetype";
  EXPECT_FLOAT_EQ(tracker.ForgetTime(), 3.0f);
  tracker.SelectTarget();
  ASSERT_EQ(tracker.GetTarget(), b->GetAITrackable());
  EXPECT_TRUE(tracker.IsVisible());
  // Four apart gives class 1. The attack test below has class 0 at a distance of 2 and class 2 at
  // 9.
  EXPECT_EQ(tracker.DistanceClass(), 1u);
  EXPECT_FLOAT_EQ(tracker.Threat(), b->GetAITrackable()->Score(*a->GetAITrackable()));

  PhysicsKit::Collidable* wall = hitworld::World::Wall(2.0f, 1, nullptr);
  ASSERT_NE(wall, nullptr);
  // Tests the ray again without a new selection. The earlier result moves to WasVisible, which is
  // how the tracker can be hidden now and still report that it saw the target before.
  EXPECT_FALSE(tracker.UpdateVisibility(b->GetAITrackable()));
  EXPECT_FALSE(tracker.IsVisible());
  EXPECT_TRUE(tracker.WasVisible());
  PhysicsKit::RemoveBody(wall);
}

TEST_F(TrackerTest, TheTopThreeAreRayTestedInOrderAndAttentionChangesTheChoiceOnce) {
  CSoldier* a = Soldier(1, 0.0f);
  CSoldier* nearest = Soldier(2, 2.0f);
  // The arguments are y and then x, so this soldier is at x 6, y 3, about 6.7 away, and the next
  // at x 12, y 6, about 13.4 away. The sideways offset matters for the wall: where the ray to this
  // one crosses y 1 it is already at x 2, beside the wall.
  CSoldier* middle = Soldier(2, 3.0f, 6.0f);
  CSoldier* farthest = Soldier(2, 6.0f, 12.0f);
  CAITargetTracker& tracker = TrackerOf(a);
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), nearest->GetAITrackable()) << "the best score";
  EXPECT_TRUE(tracker.IsVisible());

  // A narrow wall hides only the nearest: the next in score order is ray-tested and taken.
  PhysicsKit::Collidable* wall = hitworld::World::Wall(1.0f, 1, nullptr);
  ASSERT_NE(wall, nullptr);
  // A selection can keep the target it already has, so the target is dropped first and the next
  // choice is made afresh.
  tracker.Forget(nearest->GetAITrackable());
  tracker.SelectTarget();
  EXPECT_EQ(tracker.GetTarget(), middle->GetAITrackable());
  EXPECT_TRUE(tracker.IsVisible());
  PhysicsKit::RemoveBody(wall);
  tracker.Forget(middle->GetAITrackable());

  // 500 outweighs the distance term, which is 200 even at no distance, so the farthest soldier
  // comes out on top. The selection uses the attention up, and the one after it goes back to the
  // nearest.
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
  // No tracker method is called between the destruction and the check, so the tracker must lose
  // its pointer as the object goes, not at its next selection.
  Release(b);
  EXPECT_EQ(tracker.GetTarget(), nullptr) << "dropped through its link (ASan sees any use)";
  EXPECT_EQ(tracker.DistanceClass(), 2u);

  tracker.SelectTarget();
  ASSERT_EQ(tracker.GetTarget(), c->GetAITrackable());
  // Writes the health directly, so no damage or death handling runs and only the tracker's own
  // look at the target can notice. Dropping it takes three calls: a selection that keeps it, the
  // share step that finds it dead, and the next selection that lets it go.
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
  // From here the ticks add up to 1, 2.5 and 3.5 unseen seconds. Against an aim time of 2 the
  // fraction is 1 / 2 = 0.5, then 2.5 / 2 capped at 1. At 3.5 the forget time of 3 is passed and
  // the fraction restarts at 0, while the time since seen keeps counting.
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
  // Without a target, level 0 is enough to take the attacker and level 2 is not. With one, a near
  // target holds against level 0 and a far one gives way to level 1.
  const Case cases[] = {
      {"no target, level 0", nullptr, 0, far},
      {"level 2 never", nullptr, 2, nullptr},
      {"near target (class 0), level 0: kept", near, 0, near},
      {"far target (class 2), level 1: taken", far, 1, near},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first round there is no target and this passes null. Later it undoes the previous
    // case so that the rows do not depend on each other.
    tracker.Forget(tracker.GetTarget());
    if (c.current != nullptr) tracker.SetTarget(c.current->GetAITrackable(), 1.0f, false, 0);
    // The attacker is always the soldier that is not the current target, so the final target tells
    // whether the attack won.
    CSoldier* attacker = c.current == nullptr ? far : (c.current == near ? far : near);
    tracker.OnAttackedBy(attacker->GetAITrackable(), 7.0f, c.level);
    EXPECT_EQ(tracker.GetTarget(), c.expected != nullptr ? c.expected->GetAITrackable() : nullptr);
  }
  EXPECT_FLOAT_EQ(tracker.TimeSinceAttacked(), 0.0f);
}

TEST_F(TrackerTest, FindFirstEnemyAndThePlayersTrackerSeeOnlyEnemiesAndThePlayerOnlyWithinFive) {
  // Declaration order is registry order here. The dead enemy stands before the near one, so
  // FindFirstEnemy must skip it by health, and the owner comes last.
  Listed friendPoint(1, 1.0f);
  Listed neutral(0, 1.0f);
  Listed deadEnemy(2, 6.0f);
  deadEnemy.health = 0.0f;
  // 4.9 and the 5.1 below lie on either side of the player's range of 5.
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
  // The same tracker is initialised again with another team, and the owner's side is changed to
  // match. The object at index 0, a friend before, is now the first enemy in the list.
  tracker.Init(3, 50.0f, &owner, nullptr);
  owner.team = 3;
  EXPECT_EQ(tracker.FindFirstEnemy(), &friendPoint) << "team 3: every side but itself";
}

TEST_F(TrackerTest, EachLifeListsThePlayerAndItsTrackerFromTheAIsMakerSeesEnemiesWithinFive) {
  // Installed before the first life starts, because ResetForNewLife is what gives the player its
  // tracker.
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

  // After this `tracked` dangles. The next check passes it only as an address to look for in the
  // registry.
  player.reset();
  EXPECT_EQ(AITracked_IndexOf(tracked), -1) << "gone with the player";
  // TearDown resets the AI maker but not this one, so the test has to.
  PlayerTargetTracking_InstallMaker(nullptr);
}

// Distinct from each other and from 0x5A, the default of Soldier(), so only soldiers given one of
// these ids join a squad.
constexpr uint32_t kAlpha = 0xA1A1u, kBravo = 0xB2B2u, kCharlie = 0xC3C3u;

TEST_F(TrackerTest, TheFirstOfASquadToTrackAnObjectSharesItAndRaisesTheSpottedBitOnce) {
  // Has to exist before the soldiers, which join their squad by id inside InitAI. It is destroyed
  // at the end of the body, so TearDown releases soldiers whose squads are already gone.
  TestSquads squads;
  CSquad* alpha = squads.Make(kAlpha);
  CSquad* bravo = squads.Make(kBravo);
  squads.Make(kCharlie);
  CSoldier* a1 = Soldier(1, 0.0f, 0.0f, kAlpha);
  CSoldier* a2 = Soldier(1, 0.0f, 1.0f, kAlpha);
  CSoldier* b1 = Soldier(1, 0.0f, -1.0f, kBravo);
  CSoldier* enemy = Soldier(2, 4.0f, 0.0f, kCharlie);
  ASSERT_EQ(alpha->MemberCount(), 2);
  ASSERT_EQ(TrackerOf(a1).Squad(), alpha);
  CAITrackedObject* e = enemy->GetAITrackable();
  // Clears whatever was raised while the soldiers were made, so a bit seen below comes from the
  // selection.
  AIEvents_Reset();

  TrackerOf(a1).SelectTarget();
  ASSERT_EQ(TrackerOf(a1).GetTarget(), e);
  // The share names its object by registry index, not by pointer, so it holds only while the
  // indices are kept in step with removals; a later test covers that.
  EXPECT_EQ(alpha->SharedTarget().index, AITracked_IndexOf(e));
  EXPECT_FLOAT_EQ(alpha->SharedTarget().threat, TrackerOf(a1).Threat());
  EXPECT_EQ(alpha->SharedTarget().visible, 1);
  EXPECT_TRUE(e->IsTrackedBy(alpha));
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_ESPT)) << "an Axis soldier was spotted";
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_AXIS_ESPT));

  // Clears the event bits but not the object's list of squads. That list is what keeps the second
  // soldier of the squad from raising the bit again.
  AIEvents_Reset();
  TrackerOf(a2).SelectTarget();
  EXPECT_EQ(TrackerOf(a2).GetTarget(), e);
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_ALLIED_ESPT)) << "its squad tracks it already";
  // A lower threat on another object leaves the squad's share as it was.
  TrackerOf(a2).SetTarget(a1->GetAITrackable(), 0.5f, false, -1);
  EXPECT_EQ(alpha->SharedTarget().index, AITracked_IndexOf(e));
  EXPECT_EQ(e->TrackerCount(), 1);
  TrackerOf(b1).SelectTarget();
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_ESPT)) << "another squad's first sight";
  EXPECT_TRUE(e->IsTrackedBy(bravo));

  AIEvents_Reset();
  TrackerOf(enemy).SelectTarget();
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_AXIS_ESPT)) << "an Allied soldier was spotted";

  // No squad (the player's tracker): nothing shared, no tracker, no bit.
  AIEvents_Reset();
  CAIPlayerTargetTracker player;
  player.InitPlayer(1, a1->GetAITrackable());
  // The threat of 1000 would beat the squad's share if this tracker took part in sharing. The
  // count of two stands for alpha and bravo.
  player.SetTarget(e, 1000.0f, true, -1);
  EXPECT_EQ(e->TrackerCount(), 2);
  EXPECT_FALSE(AIEventFlags_Test(AIEVT_ALLIED_ESPT));
  EXPECT_FLOAT_EQ(alpha->SharedTarget().threat, TrackerOf(a1).Threat());
  AIEvents_Reset();
}

TEST_F(TrackerTest, ASquadMateWithADeadTargetTakesTheSharedOneAndAStaleShareIsCleared) {
  TestSquads squads;
  CSquad* alpha = squads.Make(kAlpha);
  CSoldier* a1 = Soldier(1, 0.0f, 0.0f, kAlpha);
  CSoldier* a2 = Soldier(1, 0.0f, 1.0f, kAlpha);
  CSoldier* shared = Soldier(2, 3.0f);
  CSoldier* victim = Soldier(2, -3.0f);
  CAITrackedObject* s = shared->GetAITrackable();
  TrackerOf(a1).SetTarget(s, 50.0f, true, -1);
  ASSERT_EQ(alpha->SharedTarget().index, AITracked_IndexOf(s));
  CAITargetTracker& mate = TrackerOf(a2);
  // A threat of 0 cannot displace the 50 already shared, so the squad goes on pointing at the
  // other soldier while the mate has a target of its own.
  mate.SetTarget(victim->GetAITrackable(), 0.0f, true, -1);

  EXPECT_EQ(mate.ShareSquadTarget(), victim->GetAITrackable()) << "a living target stays";
  victim->AI().GetSoldierAI()->GetDamageRecord()->health = 0.0f;
  EXPECT_EQ(mate.ShareSquadTarget(), s) << "the squad's shared target taken over";
  EXPECT_FALSE(mate.IsVisible());
  // The threat is worked out again from the mate's own position, not copied from the 50 in the
  // share. Visibility starts as false for a similar reason: the mate has not tested a ray to this
  // target yet.
  EXPECT_FLOAT_EQ(mate.Threat(), s->Score(*a2->GetAITrackable()));
  mate.SelectTarget();
  EXPECT_EQ(mate.GetTarget(), s) << "dropped at the selection, then chosen again";
  EXPECT_TRUE(mate.IsVisible());

  // A shared index past the registry names nothing: the share is cleared.
  shared->AI().GetSoldierAI()->GetDamageRecord()->health = 0.0f;
  alpha->SharedTarget().index = 150;
  EXPECT_EQ(mate.ShareSquadTarget(), s) << "no candidate: the dead target waits for the drop";
  EXPECT_EQ(alpha->SharedTarget().index, -1);
  EXPECT_FLOAT_EQ(alpha->SharedTarget().threat, 0.0f);
  EXPECT_EQ(alpha->SharedTarget().visible, 0);
}

TEST_F(TrackerTest, ARemovalClearsAnEqualSharedIndexAndLowersTheHigherOnes) {
  TestSquads squads;
  CSquad* equal = squads.Make(1);
  CSquad* above = squads.Make(2);
  CSquad* below = squads.Make(3);
  // Shares hold indices, so without this hook a removal would leave them pointing at the next
  // object along.
  AITracked_InstallRemovalHook(&SquadManager_OnTrackedRemoved);
  // Declared after the squads and so destroyed before them, which means the removals at the end of
  // the test still find a squad manager.
  std::vector<std::unique_ptr<Listed>> objects;
  for (int i = 0; i < 4; ++i) objects.push_back(std::make_unique<Listed>(2, 1.0f + i));
  equal->SharedTarget() = SquadSharedTarget{1, 20.0f, 1};
  above->SharedTarget() = SquadSharedTarget{3, 20.0f, 1};
  below->SharedTarget() = SquadSharedTarget{0, 20.0f, 1};
  // Index 1 goes: the share on 1 is emptied to -1, the one on 3 becomes 2 because its object moved
  // down, and the one on 0 is untouched.
  objects[1].reset();
  EXPECT_EQ(equal->SharedTarget().index, -1);
  EXPECT_FLOAT_EQ(equal->SharedTarget().threat, 0.0f);
  EXPECT_EQ(above->SharedTarget().index, 2);
  EXPECT_EQ(AITracked_Get(2), objects[3].get()) << "the index still names its object";
  EXPECT_EQ(below->SharedTarget().index, 0);
}

TEST_F(TrackerTest, ASquadListsSixteenAndItsRecordsOutliveIt) {
  TestSquads squads;
  CSquad* squad = squads.Make(kAlpha);
  std::vector<SquadMember*> members;
  for (int i = 0; i < 17; ++i) members.push_back(squad->AddMember(nullptr));
  for (SquadMember* member : members) ASSERT_NE(member, nullptr);
  EXPECT_EQ(squad->MemberCount(), 16) << "the 17th has its record, unlisted";
  EXPECT_EQ(members[15]->GetSquad(), squad);
  EXPECT_EQ(members[16]->GetSquad(), squad) << "unlisted, it still names its squad";
  // The later members move down one place. The count falls from 16 to 15, so the unlisted 17th
  // record is not moved into the free place.
  squad->RemoveMember(members[3]);
  EXPECT_EQ(squad->MemberCount(), 15);
  EXPECT_EQ(squad->Member(3), members[4]) << "order kept";
  EXPECT_EQ(members[3]->GetSquad(), nullptr);
  members[3]->LeaveSquad();
  // Taken out so that the loop at the end does not touch it again; every record made by this test
  // gets exactly one LeaveSquad.
  members.erase(members.begin() + 3);
  // A soldier that joins later takes the room made; one whose squad id none has has none.
  CSoldier* soldier = Soldier(1, 0.0f, 0.0f, kAlpha);
  CSoldier* loner = Soldier(1, 0.0f, 2.0f, 0x1234u);
  EXPECT_EQ(TrackerOf(soldier).Squad(), squad);
  EXPECT_EQ(squad->MemberCount(), 16);
  EXPECT_EQ(TrackerOf(loner).Squad(), nullptr);
  // Releases the squad while members still refer to it. The loop below includes the unlisted
  // record, so the release must reach that one too, not just the sixteen in the list.
  SquadPool().Release(squad);
  EXPECT_EQ(TrackerOf(soldier).Squad(), nullptr) << "its squad went (ASan sees any use)";
  for (SquadMember* member : members) {
    EXPECT_EQ(member->GetSquad(), nullptr) << "its squad went";
    member->LeaveSquad();
  }
}

// A player whose messages a recorder receives.
class Recorder final : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    // The type id is checked before the cast, and the message is copied so that it can be examined
    // after the sender has returned.
    if (message.GetTypeId() == CDamageMessage::kTypeId) {
      damage.push_back(static_cast<const CDamageMessage&>(message));
    }
  }
  std::vector<CDamageMessage> damage;
};
class HeardPlayer final : public hitworld::TestShooter {
 public:
  // Replaces the player's usual receiver, so the damage is recorded here and can be compared field
  // by field.
  CEventReceiver* GetEventReceiver() override { return &heard; }
  Recorder heard;
};

TEST_F(TrackerTest, AnAttackSendsTheOwnerDirectedDamageAndGivesItsAttackerAttention) {
  CSoldier* victim = Soldier(1, 0.0f);
  // At x 3, y 4 the attacker is 5 away from the origin, which makes a direction that was not
  // normalised easy to tell from a unit vector.
  CSoldier* attacker = Soldier(2, 4.0f, 3.0f);
  CSoldierAI& ai = *victim->AI().GetSoldierAI();
  const float before = ai.GetDamageRecord()->health;
  victim->GetAITrackable()->OnAttacked(attacker, 10.0f);
  EXPECT_FLOAT_EQ(ai.GetDamageRecord()->health, before - 10.0f) << "the soldier took it";
  EXPECT_FLOAT_EQ(AIAttention_Bonus(attacker->GetAITrackable()), 500.0f);
  victim->GetAITrackable()->OnAttacked(attacker, 10.0f);
  EXPECT_FLOAT_EQ(AIAttention_Bonus(attacker->GetAITrackable()), 1000.0f) << "it accumulates";

  // The player's: at its position, along the unnormalised way from the attacker; no attention.
  AIAttention_Clear();
  HeardPlayer player;
  player.ResetForNewLife(true, 0);
  RQ::Vector3 at, from;
  player.GetPosition(at);
  attacker->GetPosition(from);
  player.GetAITrackable()->OnAttacked(attacker, 7.0f);
  ASSERT_EQ(player.heard.damage.size(), 1u);
  const CDamageMessage& m = player.heard.damage[0];
  EXPECT_EQ(m.kind, static_cast<uint32_t>(kDamageDirected));
  EXPECT_EQ(m.hitZone, kHitZoneDirected);
  EXPECT_FLOAT_EQ(m.amount, 7.0f);
  EXPECT_EQ(m.GetSource(), attacker);
  EXPECT_FLOAT_EQ(m.point.x, at.x);
  EXPECT_FLOAT_EQ(m.point.y, at.y);
  EXPECT_FLOAT_EQ(m.direction.x, at.x - from.x);
  EXPECT_FLOAT_EQ(m.direction.y, at.y - from.y) << "5 long, not normalised";
  EXPECT_FALSE(AIAttention_Holds(attacker->GetAITrackable()));

  CAITrackedPoint point;
  point.OnAttacked(attacker, 10.0f);  // a point takes nothing
  EXPECT_FALSE(point.IsEngageableBy(&ai));
  EXPECT_EQ(point.GetRigUser(), nullptr);
  EXPECT_EQ(victim->GetAITrackable()->GetRigUser(), ai.GetRigUser());
  EXPECT_EQ(player.GetAITrackable()->GetRigUser(), player.GetRigUser());
}

// Vectors for tests/oracles/test_ai_score_oracle.py: the distance term, the weapon bonus, the
// rig cone and the scores of real characters and a real player seen from a soldier.
class OracleVectors : public TrackerTest {};

TEST_F(OracleVectors, TrackedScores) {
  VectorFile file("tracked_scores.txt");
  OPEN_OR_SKIP(file);
  // A fixed seed makes the inputs repeatable. The draws come from one sequence, so adding or
  // moving a random call changes the inputs that follow it.
  RandomSeed(0x5C0u);
  std::vector<float> distances = {0.0f, 50.0f, 100.0f, 150.0f, 99.99f, 100.01f};
  for (int i = 0; i < 30; ++i) distances.push_back(RandomRangeFloat(0.0f, 160.0f));
  for (float d : distances) file.Word("distance").Floats({d, AITracked_DistanceScore(d)}).End();

  const uint32_t classes[] = {0u, 0x8EE65D66u, 0x1u};
  const uint32_t types[] = {0u,          0x595A4B65u, 0x8ABF50D0u, 0x6FE2B321u, 0xBC07A894u,
                            0xA7E87679u, 0x5F2C8A7Du, 0x2B60B7BDu, 0x2D62C73Bu, 0x12345678u};
  for (uint32_t c : classes) {
    for (uint32_t t : types) {
      file.Word("weapon").Hex(c).Hex(t).Floats({AITracked_WeaponBonus(c, t)}).End();
    }
  }

  // A point at an angle from a rig's forward axis, in the plane of that axis and another.
  std::vector<float> degrees = {59.9f, 60.1f, 64.9f, 65.1f, 0.0f, 180.0f};
  // The range of 40 to 80 degrees puts samples inside, between and outside the 60 and 65 degree
  // cones.
  for (int i = 0; i < 40; ++i) degrees.push_back(RandomRangeFloat(40.0f, 80.0f));
  for (float deg : degrees) {
    const RQ::Vector3 rig(RandomRangeFloat(-20, 20), RandomRangeFloat(-20, 20), 0.0f);
    const float heading = RandomRangeFloat(0.0f, 6.2831853f);
    const RQ::Vector3 forward(std::sin(heading), std::cos(heading), 0.0f);
    // Turning by `deg` from the rig's own heading keeps the angle to its forward axis at `deg`,
    // whatever the random heading and reach are.
    const float a = heading + deg * 3.14159265f / 180.0f;
    const float reach = RandomRangeFloat(1.0f, 30.0f);
    const RQ::Vector3 point(rig.x + std::sin(a) * reach, rig.y + std::cos(a) * reach, 0.0f);
    for (float cosine : {AITracked_Cos60(), AITracked_Cos65()}) {
      file.Word("cone")
          .Floats({rig.x, rig.y, rig.z, forward.x, forward.y, forward.z, point.x, point.y,
                   point.z, cosine})
          .Int(AITracked_WithinRigFacing(rig, forward, point, cosine) ? 1 : 0)
          .End();
    }
  }

  // Real soldiers and the level's player seen from an enemy soldier.
  auto player = std::make_unique<hitworld::TestShooter>();
  player->ResetForNewLife(true, 0);
  auto gun = hitworld::MakeWeapon(0x6FE2B321u);
  player->weapon = &gun->weapon;
  CSoldier* target = Soldier(1, 0.0f);
  for (float d : {0.5f, 10.0f, 50.0f, 99.0f, 120.0f}) {
    CSoldier* observer = Soldier(2, d, 0.3f);
    for (CAITrackedObject* seen : {target->GetAITrackable(), player->GetAITrackable()}) {
      RQ::Vector3 at, from;
      seen->GetPosition(&at);
      observer->GetAITrackable()->GetPosition(&from);
      uint32_t weaponClass = 0, weaponType = 0;
      const bool armed = seen->GetWeapon(&weaponClass, &weaponType);
      bool hasUser = false;
      // Only the flag is wanted, so the other outputs are passed as null.
      seen->GetRig(nullptr, nullptr, nullptr, &hasUser);
      file.Word(seen == target->GetAITrackable() ? "character" : "player")
          .Floats({at.x, at.y, at.z, from.x, from.y, from.z})
          .Int(armed ? 1 : 0)
          .Hex(weaponClass)
          .Hex(weaponType)
          .Int(hasUser ? 1 : 0)
          .Floats({seen->Score(*observer->GetAITrackable())})
          .End();
    }
    // One observer at a time: it is gone from the scene and the registry before the next is
    // placed, while the target and the player stay.
    Release(observer);
  }
  // The player holds a plain pointer into `gun`, which was declared later and would be destroyed
  // first at the end of the scope. Ending the player here keeps the weapon alive for as long as it
  // is pointed to.
  player.reset();
}

}  // namespace
}  // namespace target_tracker_test
