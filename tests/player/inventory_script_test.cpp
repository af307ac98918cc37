// The item script on a real medical kit over generated banks: used off-line it heals its
// holder by the kit's value up to his maximum and uses a round; in multiplayer, at full health
// with nobody else about, or with an empty reserve it does nothing. The soldiers it heals are
// those within its radius in the box ahead of the player's camera, each by a float message.
#include "player/inventory_script.h"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <vector>

#include "gun_world.h"
#include "object/data/object_registries.h"
#include "object/entity/damage_message.h"
#include "object/entity/message.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player_tuning.h"

namespace {

namespace IE = InventoryScriptEvent;

// The AI of a soldier near the kit: the heals it is handed.
class KitHealRecordingAI final : public CSoldierLeastAI {
 public:
  void OnMessage(const CMessage& message) override {
    if (const auto* heal = dynamic_cast<const CFloatMessage*>(&message)) {
      healed.push_back(heal->value);
    }
  }
  std::vector<float> healed;
};
const SoldierAIMaker kKitHealRecordingMaker{
    [](CSoldier*) -> CSoldierAIInterface* { return new KitHealRecordingAI(); },
    [](CSoldierAIInterface* ai) { delete ai; }};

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

// Radius 10, a box 4 wide and 3 high ahead of the camera at (0, 0, 1.6) looking along +y:
// only the soldier inside it is healed, by the kit's value, and the round is used for him
// though the holder is at full health; in multiplayer nobody is.
TEST_F(InventoryScriptTest, TheKitHealsTheSoldiersInItsBoxAheadOfTheCamera) {
  PlayerTuning& tuning = GetPlayerTuning();
  tuning.weaponValueA = 10.0f;
  tuning.weaponValueB = 4.0f;
  tuning.weaponValueC = 3.0f;
  CGameObject camera;
  RQ::Matrix4 view;
  view.Identity();
  view.m[14] = 1.6f;
  camera.SetWorldMatrix(view);
  ASSERT_TRUE(QueueAddCamera(&camera));
  player().m_cameraIndex = SceneRoot::CameraCount() - 1;
  SoldierAI_InstallMaker(&kKitHealRecordingMaker);
  struct Place {
    const char* what;
    RQ::Vector3 at;
    bool healed;
  };
  const Place places[] = {
      {"ahead", RQ::Vector3(0.5f, 5.0f, 2.0f), true},
      {"beside the box", RQ::Vector3(3.0f, 5.0f, 1.6f), false},
      {"above it", RQ::Vector3(0.0f, 5.0f, 3.5f), false},
      {"behind", RQ::Vector3(0.0f, -5.0f, 1.6f), false},
      {"past the radius", RQ::Vector3(0.0f, 10.5f, 1.6f), false},
  };
  // Pooled objects are made in place.
  std::deque<CSoldier> soldiers(std::size(places));
  RQ::Matrix4 identity;
  identity.Identity();
  for (size_t i = 0; i < soldiers.size(); ++i) {
    soldiers[i].SetPosition(places[i].at);
    ASSERT_TRUE(QueueReparent(&soldiers[i], nullptr, 0, false, identity));
  }
  for (bool multiplayer : {false, true}) {
    SCOPED_TRACE(multiplayer ? "multiplayer" : "off-line");
    services.multiplayer = multiplayer;
    CPlayerWeapon* kit = GunInHand(gunworld::kNoSights);
    ASSERT_NE(kit, nullptr);
    CWeapon* item = kit->Weapon();
    player().m_health = 100.0f;
    const int16_t rounds = static_cast<int16_t>(item->Clip() + item->Reserve());
    InventoryScript script(nullptr);
    script.BindWeapon(kit, player().m_arms);
    script.GetReceiver().HandleEvent(CSimpleMessage(IE::kTakeUp));
    script.GetReceiver().HandleEvent(CSimpleMessage(IE::kUse));
    for (size_t i = 0; i < soldiers.size(); ++i) {
      auto& ai = static_cast<KitHealRecordingAI&>(soldiers[i].AI());
      const bool healed = places[i].healed && !multiplayer;
      ASSERT_EQ(ai.healed.size(), healed ? 1u : 0u) << places[i].what;
      if (healed) {
        EXPECT_FLOAT_EQ(ai.healed[0], static_cast<float>(item->Working().refireDelay));
      }
      ai.healed.clear();
    }
    EXPECT_EQ(item->Clip() + item->Reserve() < rounds, !multiplayer);
    EXPECT_FLOAT_EQ(player().m_health, 100.0f);
  }
  for (CSoldier& soldier : soldiers) QueueDetach(&soldier);
  SceneRoot::FlushSceneOps();
  soldiers.clear();
  SoldierAI_InstallMaker(nullptr);
  player().m_cameraIndex = -1;
}

}  // namespace
