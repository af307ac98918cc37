/*
 * Checks that the installed spawn hooks follow the networked setting at the time of the call,
 * without being installed again, and that removing them makes the answer "not networked" although
 * the setting is still 1.
 */
#include "server/match/spawned_object_net_install.h"

#include <gtest/gtest.h>

#include "game_doubles.h"
#include "object/spawning/spawned_objects.h"

namespace {

class SpawnedObjectNetInstallTest : public testdoubles::GameStateTest {
 protected:
  void TearDown() override {
    SpawnedObjects_InstallNetHooks(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(SpawnedObjectNetInstallTest, ANetworkedServerIsTheSessionsServerUntilRemoved) {
  SpawnedObjects_InstallNetHooks(&ServerSpawnNetHooks());
  Settings().networked = 0;
  EXPECT_FALSE(SpawnedObjects_IsNetworked());
  Settings().networked = 1;
  EXPECT_TRUE(SpawnedObjects_IsNetworked());
  EXPECT_TRUE(SpawnedObjects_IsServer());
  SpawnedObjects_InstallNetHooks(nullptr);
  EXPECT_FALSE(SpawnedObjects_IsNetworked());
}

}  // namespace
