// The server's answers about the level's squads: the level logic's behaviour change by squad
// name, and the player services' squad of the level's own player (found, with members, its
// follow switch), which a squad that went no longer answers for.

#include <gtest/gtest.h>

#include "ai/squad_behaviours.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "engine/name_hash.h"
#include "object/scene/scene_root.h"
#include "logic/level_node_services.h"
#include "player/player.h"
#include "player/player_services.h"
#include "server/match/level_node_install.h"
#include "server/match/player_services_install.h"
#include "system/memory_manager.h"

namespace {

class ServerSquadAnswersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MemoryManager_Startup(); }
  void SetUp() override {
    ASSERT_TRUE(SquadManager_Create());
    ASSERT_TRUE(SquadPool_Create());
    ObjectiveLists_Ensure();
    alpha_ = SquadManager_Get()->CreateSquad(Crc32String("Alpha"), nullptr);
    ASSERT_NE(alpha_, nullptr);
  }
  void TearDown() override {
    SquadManager_Delete();
    SquadPool_Destroy();
    ObjectiveLists_Empty();
  }
  CSquad* alpha_ = nullptr;
};

TEST_F(ServerSquadAnswersTest, TheLevelLogicChangesTheBehaviourOfTheSquadOfThatName) {
  LevelNodeServices& nodes = ServerLevelNodeServices();
  EXPECT_TRUE(nodes.SetSquadBehaviour(Crc32String("Alpha"), 2));
  EXPECT_NE(dynamic_cast<CGatherSquadBehaviour*>(alpha_->Behaviour()), nullptr);
  EXPECT_FALSE(nodes.SetSquadBehaviour(Crc32String("Bravo"), 1));
  EXPECT_EQ(alpha_->Behaviour()->Kind(), 2);
}

class LevelPlayer final : public CPlayer {};

TEST_F(ServerSquadAnswersTest, ThePlayersSquadIsTheManagersWhileItIsHeld) {
  PlayerServices& services = ServerPlayerServices();
  LevelPlayer player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  EXPECT_EQ(services.FindSquad(Crc32String("Alpha")), alpha_);
  EXPECT_EQ(services.FindSquad(Crc32String("Bravo")), nullptr);

  EXPECT_FALSE(services.SquadHasMembers()) << "no squad";
  player.Squad().squad = alpha_;
  EXPECT_FALSE(services.SquadHasMembers()) << "no members";
  SquadMember* record = alpha_->AddMember(nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(services.SquadHasMembers());
  const RQ::Vector3 order = services.SquadOrderPosition();
  EXPECT_EQ(order.x * order.x + order.y * order.y + order.z * order.z, 0.0f);
  services.SquadIssueFollowOrder();
  services.SquadCallOut(RQ::Vector3(1.0f, 2.0f, 3.0f));
  services.SetSquadFollow(&player, false);
  EXPECT_EQ(player.Squad().follow, 0);
  services.SetSquadFollow(&player, true);
  EXPECT_EQ(player.Squad().follow, 1);

  // The squad goes with its level: the player's record forgets it, and a pointer kept from
  // before answers nothing.
  SquadManager_Get()->ForgetSquads();
  SquadPool_Reset();
  EXPECT_EQ(player.Squad().Squad(), nullptr);
  player.Squad().squad = alpha_;
  EXPECT_FALSE(services.SquadHasMembers());
  services.SquadSetLeader(alpha_, &player);
  services.SquadIssueOrder(alpha_, 8, RQ::Vector3(0.0f, 0.0f, 0.0f));
  services.SquadStopFollowing(alpha_);
  EXPECT_FALSE(services.SquadHasMember(alpha_, record));
  player.Squad().squad = nullptr;
  record->LeaveSquad();
  QueueRemovePlayer(&player);
}

}  // namespace
