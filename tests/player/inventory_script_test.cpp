// The item script on a real medical kit over generated banks: used off-line it heals its
// holder by the kit's value up to his maximum and uses a round; in multiplayer, at full health
// with nobody else about, or with an empty reserve it does nothing.
#include "player/inventory_script.h"

#include <gtest/gtest.h>

#include "gun_world.h"
#include "object/data/object_registries.h"
#include "object/entity/message.h"
#include "player/player_tuning.h"

namespace {

namespace IE = InventoryScriptEvent;

class InventoryScriptTest : public gunworld::World {
 protected:
  void SetUp() override {
    World::SetUp();
    ResetPlayerTuning();
    GetPlayerTuning().maxHealthNormal = 100.0f;
  }
  void TearDown() override {
    ResetPlayerTuning();
    World::TearDown();
  }
};

TEST_F(InventoryScriptTest, TheKitHealsOffLineOnlyWhileItHoldsARound) {
  EXPECT_TRUE(InventoryScript_FactoryRegistered());
  EXPECT_NE(Factory_Find(kInventoryScriptClassHash), nullptr);
  struct Row {
    const char* what;
    bool multiplayer;
    float health;
    bool emptyReserve;
    float after;
    bool used;
  };
  const Row rows[] = {
      {"off-line, hurt", false, 50.0f, false, 56.0f, true},
      {"capped at the maximum", false, 97.0f, false, 100.0f, true},
      {"at full health, nobody about", false, 100.0f, false, 100.0f, false},
      {"multiplayer", true, 50.0f, false, 50.0f, false},
      {"empty reserve", false, 50.0f, true, 50.0f, false},
  };
  for (const Row& row : rows) {
    services.multiplayer = row.multiplayer;
    CPlayerWeapon* kit = GunInHand(gunworld::kNoSights);
    ASSERT_NE(kit, nullptr);
    CWeapon* item = kit->Weapon();
    ASSERT_EQ(item->Working().refireDelay, 6) << row.what;
    ASSERT_FLOAT_EQ(player().GetMaxHealth(), 100.0f);
    if (row.emptyReserve) item->SetReserve(0);
    player().m_health = row.health;
    const int16_t clip = item->Clip();
    const int16_t reserve = item->Reserve();
    InventoryScript script(nullptr);
    script.BindWeapon(kit, player().m_arms);
    script.GetReceiver().HandleEvent(CSimpleMessage(IE::kTakeUp));
    ASSERT_STREQ(script.StateName(), "Idle");
    script.GetReceiver().HandleEvent(CSimpleMessage(IE::kUse));
    EXPECT_STREQ(script.StateName(), "UsingItem") << row.what;
    EXPECT_FLOAT_EQ(player().m_health, row.after) << row.what;
    EXPECT_EQ(item->Clip() + item->Reserve() < clip + reserve, row.used) << row.what;
    script.GetReceiver().HandleEvent(CSimpleMessage(IE::kUseReleased));
    EXPECT_STREQ(script.StateName(), "Idle");
  }
}

}  // namespace
