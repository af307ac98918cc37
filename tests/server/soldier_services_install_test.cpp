// The computer soldier's services as the server answers them: the side's drop table through
// the level's hook, game switch 8 only where the settings' mask names it, the current camera,
// player 0's weapon and the navigation regions where there are none.

#include "server/match/soldier_services_install.h"

#include <gtest/gtest.h>

#include "engine/name_hash.h"
#include "game_doubles.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier_services.h"

namespace {

class SoldierServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  // The services go in after the base fixture's set-up and come out before its tear-down, so the
  // tests ask the server's table and a later test doesn't find it installed.
  void SetUp() override {
    testdoubles::GameStateTest::SetUp();
    Soldier_InstallServices(&ServerSoldierServices());
  }
  // The drop table hook is installed apart from the services and has to be cleared on its own;
  // left in place, FakeSideDropTable would answer a later test that expects no level.
  void TearDown() override {
    Soldier_InstallServices(nullptr);
    SoldierServices_InstallSideDropTable(nullptr);
    SceneRoot::ResetScene();
    testdoubles::GameStateTest::TearDown();
  }
};

// Written by FakeSideDropTable, so the test can see that the side's hash reached the hook
// unchanged.
uint32_t gAskedSide = 0;
int32_t FakeSideDropTable(uint32_t sideHash, uint32_t* item) {
  gAskedSide = sideHash;
  *item = 0x77u;
  return 3;
}

TEST_F(SoldierServicesInstallTest, TheDropTableIsTheLevelsThroughItsHook) {
  const SoldierServices& services = Soldier_Services();
  ASSERT_NE(services.dropChoice, nullptr);
  // Starts at 5 so that the 0 read afterwards shows the call cleared it, even with no table to
  // ask.
  uint32_t item = 5;
  EXPECT_EQ(services.dropChoice(Crc32String("Axis"), &item), 0) << "no level: nothing";
  EXPECT_EQ(item, 0u);
  EXPECT_FALSE(SoldierServicesOfServerInstalled()) << "the hook is part of the installation";

  SoldierServices_InstallSideDropTable(&FakeSideDropTable);
  EXPECT_TRUE(SoldierServicesOfServerInstalled());
  EXPECT_EQ(services.dropChoice(Crc32String("Allied"), &item), 3);
  EXPECT_EQ(item, 0x77u);
  EXPECT_EQ(gAskedSide, Crc32String("Allied"));
}

TEST_F(SoldierServicesInstallTest, SwitchEightHoldsItsValueOnlyWhereTheMaskNamesIt) {
  const struct {
    bool mask, value, on;
  } rows[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  const SoldierServices& services = Soldier_Services();
  ASSERT_NE(services.gameSwitch8, nullptr);
  // Only mask and value together turn the switch on. The state is reset for each row because the
  // mask bit is only ever set here, so an earlier row's bit would carry over.
  for (const auto& row : rows) {
    testdoubles::ResetGameState();
    if (row.mask) Core().SetDebugOptionMaskBit(8);
    Core().SetDebugOptionValueBit(8, row.value);
    // A neighbouring switch changes nothing.
    Core().SetDebugOptionMaskBit(7);
    Core().SetDebugOptionValueBit(7, true);
    EXPECT_EQ(services.gameSwitch8(), row.on) << row.mask << " " << row.value;
  }
}

TEST_F(SoldierServicesInstallTest, TheCameraPlayerAndRegionsAnswerWhatThereIs) {
  const SoldierServices& services = Soldier_Services();
  // Starts unlike the camera's position, so reading 4 and 6 later proves it was written.
  RQ::Vector3 at(1.0f, 2.0f, 3.0f);
  EXPECT_FALSE(services.cameraPosition(&at)) << "no camera";
  CGameObject camera;
  camera.SetPosition(RQ::Vector3(4.0f, 5.0f, 6.0f));
  ASSERT_TRUE(QueueAddCamera(&camera));
  ASSERT_TRUE(QueueSetCurrentCamera(&camera));
  ASSERT_TRUE(services.cameraPosition(&at));
  EXPECT_FLOAT_EQ(at.x, 4.0f);
  EXPECT_FLOAT_EQ(at.z, 6.0f);

  EXPECT_EQ(services.playerWeaponType(), 0u) << "no player 0";
  // A failed search has to leave the caller's point as it was, hence the 7 read back.
  RQ::Vector3 point(7.0f, 8.0f, 9.0f);
  EXPECT_FALSE(services.nearestRegion(&point)) << "no regions";
  EXPECT_FLOAT_EQ(point.x, 7.0f);
  EXPECT_NE(services.localisedText, nullptr);
  EXPECT_NE(services.playSoundEvent, nullptr);
  EXPECT_EQ(services.weaponMarker, nullptr) << "the markers come with the shape instances";
}

}  // namespace
