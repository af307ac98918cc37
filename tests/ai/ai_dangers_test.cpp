// The AI's danger list: posting (refusals of a full list and of unusable numbers, the rig that
// only a known definition gives), the count-down that deletes what expired in one update and
// keeps the others' order, the clear, and the grenade hold-off timers of each side, raised
// only by a grenade whose source is a computer-controlled soldier.

#include "ai/ai_dangers.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "ai_scene.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"

namespace ai_dangers_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Ticks of one second.
constexpr float kSecond = 59.94f;

class DangerList : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    AIDangers_Reserve();
  }
  void TearDown() override { AIDangers_DeleteAll(); }

  // A posted danger (listed), watched by a weak reference that empties when it is deleted.
  CWeakRef<CAIDanger>& Post(float seconds, uint32_t kind = kDangerDemoCharge, CGameObject* source = nullptr) {
    watched_.push_back(std::make_unique<CWeakRef<CAIDanger>>(
        AIDangers_Post(RQ::Vector3(1.0f, 2.0f, 3.0f), 4.0f, kind, seconds, source, 0)));
    return *watched_.back();
  }

  std::vector<std::unique_ptr<CWeakRef<CAIDanger>>> watched_;
};

TEST_F(DangerList, ThreeExpiringInOneUpdateGoTogetherAndTheOthersKeepTheirOrder) {
  CWeakRef<CAIDanger>& a = Post(0.5f);
  CWeakRef<CAIDanger>& b = Post(0.4f);
  CWeakRef<CAIDanger>& keep1 = Post(5.0f);
  CWeakRef<CAIDanger>& c = Post(0.99f);
  CWeakRef<CAIDanger>& keep2 = Post(3.0f);
  ASSERT_EQ(AIDangerList_Get().Count(), 5);
  ASSERT_TRUE(a && b && c);

  AIDangers_Update(kSecond);
  EXPECT_FALSE(a) << "deleted";
  EXPECT_FALSE(b);
  EXPECT_FALSE(c);
  ASSERT_EQ(AIDangerList_Get().Count(), 2);
  EXPECT_EQ(AIDangerList_Get()[0], keep1.get());
  EXPECT_EQ(AIDangerList_Get()[1], keep2.get());
  // Each survivor was counted down exactly once, also the one that moved up twice.
  EXPECT_NEAR(keep1->remaining, 4.0f, 1e-4f);
  EXPECT_NEAR(keep2->remaining, 2.0f, 1e-4f);
}

TEST_F(DangerList, ClearDeletesEveryDanger) {
  std::vector<CWeakRef<CAIDanger>*> five;
  for (int i = 0; i < 5; ++i) five.push_back(&Post(10.0f + static_cast<float>(i)));
  AIDangers_DeleteAll();
  EXPECT_TRUE(AIDangerList_Get().IsEmpty());
  for (CWeakRef<CAIDanger>* d : five) EXPECT_FALSE(*d);
}

TEST_F(DangerList, AFullListRefusesThe129thAndThePosterFreesIt) {
  for (int i = 0; i < kAIDangerCapacity; ++i) ASSERT_TRUE(Post(10.0f)) << i;
  // LeakSanitizer would report the refused danger had nobody freed it.
  EXPECT_FALSE(Post(10.0f));
  EXPECT_EQ(AIDangerList_Get().Count(), kAIDangerCapacity);

  auto* own = new CAIDanger;
  EXPECT_FALSE(own->Post(RQ::Vector3(), 1.0f, kDangerGrenade, 1.0f, nullptr, 0));
  EXPECT_FALSE(AIDangerList_Get().Contains(own));
  delete own;
}

TEST_F(DangerList, NumbersThatWouldNeverExpireOrCoverNothingPostNothing) {
  struct Case {
    float seconds;
    float radius;
  };
  const Case cases[] = {{kNaN, 4.0f}, {kInf, 4.0f}, {0.0f, 4.0f}, {-1.0f, 4.0f},
                        {5.0f, kNaN}, {5.0f, 0.0f}, {5.0f, -kInf}};
  for (const Case& c : cases) {
    EXPECT_EQ(AIDangers_Post(RQ::Vector3(), c.radius, kDangerGrenade, c.seconds, nullptr, 0), nullptr)
        << c.seconds << " s, radius " << c.radius;
  }
  EXPECT_TRUE(AIDangerList_Get().IsEmpty());
}

TEST_F(DangerList, ARigNameWithoutADefinitionGivesNoRig) {
  ASSERT_TRUE(RuntimeRig_RegisterTypes());
  const uint32_t liveBefore = RuntimeRig_Handler()->LiveRigCount();
  CAIDanger* danger = AIDangers_Post(RQ::Vector3(), 2.0f, kDangerGrenade, 1.0f, nullptr, kGrenadeDangerRig);
  ASSERT_NE(danger, nullptr);
  EXPECT_EQ(danger->rig, nullptr);
  EXPECT_EQ(danger->active, 1);
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), liveBefore);
  AIDangers_DeleteAll();
  RuntimeRig_UnregisterTypes();
}

TEST_F(DangerList, ASourceThatIsNoSoldierRaisesNoHoldOff) {
  CGameObject grenade;
  CWeakRef<CAIDanger>& d = Post(3.0f, kDangerGrenade, &grenade);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->source.get(), &grenade);
  for (uint32_t team : {1u, 2u, 3u}) EXPECT_TRUE(AIDangerList_Get().GrenadeAllowed(team)) << team;
  AIDangers_DeleteAll();
}

// Grenades thrown by computer-controlled soldiers of each side.
class DangerHoldOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    AIDangers_Reserve();
  }
  void TearDown() override {
    AIDangers_DeleteAll();
    scene.TearDown();
  }
  aiscene::Scene scene;
};

TEST_F(DangerHoldOff, AGrenadeFromASoldierHoldsItsSideBackForItsTime) {
  struct Case {
    int32_t side;
    uint32_t timerTeam;
    float ticks;
  };
  const Case cases[] = {{1, 1, 179.82f}, {2, 2, 179.82f}, {3, 3, 59.94f}};
  float x = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    CSoldier* thrower = scene.Soldier(c.side, RQ::Vector3(x, 0.0f, 0.0f));
    x += 3.0f;
    ASSERT_NE(thrower, nullptr);
    ASSERT_NE(AIDangers_Post(RQ::Vector3(), 3.0f, kDangerGrenade, 60.0f, thrower, 0), nullptr);
    EXPECT_FLOAT_EQ(AIDangerList_Get().HoldOff(c.timerTeam), c.ticks);
    EXPECT_FALSE(AIDangerList_Get().GrenadeAllowed(c.timerTeam));
    // A demolition charge of the same soldier raises nothing; a second grenade overwrites.
    AIDangers_Update(c.ticks - 10.0f);
    ASSERT_NE(AIDangers_Post(RQ::Vector3(), 3.0f, kDangerDemoCharge, 60.0f, thrower, 0), nullptr);
    EXPECT_NEAR(AIDangerList_Get().HoldOff(c.timerTeam), 10.0f, 1e-3f);
    ASSERT_NE(AIDangers_Post(RQ::Vector3(), 3.0f, kDangerGrenade, 60.0f, thrower, 0), nullptr);
    EXPECT_FLOAT_EQ(AIDangerList_Get().HoldOff(c.timerTeam), c.ticks) << "overwritten, not added";
    AIDangers_Update(c.ticks);
    EXPECT_TRUE(AIDangerList_Get().GrenadeAllowed(c.timerTeam));
  }
  // Side 1's timer never touched team 2's, and the last update left each at or below 0.
  EXPECT_TRUE(AIDangerList_Get().GrenadeAllowed(2));
}

TEST_F(DangerHoldOff, AFullListStillHoldsTheSideBack) {
  CSoldier* thrower = scene.Soldier(2, RQ::Vector3());
  ASSERT_NE(thrower, nullptr);
  for (int i = 0; i < kAIDangerCapacity; ++i) {
    ASSERT_NE(AIDangers_Post(RQ::Vector3(), 1.0f, kDangerDemoCharge, 60.0f, nullptr, 0), nullptr);
  }
  EXPECT_EQ(AIDangers_Post(RQ::Vector3(), 1.0f, kDangerGrenade, 60.0f, thrower, 0), nullptr);
  EXPECT_FALSE(AIDangers_GrenadeAllowed(2));
  EXPECT_TRUE(AIDangers_GrenadeAllowed(1));
}

}  // namespace
}  // namespace ai_dangers_test
