// The server's answers to what the hit response asks: the game time, weapon categories, the
// local statistics record, and a networked player's session record through his network part
// (his score counters, and a last counted hit that starts afresh for the next player there).
#include <gtest/gtest.h>

#include <memory>

#include "game_doubles.h"
#include "player/hit_zones.h"
#include "player/player_services.h"
#include "server/base/frame_clock.h"
#include "server/data/weapon_stat_categories.h"
#include "server/match/player_services_install.h"
#include "server/stats/score_counters.h"

namespace {

class HitServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    testdoubles::GameStateTest::SetUp();
    SetPlayerServices(&ServerPlayerServices());
    GetScoreCounterTable().Clear();
  }
  void TearDown() override {
    GetScoreCounterTable().Clear();
    ResetGameTime();
    SetPlayerServices(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(HitServicesInstallTest, TimeCategoriesAndTheLocalRecordAnswerFromTheServer) {
  ASSERT_TRUE(PlayerServicesInstalled());
  PlayerServices& services = GetPlayerServices();
  ResetGameTime();
  AdvanceGameTime(59.94f * 2.0f);
  EXPECT_DOUBLE_EQ(services.GetGameTimeSeconds(), GetGameTimeSeconds());
  EXPECT_NEAR(services.GetGameTimeSeconds(), 2.0, 1e-4);
  for (uint32_t hash : {0u, 0x12345678u, 0x0F12F8F2u, 0x476623EDu}) {
    EXPECT_EQ(services.GetWeaponStatCategory(hash), GetWeaponStatCategory(hash)) << hash;
  }
  const int32_t before = Core().GetPlayerStats().Get(kStatHitsByWeapon, 3);
  services.AddLocalPlayerStat(kStatHitsByWeapon, 3, 1);
  EXPECT_EQ(Core().GetPlayerStats().Get(kStatHitsByWeapon, 3), before + 1);
  EXPECT_FALSE(services.HasLocalHost());
  EXPECT_FALSE(services.OneShotDebug());
  EXPECT_FALSE(services.HeadOnlyDebug());
}

TEST_F(HitServicesInstallTest, ANetworkedPlayersRecordIsHisScoreCountersWithHisOwnClock) {
  PlayerServices& services = GetPlayerServices();
  auto first = std::make_unique<testdoubles::FakePlayer>(4, 1);
  // No counters at his index yet: no record.
  EXPECT_EQ(services.FindNetPlayerScore(first.get()), nullptr);
  ScoreCounters* counters = GetScoreCounterTable().Create(4);
  ASSERT_NE(counters, nullptr);
  NetPlayerScore* record = services.FindNetPlayerScore(first.get());
  ASSERT_NE(record, nullptr);
  record->Record(kNetScoreHit, 2, 0);
  record->Record(kNetScoreDeath, -1, -1);
  EXPECT_EQ(counters->Event(kNetScoreHit), 1);
  EXPECT_EQ(counters->Weapon(ScoreCounters::kHeadHits, 2), 1);
  EXPECT_EQ(counters->Event(kNetScoreDeath), 1);
  EXPECT_FALSE(record->LastCountedHit().Counted());
  record->LastCountedHit().Mark(3.0);
  EXPECT_TRUE(services.FindNetPlayerScore(first.get())->LastCountedHit().Counted());
  // The next player at that index starts with his hits never counted.
  first.reset();
  auto second = std::make_unique<testdoubles::FakePlayer>(4, 2);
  NetPlayerScore* next = services.FindNetPlayerScore(second.get());
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->LastCountedHit().Counted());
  // A player outside the table's indices has none.
  testdoubles::FakePlayer outside(40, 1);
  EXPECT_EQ(services.FindNetPlayerScore(&outside), nullptr);
  EXPECT_EQ(services.FindNetPlayerScore(nullptr), nullptr);
}

}  // namespace
