// A computer-controlled soldier's death on real soldiers of the player tests' hit world: what
// it withdraws (its tracked object from the registry and from every tracker that holds it, its
// senses), what it tells (its own receiver, every subscriber), the kill credit by the last hit's
// kind and source in each kind of game, once per death; the release of a soldier a player
// watches; and the cover rig's facing of the squad's threat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/ai_target_tracker.h"
#include "ai/soldier_ai.h"
#include "ai/tactics.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/event_receiver.h"
#include "object/entity/object_message.h"
#include "player/hit_world.h"
#include "player/player.h"
#include "engine/math/scalar.h"
#include "system/memory_manager.h"

namespace soldier_ai_death_test {
namespace {

// SetUp's look-up answers this key alone with kPlain and gives null for every other, so a test
// that passes another key to InitAI gets no record from here.
constexpr uint32_t kArchetype = 0xD1u;
constexpr float kPi = 3.14159265f;

// The three health entries are equal, so the expected deaths don't depend on the difficulty the
// services report. Kill's 1000 is far above the 50.
const AIArchetype kPlain = [] {
  AIArchetype a;
  a.id = kArchetype;
  a.health[0] = a.health[1] = a.health[2] = 50;
  return a;
}();

// A player of a slot, as the source of a hit.
class SlotPlayer final : public CPlayer {
 public:
  explicit SlotPlayer(int32_t slot) : slot_(slot) {}
  int32_t GetPlayerIndex() const override { return slot_; }

 private:
  int32_t slot_;
};

// Every broadcast of the soldier-gone message, with its words.
class GoneListener final : public CEventReceiver {
 public:
  // The type id is checked before the message is read as an object message, and a null answer is
  // skipped, so only a real object message under that id adds an entry.
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() != CSoldierAI::kSoldierGoneMessage) return;
    const CObjectMessage* m = const_cast<CMessage&>(message).GetObjectMessage();
    if (m != nullptr) gone.push_back(m->GetAssociatedObject());
  }
  std::vector<uintptr_t> gone;
};

// Each test gets a fresh fixture, so the services' recordings and the listener's list start empty.
// Within one test they accumulate, and a test with several rows has to clear what it compares.
class SoldierDeathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    SetPlayerServices(&services_);
    world_.SetUp();
    // A fatal assertion inside world_.SetUp() only returns from that function. This check stops
    // SetUp here instead of going on with a half-built world.
    ASSERT_FALSE(HasFatalFailure());
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    // The maker has to be in place before Soldier() is called, because AI() dereferences the full
    // AI without a null check.
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup([](uint32_t key, uint32_t) { return key == kArchetype ? &kPlain : nullptr; });
    SubscribeEvent(&listener_);
    // The hit reaction that finds a soldier without health dead.
    ASSERT_TRUE(TacticsList_RegisterType());
  }
  void TearDown() override {
    // The listener is a member of the fixture and dies with it, so its subscription ends first.
    // The releases below then no longer reach it.
    UnsubscribeAll(&listener_);
    for (CSoldier* soldier : made_) world_.Release(soldier);
    made_.clear();
    // Soldiers may still wait in the deferred queue after Release. They are flushed while the
    // registry, the tactics lists, the world and the services still exist.
    DeferredRelease::FlushAll();
    AITrackedObjects_Release();
    TacticsList_Clear();
    TacticsList_UnregisterType();
    world_.TearDown();
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    SetPlayerServices(nullptr);
  }

  // Returns null when the world can't make the soldier, so callers assert on it. The soldier
  // enters made_ before its AI is set up, which leaves its release to TearDown whatever happens
  // later in the test.
  CSoldier* Soldier(int32_t team, float x = 0.0f, float y = 0.0f) {
    CSoldier* soldier = world_.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(x, y, 0, 0));
    if (soldier == nullptr) return nullptr;
    made_.push_back(soldier);
    soldier->SetTeam(team);
    soldier->InitAI(0x5Au, kArchetype);
    return soldier;
  }
  static CSoldierAI& AI(CSoldier* soldier) { return *soldier->AI().GetSoldierAI(); }
  // A lethal hit of the kind from the source (the amount is the whole health).
  static void Kill(CSoldier* soldier, uint32_t kind, CGameObject* source) {
    // A bullet hit only takes the health away; the hit reaction in the update that follows finds
    // the soldier dead. Both steps are therefore needed for AI().IsDead() to hold on return.
    CDamageMessage lethal;
    lethal.SetSource(source, soldier, 1000.0f);
    lethal.kind = kind;
    // The message carries team 1 whatever the source is, even when the victim is its own source or
    // there is none. A hit of the victim's own team 2 would not count.
    lethal.team = 1;
    lethal.amount = 1000.0f;
    soldier->GetEventReceiver()->HandleEvent(lethal);
    soldier->UpdateBudgeted(1.0f);
  }

  hitworld::RecordingServices services_;
  hitworld::World world_;
  GoneListener listener_;
  std::vector<CSoldier*> made_;
};

TEST_F(SoldierDeathTest, TheDeadLeaveEveryTrackerStopSensingAndSayTheyAreGoneOnce) {
  CSoldier* victim = Soldier(2);
  CSoldier* watcher = Soldier(1, 5.0f);
  ASSERT_NE(victim, nullptr);
  ASSERT_NE(watcher, nullptr);
  // The pointer is taken before the death so that the same object can be looked for afterwards in
  // the registry, in the watcher's tracker and in the victim itself.
  CAITrackedObject* tracked = victim->GetAITrackable();
  ASSERT_TRUE(AITracked_Contains(tracked));
  AI(watcher).Perception().Tracker().SetTarget(tracked, 1.0f, true, -1);
  ASSERT_EQ(AI(watcher).Perception().Tracker().GetTarget(), tracked);
  // Set to a non-zero value so that the zero expected below shows the death cleared it.
  victim->followFlags = 1;

  Kill(victim, kDamageBulletHit, watcher);
  ASSERT_TRUE(AI(victim).IsDead());
  EXPECT_FALSE(AITracked_Contains(tracked));
  EXPECT_EQ(AI(watcher).Perception().Tracker().GetTarget(), nullptr) << "dropped by its tracker";
  EXPECT_EQ(victim->GetAITrackable(), tracked) << "the object itself lives on";
  EXPECT_EQ(AI(victim).Perception().State(), 1);
  EXPECT_EQ(victim->followFlags, 0);
  EXPECT_EQ(victim->characterState, CSoldierAI::kDeadCharacterState);
  ASSERT_EQ(listener_.gone.size(), 1u);
  // The cast to CGameObject comes before the conversion to an integer, because a base subobject's
  // address may differ from the CSoldier's own and the message carries an object address.
  EXPECT_EQ(listener_.gone[0], reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(victim)));

  // The bit is already set: nothing acts twice.
  AI(victim).OnKilled(true);
  // After the direct OnKilled call above, this tries the other way in, a second lethal hit with
  // its update. Neither may add a broadcast or a cry.
  Kill(victim, kDamageBulletHit, watcher);
  EXPECT_EQ(listener_.gone.size(), 1u);
  const auto cries = std::count(services_.voices.begin(), services_.voices.end(),
                                hitworld::RecordingServices::Voice{1, victim, 0});
  EXPECT_EQ(cries, 1) << "the death notice reached the soldier once";
}

// In these rows a message needs a multiplayer game that is not networked, a source, and a kind
// other than 7, 8 and 9. The credit further needs a player as the source and a kind other than 6.
// The victim itself or another soldier as source gives a message without credit.
TEST_F(SoldierDeathTest, KillCreditByKindSourceAndGame) {
  enum Source { kNone, kSelf, kOtherSoldier, kPlayer };
  struct Row {
    const char* what;
    uint32_t kind;
    Source source;
    bool multiplayer;
    bool networked;
    bool message;      // a kill message is posted
    bool playerScores; // the player's slot is credited
  };
  const Row rows[] = {
      {"a player's bullet in a bot game", kDamageBulletHit, kPlayer, true, false, true, true},
      {"a player's bullet off-line", kDamageBulletHit, kPlayer, false, false, false, false},
      {"a player's bullet in a networked game", kDamageBulletHit, kPlayer, true, true, false, false},
      {"kind 6 from a player: message, no credit", kDamageKind6, kPlayer, true, false, true, false},
      {"kind 7", kDamageKind7, kPlayer, true, false, false, false},
      {"kind 8", kDamageKind8, kPlayer, true, false, false, false},
      {"kind 9", kDamageKind9, kPlayer, true, false, false, false},
      {"its own grenade", kDamageBulletHit, kSelf, true, false, true, false},
      {"another soldier", kDamageBulletHit, kOtherSoldier, true, false, true, false},
      {"no source", kDamageBulletHit, kNone, true, false, false, false},
  };
  SlotPlayer player(3);
  float x = 0.0f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    services_.multiplayer = row.multiplayer;
    services_.networked = row.networked;
    // services_ lives through all the rows, so the records of the row before are dropped first.
    services_.killMessages.clear();
    services_.playerKills.clear();
    CSoldier* victim = Soldier(2, x);
    CSoldier* other = Soldier(1, x + 2.0f);
    x += 5.0f;
    ASSERT_NE(victim, nullptr);
    // The branches have unrelated pointer types, so each is cast to CGameObject* to give the
    // conditional one common type.
    CGameObject* source = row.source == kSelf           ? static_cast<CGameObject*>(victim)
                          : row.source == kOtherSoldier ? static_cast<CGameObject*>(other)
                          : row.source == kPlayer       ? static_cast<CGameObject*>(&player)
                                                        : nullptr;
    Kill(victim, row.kind, source);
    ASSERT_TRUE(AI(victim).IsDead());
    EXPECT_EQ(victim->characterState, CSoldierAI::kDeadCharacterState) << "every death";
    if (row.message) {
      // Fatal, because the next two lines index the first element.
      ASSERT_EQ(services_.killMessages.size(), 1u);
      EXPECT_EQ(services_.killMessages[0].first, victim);
      EXPECT_EQ(services_.killMessages[0].second, source);
    } else {
      EXPECT_TRUE(services_.killMessages.empty());
    }
    EXPECT_EQ(services_.playerKills, row.playerScores ? std::vector<int32_t>{3} : std::vector<int32_t>{});
    // Each row's pair is fully gone before the next is made. Clearing made_ keeps TearDown from
    // releasing them a second time.
    for (CSoldier* made : made_) world_.Release(made);
    made_.clear();
    DeferredRelease::FlushAll();
  }
}

TEST_F(SoldierDeathTest, DestroyOwnerGoesOnceTwoFramesOn) {
  CSoldier* soldier = Soldier(2);
  ASSERT_NE(soldier, nullptr);
  // A weak reference doesn't keep the soldier alive and turns false once it is deleted, so it can
  // be tested after the raw pointer is no longer valid.
  CWeakRef<CGameObject> held(soldier);
  AI(soldier).DestroyOwner();
  AI(soldier).DestroyOwner();
  EXPECT_TRUE(held) << "not now";
  made_.clear();  // the release is the AI's now
  for (int frame = 0; frame < 4 && held; ++frame) DeferredRelease::Tick();
  DeferredRelease::FlushAll();
  EXPECT_FALSE(held);
}

// The squad's threat heading is the soldier's own here (no squad): a rig facing +y (heading 0)
// with the soldier facing it by 40 degrees.
TEST_F(SoldierDeathTest, ACoverRigFacesTheThreatByItsLinksItsTeamBarsAndTheTarget) {
  // The soldier stands 40 degrees off the rig's facing, between the two limits: 40 is within the
  // 65 of a rig linked on both sides and beyond the 35 of one linked on a single side. The flag
  // rows keep both links, so only the team's bit can turn the answer to false.
  struct Row {
    const char* what;
    int32_t team;
    bool bothLinks;
    uint32_t flags;
    bool faces;
  };
  const Row rows[] = {
      {"linked on both sides: 65 degrees", 1, true, 0, true},
      {"linked on one side: 35 degrees", 1, false, 0, false},
      {"team 1 barred by bit 29", 1, true, 1u << 29, false},
      {"team 1 not barred by bit 28", 1, true, 1u << 28, true},
      {"team 2 barred by bit 28", 2, true, 1u << 28, false},
      {"team 3 barred by bit 30", 3, true, 1u << 30, false},
      {"team 3 not barred by bit 29", 3, true, 1u << 29, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CSoldier* soldier = Soldier(row.team, 0.0f);
    ASSERT_NE(soldier, nullptr);
    const float heading = 40.0f * kPi / 180.0f;
    soldier->SetHeading(heading);
    const RQ::Vector3 forward = soldier->WorldMatrix().Row(1);
    // Checks the set-up itself: the matrix row used as forward must give back about 0.698 radians.
    // The absolute value makes the check independent of the sign of the turn.
    ASSERT_NEAR(std::fabs(RQ::WrapAngle(RQ::Heading(forward.x, forward.y))), heading, 1e-3f);
    CRuntimeRig rig, left, right;
    rig.flags = row.flags;
    rig.left = &left;
    rig.right = row.bothLinks ? &right : nullptr;
    CRuntimeRig* holder = &rig;
    EXPECT_EQ(RigFacesTarget(&holder, &AI(soldier)), row.faces);
    // Locals are destroyed in reverse order, so left and right go before rig. The links are
    // cleared first so that rig never holds pointers to dead neighbours.
    rig.left = rig.right = nullptr;
    world_.Release(soldier);
    // TearDown released and cleared nothing yet, but each pass adds one soldier and removes it
    // here, so the last entry is the one just released.
    made_.pop_back();
    DeferredRelease::FlushAll();
  }
}

// The soldier keeps heading 0, so the threat test passes and the target decides. From the origin,
// (0, 10) lies along +y at 0 degrees, and (10, 0) lies at 90, beyond the 65 that two links allow.
TEST_F(SoldierDeathTest, WithATargetTheRigMustFaceItToo) {
  CSoldier* soldier = Soldier(1);
  CSoldier* ahead = Soldier(2, 0.0f, 10.0f);
  CSoldier* aside = Soldier(2, 10.0f, 0.0f);
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(ahead, nullptr);
  ASSERT_NE(aside, nullptr);
  CRuntimeRig rig, left, right;
  rig.left = &left;
  rig.right = &right;
  CRuntimeRig* holder = &rig;
  AI(soldier).Perception().Tracker().SetTarget(ahead->GetAITrackable(), 1.0f, true, -1);
  EXPECT_TRUE(RigFacesTarget(&holder, &AI(soldier))) << "straight ahead of the rig";
  AI(soldier).Perception().Tracker().SetTarget(aside->GetAITrackable(), 1.0f, true, -1);
  EXPECT_FALSE(RigFacesTarget(&holder, &AI(soldier))) << "90 degrees off";
  // Leaves the tracker without a target before TearDown releases the soldiers it pointed at.
  AI(soldier).Perception().Tracker().SetTarget(nullptr, 0.0f, false, -1);
  rig.left = rig.right = nullptr;
}

}  // namespace
}  // namespace soldier_ai_death_test
