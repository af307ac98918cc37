// The start-up puts the AI's soldier lists into the soldier spawner's hooks, over the bot
// roster's: what the spawner makes is listed by its side, what it removes is forgotten, and
// the roster's own hooks stay.

#include <gtest/gtest.h>

#include "ai/level_ai.h"
#include "ai/soldier_lists.h"
#include "object/scene/game_object.h"
#include "object/scene/world_update.h"
#include "object/soldier_spawner.h"
#include "player/bot_spawner.h"
#include "server/app/program_entry.h"
#include "server/match/world_update_services.h"
#include "system/memory_manager.h"

namespace ai_spawner_hooks_test {
namespace {

TEST(AISpawnerHooks, TheStartUpListsTheSpawnersSoldiersBySideAndKeepsTheRostersHooks) {
  MemoryManager_Startup();
  SoldierSpawner_InstallHooks(nullptr);
  InstallWorldUpdateServices();
  const SoldierSpawnerHooks roster = SoldierSpawner_Hooks();
  ASSERT_EQ(roster.soldierListAdd, nullptr);
  InstallAISpawnerHooks();
  const SoldierSpawnerHooks& hooks = SoldierSpawner_Hooks();
  EXPECT_EQ(hooks.createSoldier, roster.createSoldier);
  EXPECT_EQ(hooks.releaseSoldier, roster.releaseSoldier);
  EXPECT_EQ(hooks.botSoldierRemoved, roster.botSoldierRemoved);
  EXPECT_EQ(hooks.isNetworked, roster.isNetworked);
  ASSERT_NE(hooks.soldierListAdd, nullptr);
  ASSERT_NE(hooks.soldierListRemove, nullptr);

  AISystem_LevelInit("2_182");
  CGameObject allied;
  CGameObject axis;
  hooks.soldierListAdd(&allied, 1);
  hooks.soldierListAdd(&axis, 2);
  EXPECT_EQ(AlliedSoldierList().Count(), 1);
  EXPECT_EQ(AxisSoldierList().Count(), 1);
  EXPECT_EQ(AxisSoldierList()[0], &axis);
  hooks.soldierListRemove(&axis, 2);
  EXPECT_EQ(AxisSoldierList().Count(), 0);
  AISystem_LevelShutdown();
  EXPECT_EQ(AlliedSoldierList().Count(), 0);

  BotSpawner_InstallServices(nullptr);
  SoldierSpawner_InstallHooks(nullptr);
  SetWorldUpdateServices(nullptr);
}

}  // namespace
}  // namespace ai_spawner_hooks_test
