/*
 * Checks that the installed server services follow the core game and settings as they change, and
 * that removing them restores the default answer.
 */
#include "server/match/weapon_services_install.h"

#include <gtest/gtest.h>

#include "game_doubles.h"
#include "weapons/weapon_services.h"

namespace {

class WeaponServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  // The installed pointer is shared by the whole program, so it is cleared before the game state
  // goes down.
  void TearDown() override {
    SetWeaponServices(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(WeaponServicesInstallTest, TheGameKindFollowsTheCoreGameUntilRemoved) {
  EXPECT_FALSE(CurrentWeaponServices().IsNetworked());
  SetWeaponServices(&ServerWeaponServices());
  Core().SetMultiplayer(true);
  Settings().networked = 1;
  EXPECT_TRUE(CurrentWeaponServices().IsMultiplayer());
  EXPECT_TRUE(CurrentWeaponServices().IsNetworked());
  Settings().networked = 0;
  Core().SetMultiplayer(false);
  EXPECT_FALSE(CurrentWeaponServices().IsMultiplayer());
  EXPECT_FALSE(CurrentWeaponServices().IsNetworked());
  // Set again so that the false below does not merely repeat the setting.
  Settings().networked = 1;
  SetWeaponServices(nullptr);
  EXPECT_FALSE(CurrentWeaponServices().IsNetworked());
}

}  // namespace
