// Soldier perception on real soldiers of a real scene (the player tests' hit world), with the
// program's random generator at chosen states: who notices whom (distance against a draw in
// [5, 9), teams 0 and 3, the dead), the mark that a noticing soldier leaves on itself, the
// per-frame reset, the player's fixed 7.0, the registry (full, holes, destruction), the
// sense request before Init, the nearest danger, the target's threat flags in every member of
// a test squad and the squad's nearest enemy squad.

#include "ai/soldier_perception.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ai/ai_dangers.h"
#include "ai/ai_data_types.h"
#include "ai/ai_events.h"
#include "ai/soldier_ai.h"
#include "ai/test_squads.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/entity/csa_list.h"
#include "object/base/deferred_release.h"
#include "player/hit_world.h"
#include "system/memory_manager.h"

namespace soldier_perception_test {
namespace {

// RandomRangeFloat(5, 9) draws 5 + 4 x (state mod 0x7FFFFFFF) / 0x7FFFFFFF.
constexpr uint32_t kDrawSix = 0x20000000u;    // 6.0
constexpr uint32_t kDrawEight = 0x60000000u;  // 8.0
// 0x40000000 is half of 0x7FFFFFFF to within rounding, so the draw is 5 + 4 x 0.5 = 7.0, the same
// float as the distance in the table's boundary cases.
constexpr uint32_t kDrawSeven = 0x40000000u;  // 7.0

// A player whose health, team and position are plain fields, so a case can set each one alone. The
// defaults are a living team 1 player at the origin.
class Player final : public CPlayer {
 public:
  float GetHealth() const override { return health; }
  int32_t GetTeam() const override { return team; }
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = at;
    return out;
  }
  float health = 100.0f;
  int32_t team = 1;
  RQ::Vector3 at{0.0f, 0.0f, 0.0f};
};

class SoldierPerceptionTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first fixture object and so before any world_ member is
  // constructed.
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // A fatal assertion inside world_.SetUp() returns only from that function. Without this check
    // SetUp would carry on with a half-built world.
    ASSERT_FALSE(HasFatalFailure());
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
  }
  void TearDown() override {
    // The order matters: soldiers go first, then the deferred releases are flushed, and only then
    // is the registry counted. Counting before the flush could still find components whose release
    // was put off. The world and the services stay up until the soldiers are gone.
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
    EXPECT_EQ(CSoldierPerception::RegistryCount(), 0) << "each component left the registry";
    world_.TearDown();
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
    AIDangers_DeleteAll();
    AIEvents_Reset();
  }

  // Of the squad held under `squad` when a test made one (0x5A: none).
  CSoldierAI& Soldier(int32_t team, float x, uint32_t squad = 0x5Au) {
    // Only x varies between soldiers, so the distance between two of them is the difference of
    // their x values.
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(x, 0, 0, 0));
    EXPECT_NE(soldier, nullptr);
    made_.push_back(soldier);
    soldier->SetTeam(team);
    soldier->InitAI(squad, 0xA1u);
    // The reference is valid only until the soldier is released, either by TearDown or by a test
    // that empties made_ itself.
    return *soldier->AI().GetSoldierAI();
  }

  hitworld::RecordingServices services_;
  hitworld::World world_;
  // Raw pointers to soldiers still to be released. A test that releases them early must also clear
  // the vector, or TearDown would release them a second time.
  std::vector<CSoldier*> made_;
};

TEST_F(SoldierPerceptionTest, AnEnemyNoticesWhenItsDrawReachesTheDistanceAndMarksItselfSeen) {
  struct Case {
    const char* what;
    int32_t teamA, teamB;
    float distance;
    uint32_t draw;
    bool noticed;
  };
  // 4.0 lies below the lowest draw and 9.5 above the highest, so no random state could change
  // those two. The team cases stand 1.0 apart with a draw of 8.0, which leaves the teams as the
  // only possible reason for a refusal.
  const Case cases[] = {
      {"4.0 apart: always", 1, 2, 4.0f, kDrawSix, true},
      {"9.5 apart: never", 1, 2, 9.5f, kDrawEight, false},
      {"7.0 apart, draw 8", 1, 2, 7.0f, kDrawEight, true},
      {"7.0 apart, draw 7", 1, 2, 7.0f, kDrawSeven, true},
      {"7.0 apart, draw 6", 1, 2, 7.0f, kDrawSix, false},
      {"same team", 2, 2, 1.0f, kDrawEight, false},
      {"team 0 looks", 0, 2, 1.0f, kDrawEight, false},
      {"team 0 is looked at", 2, 0, 1.0f, kDrawEight, false},
      {"team 3 against team 3", 3, 3, 1.0f, kDrawEight, true},
      {"team 3 against team 1", 3, 1, 1.0f, kDrawEight, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSoldierAI& a = Soldier(c.teamA, 0.0f);
    CSoldierAI& b = Soldier(c.teamB, c.distance);
    CSoldierPerception::ResetFrameVisibility();
    // Set last, so that no draw made while the soldiers were being built can shift the one that
    // ComputeVisibility takes.
    RandomSetState(c.draw);
    b.Perception().ComputeVisibility();
    EXPECT_EQ(b.Perception().IsVisible(), c.noticed);
    EXPECT_TRUE(b.Perception().VisibilityDone());
    EXPECT_EQ(a.Perception().IsVisible(), c.noticed) << "the noticing soldier is seen too";
    // b is done in either case because it computed. a is done only through the mark it gets for
    // noticing, so after a miss it may still compute for itself this frame.
    EXPECT_EQ(a.Perception().VisibilityDone(), c.noticed);
    if (c.noticed) {
      // The second does not compute again this frame: no draw, its byte stays.
      const uint32_t state = RandomGetState();
      a.Perception().ComputeVisibility();
      EXPECT_EQ(RandomGetState(), state);
      EXPECT_TRUE(a.Perception().IsVisible());
    }
    // Both soldiers must go before the next case, or they would stay in the scene as further
    // observers and could notice the next b.
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    DeferredRelease::FlushAll();
  }
}

TEST_F(SoldierPerceptionTest, ADeadSoldierIsNoticedByNobodyAndTheFrameResetLetsItComputeAgain) {
  CSoldierAI& a = Soldier(1, 0.0f);
  CSoldierAI& b = Soldier(2, 2.0f);
  CSoldierPerception::ResetFrameVisibility();
  RandomSetState(kDrawEight);
  b.Perception().ComputeVisibility();
  ASSERT_TRUE(b.Perception().IsVisible());

  // Dying does not clear the done flag, so the call below returns early and keeps the result from
  // when b was alive.
  b.SetDamageState(AIDamageRecord::kDead);
  b.Perception().ComputeVisibility();
  EXPECT_TRUE(b.Perception().IsVisible()) << "done this frame: not computed again";
  CSoldierPerception::ResetFrameVisibility();
  EXPECT_FALSE(a.Perception().VisibilityDone());
  EXPECT_FALSE(b.Perception().VisibilityDone());
  // The same draw of 8.0 at the same 2.0 distance noticed b before, so its death is all that can
  // turn the result to false.
  RandomSetState(kDrawEight);
  b.Perception().ComputeVisibility();
  EXPECT_FALSE(b.Perception().IsVisible()) << "a dead soldier is noticed by nobody";
}

// No random state is set here because the player's limit is fixed. It is inclusive: 7.0 is
// noticed, 7.001 is not. Team 3 counts as an enemy of team 1, but team 0 goes unnoticed even by
// team 3.
TEST_F(SoldierPerceptionTest, APlayerNoticesWithinSevenWhenAliveAndAnEnemy) {
  struct Case {
    const char* what;
    int32_t soldierTeam, playerTeam;
    float distance, health;
    bool noticed;
  };
  const Case cases[] = {
      {"exactly 7.0", 2, 1, 7.0f, 100.0f, true},
      {"just past 7.0", 2, 1, 7.001f, 100.0f, false},
      {"dead", 2, 1, 1.0f, 0.0f, false},
      {"same team", 1, 1, 1.0f, 100.0f, false},
      {"team 3 player, team 1 soldier", 1, 3, 1.0f, 100.0f, true},
      {"team 3 player, team 0 soldier", 0, 3, 1.0f, 100.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSoldierAI& ai = Soldier(c.soldierTeam, 0.0f);
    Player player;
    player.team = c.playerTeam;
    player.health = c.health;
    // The soldier stands at the origin, so an offset along y alone makes the distance exactly the
    // case's value.
    player.at = RQ::Vector3(0.0f, c.distance, 0.0f);
    EXPECT_EQ(ai.Perception().PlayerNotices(player), c.noticed);
  }
}

TEST_F(SoldierPerceptionTest, TheRegistryFillsHolesFirstAndAFullOneListsNothingNorForgetsOnDestruction) {
  // The registry holds the components' addresses. Owning each through a pointer keeps those
  // addresses fixed while the vector grows.
  std::vector<std::unique_ptr<CSoldierPerception>> all;
  for (int32_t i = 0; i < CSoldierPerception::kRegistrySize; ++i) {
    all.push_back(std::make_unique<CSoldierPerception>());
  }
  EXPECT_EQ(CSoldierPerception::RegistryCount(), CSoldierPerception::kRegistrySize);
  {
    // With index -1 the component owns no slot, so its destructor must leave the entries of the
    // others alone.
    CSoldierPerception extra;
    EXPECT_EQ(extra.RegistryIndex(), -1);
    EXPECT_EQ(CSoldierPerception::RegistryCount(), CSoldierPerception::kRegistrySize);
  }
  EXPECT_EQ(CSoldierPerception::RegistryCount(), CSoldierPerception::kRegistrySize)
      << "the unlisted one's end changed no count";
  EXPECT_EQ(CSoldierPerception::RegistryEntry(0), all[0].get());
  // Destruction empties the slot without moving later entries down, so an index stays valid for as
  // long as its component lives.
  all[7].reset();
  EXPECT_EQ(CSoldierPerception::RegistryEntry(7), nullptr);
  auto refill = std::make_unique<CSoldierPerception>();
  EXPECT_EQ(refill->RegistryIndex(), 7) << "the first hole";
  refill.reset();
  all.clear();
  EXPECT_EQ(CSoldierPerception::RegistryCount(), 0);
}

TEST_F(SoldierPerceptionTest, AFullSenseRequestBeforeInitLeavesTheComponentUninitialised) {
  CSoldierPerception p;
  p.RequestFullSense();
  EXPECT_EQ(p.State(), 1);
  p.Update(1.0f);
  EXPECT_EQ(p.State(), 1);
  // A soldier's own component has been through InitAI and starts in state 0, so here the request
  // is accepted: 0 to 2, then back to 0 at the next update, even one with no time elapsed.
  CSoldierAI& ai = Soldier(1, 0.0f);
  EXPECT_EQ(ai.Perception().State(), 0);
  ai.Perception().RequestFullSense();
  EXPECT_EQ(ai.Perception().State(), 2);
  ai.Perception().Update(0.0f);
  EXPECT_EQ(ai.Perception().State(), 0);
}

TEST_F(SoldierPerceptionTest, TheNearestDangerKeepsTheFirstOnTiesAndADemoChargeWinsOnlyWithoutAKind) {
  const uint32_t grenade = Crc32String("Grenade");
  const uint32_t demo = Crc32String("DemoCharge");
  ASSERT_EQ(demo, 0xB73A8280u);
  AIDangers_Reserve();
  // Posts a danger on the x axis, so its distance from the origin is |x|. The list deletes a
  // danger when it expires; those left at the end go in TearDown through AIDangers_DeleteAll.
  auto post = [](uint32_t kind, float x, float radius) {
    auto* d = new CAIDanger;
    d->kind = kind;
    d->position = RQ::Vector3(x, 0.0f, 0.0f);
    d->radius = radius;
    d->remaining = 10.0f;
    EXPECT_TRUE(AIDangerList_Get().Add(d));
    return d;
  };
  CAIDanger* far = post(grenade, 3.0f, 5.0f);
  CAIDanger* tieA = post(grenade, 1.0f, 5.0f);
  CAIDanger* tieB = post(grenade, -1.0f, 5.0f);
  post(grenade, 0.5f, 0.4f);  // nearest but out of its own radius
  // Placed farthest of all, 4.0 against 1.0 for the tied pair, so the search without a kind can
  // pick it only by preference and not by distance.
  CAIDanger* charge = post(demo, 4.0f, 5.0f);
  CSoldierPerception p;
  const RQ::Vector3 origin(0.0f, 0.0f, 0.0f);

  p.FindNearestDanger(origin, 0);
  EXPECT_EQ(p.Danger(), charge) << "no kind: the demolition charge first";
  // The grenades lie at 3.0, 1.0, 1.0 and 0.5. The last is dropped because 0.5 exceeds its radius
  // of 0.4, which leaves the pair at 1.0.
  p.FindNearestDanger(origin, grenade);
  EXPECT_EQ(p.Danger(), tieA) << "equally near: the first listed";
  EXPECT_NE(p.Danger(), tieB);
  p.FindNearestDanger(origin, demo);
  EXPECT_EQ(p.Danger(), charge);
  // The component still refers to the charge from the search above, so this expiry tests a
  // reference that is in use.
  charge->remaining = 0.0f;
  AIDangerList_Get().Update(0.0f);  // the charge expires and is deleted
  EXPECT_EQ(p.Danger(), nullptr) << "a danger that left the list is no reference";
  p.FindNearestDanger(origin, 0);
  EXPECT_EQ(p.Danger(), tieA) << "no charge: the nearest, the first of a tie";
  (void)far;
}

// A listed enemy holding a weapon of the class and type.
class Armed final : public CAITrackedObject {
 public:
  Armed(uint32_t weaponClass, uint32_t weaponType)
      : CAITrackedObject(false), m_class(weaponClass), m_type(weaponType) {}
  // Side 2 makes it an enemy of the team 1 soldiers that target it.
  int32_t GetSide() const override { return 2; }
  float GetHealth() const override { return 100.0f; }
  bool GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const override {
    *weaponClass = m_class;
    *weaponType = m_type;
    return true;
  }

 private:
  uint32_t m_class, m_type;
};

TEST_F(SoldierPerceptionTest, TheTargetsWeaponSetsTheThreatFlagsAndNoTargetClearsThem) {
  CSoldierAI& ai = Soldier(1, 0.0f);
  CSoldierPerception& p = ai.Perception();
  // 0xC is bits 2 and 3 together. The expected 0x2 straight after 0xC also shows that each
  // classification replaces the flags and does not add to them.
  const struct {
    uint32_t weaponClass, weaponType, flags;
  } cases[] = {{0x8EE65D66u, 0x2B60B7BDu, 0xCu}, {0u, 0x595A4B65u, 0x2u},
               {0u, 0x2D62C73Bu, 0x4u},         {0x1u, 0x1u, 0x0u}};
  for (const auto& c : cases) {
    Armed target(c.weaponClass, c.weaponType);
    p.Tracker().SetTarget(&target, 1.0f, true, -1);
    p.ClassifyTargetThreat();
    EXPECT_EQ(p.GetThreatFlags(), c.flags) << std::hex << c.weaponType;
    EXPECT_EQ(p.HasThreatBit2(), (c.flags & 0x4) != 0);
    EXPECT_EQ(p.HasThreatBit3(), (c.flags & 0x8) != 0);
  }
  // Each target above died with its scope: the tracker dropped it through its link.
  EXPECT_EQ(p.Tracker().GetTarget(), nullptr);
  // The last case left the flags at 0, so a bit is set by hand; otherwise the clearing without a
  // target could not be seen.
  p.OrThreatFlags(0x8);
  p.ClassifyTargetThreat();
  EXPECT_EQ(p.GetThreatFlags(), 0u);
}

TEST_F(SoldierPerceptionTest, TheThreatFlagsReachEveryMemberAndOnlyOwnClassificationClearsThem) {
  TestSquads squads;
  squads.Make(0xA1A1u);
  CSoldierPerception& first = Soldier(1, 0.0f, 0xA1A1u).Perception();
  CSoldierPerception& second = Soldier(1, 1.0f, 0xA1A1u).Perception();
  CSoldierPerception& third = Soldier(1, 2.0f, 0xA1A1u).Perception();
  CSoldierPerception& outsider = Soldier(1, 3.0f).Perception();
  Armed target(0x8EE65D66u, 0x2B60B7BDu);
  first.Tracker().SetTarget(&target, 1.0f, true, -1);
  first.ClassifyTargetThreat();
  for (const CSoldierPerception* p : {&first, &second, &third}) {
    EXPECT_EQ(p->GetThreatFlags(), 0xCu) << "every member, the classifier included";
  }
  EXPECT_EQ(outsider.GetThreatFlags(), 0u) << "not of the squad";
  // Sharing works only from a soldier that has a target. second wipes its own 0xC, but that zero
  // must not spread, or one idle member would erase what first reported.
  second.ClassifyTargetThreat();
  EXPECT_EQ(second.GetThreatFlags(), 0u) << "no target of its own: its flags cleared";
  EXPECT_EQ(third.GetThreatFlags(), 0xCu) << "nothing copied without a target";
  // The target is a local and the soldiers live until TearDown, so the tracker lets go of it
  // before it leaves scope.
  first.Tracker().Forget(&target);
}

TEST_F(SoldierPerceptionTest, TheNearestEnemySquadSkipsItsOwnTheInactiveAndFriendsOncePerFrame) {
  TestSquads squads;
  CSquad* own = squads.Make(1);
  squads.Make(2);  // inactive: no member
  squads.Make(3);
  // Squads are considered in the order they are made, so this is the first one that p may choose:
  // 1 is its own, 2 has no member and 3 is on the same team.
  CSquad* enemyA = squads.Make(4);
  CSquad* enemyB = squads.Make(5);
  CSquad* wild = squads.Make(6);
  CSoldierPerception& p = Soldier(1, 0.0f, 1).Perception();
  Soldier(1, 10.0f, 3);
  Soldier(2, 20.0f, 4);
  Soldier(2, 30.0f, 5);
  CSoldierPerception& w = Soldier(3, 40.0f, 6).Perception();
  p.FindNearestEnemySquad();
  // Every order position is the origin until behaviours place squads: the first one wins.
  EXPECT_EQ(own->NearestEnemySquad(), enemyA);
  EXPECT_TRUE(own->NearestEnemySquadKnown());
  // A deliberately different answer: if the next call searched again, it would put enemyA back and
  // the check would fail.
  own->SetNearestEnemySquad(enemyB);
  p.FindNearestEnemySquad();
  EXPECT_EQ(own->NearestEnemySquad(), enemyB) << "known this frame: left as it is";
  SquadManager_ClearNearestEnemyFlags();
  p.FindNearestEnemySquad();
  EXPECT_EQ(own->NearestEnemySquad(), enemyA);
  // The known flag belongs to each squad: own's is set again by now, yet wild still searches. It
  // finds own, the first squad made, since team 3 takes team 1 as an enemy.
  w.FindNearestEnemySquad();
  EXPECT_EQ(wild->NearestEnemySquad(), own) << "team 3: any other active squad";
  // Without a squad there is nothing to keep.
  Soldier(1, 50.0f).Perception().FindNearestEnemySquad();
}

// Both calls must return false for a null gun, and the entry passed in must stay free.
TEST_F(SoldierPerceptionTest, AMountedGunWithoutAnInstanceOffersNothing) {
  CSAEntry action;
  EXPECT_FALSE(MountedGun_FillAction(nullptr, &action));
  EXPECT_FALSE(MountedGun_OfferAction(nullptr));
  EXPECT_TRUE(action.IsFree());
}

}  // namespace
}  // namespace soldier_perception_test
