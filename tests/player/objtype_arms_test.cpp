// The character-side operations of the world-object layer: the action-type hashes, the
// collision layer of every character class, the arms' update (light fade, own animation
// unless a player with an index holds them) and visibility, and the factory's interface.

#include <gtest/gtest.h>

#include <memory>

#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "player/character/csa_types.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

// Counts the animation updates the arms run themselves.
class ObjTypeArmsProbe : public CPlayerArms {
 public:
  // Replaces the base update without calling it, so the arms need no animation data and only the
  // decision to animate is tested.
  void UpdateAnimation(float ticks) override {
    ++animationUpdates;
    lastTicks = ticks;
  }
  int32_t animationUpdates = 0;
  float lastTicks = 0.0f;
};

// A player whose index the test picks; -1 stands for a player without one.
class ObjTypeArmsHolder : public CPlayer {
 public:
  explicit ObjTypeArmsHolder(int32_t index) : index_(index) {}
  int32_t GetPlayerIndex() const override { return index_; }

 private:
  int32_t index_;
};

class ObjTypeArmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    SetPlayerServices(&services_);
  }
  void TearDown() override {
    // The scene is emptied on both sides of a test, so objects linked in one cannot show up in the
    // next.
    SceneRoot::ResetScene();
    SetPlayerServices(nullptr);
  }
  PlayerServices services_;
};

TEST(ObjTypeCsaHash, TypesShareTheirHashesAndOutOfRangeTypesAnswerZero) {
  struct Row {
    int32_t type;
    uint32_t hash;
  };
  // Types 1 and 9 share a hash. With the loop below, each type from 1 to 15 is checked once, and
  // 0, 16, -1 and 1000 are the values outside that answer 0.
  const Row rows[] = {{0, 0u},           {1, 0x390e53fau},  {2, 0x85e24eb9u}, {3, 0x16654d3au},
                      {7, 0xca01d58bu},  {9, 0x390e53fau},  {10, 0x3e4467b9u}, {15, 0x363787e4u},
                      {16, 0u},          {-1, 0u},          {1000, 0u}};
  for (const Row& row : rows) EXPECT_EQ(CsaTypeHash(row.type), row.hash) << row.type;
  for (int32_t type : {4, 5, 6, 8, 11, 12, 13, 14}) {
    EXPECT_EQ(CsaTypeHash(type), CsaTypeHash(2)) << type;
  }
}

TEST(ObjTypeCollisionLayer, EveryCharacterClassKeepsTheLayerItIsGiven) {
  CCharacter character;
  CPlayerWeapon weapon;
  CPlayerArms arms;
  CGameObject* objects[] = {&character, &weapon, &arms};
  for (CGameObject* object : objects) {
    // The layers run in this order on the same object, so 0 and kCharacterNoLayer must each
    // replace an earlier value and be read back as given.
    for (uint8_t layer : {uint8_t{8}, uint8_t{0}, kCharacterNoLayer}) {
      object->SetCollisionLayer(layer);
      EXPECT_EQ(object->GetCollisionLayer(), layer);
    }
  }
}

TEST_F(ObjTypeArmsTest, ArmsRunTheirOwnAnimationUnlessAPlayerWithAnIndexHoldsThem) {
  struct Row {
    const char* name;
    bool underPlayer;
    int32_t index;
    int32_t updates;
  };
  // Index 0 is a real player, so the arms must leave the animation to that holder; a test for
  // non-zero would wrongly treat it like -1.
  const Row rows[] = {{"no parent", false, 0, 1},
                      {"held by a player with index 2", true, 2, 0},
                      {"held by a player with index 0", true, 0, 0},
                      {"held by a player without an index", true, -1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjTypeArmsHolder player(row.index);
    ObjTypeArmsProbe arms;
    // The arms are declared after the player and so are destroyed first; the link is still undone
    // by hand before either goes.
    if (row.underPlayer) arms.LinkAsFirstChild(&player);
    arms.Update(1.5f);
    EXPECT_EQ(arms.animationUpdates, row.updates);
    if (row.updates > 0) {
      // The ticks reach the animation unscaled.
      EXPECT_FLOAT_EQ(arms.lastTicks, 1.5f);
    }
    if (row.underPlayer) arms.UnlinkFromParent();
  }
  // Under a plain object (not a player) the arms animate themselves too.
  CGameObject holder;
  ObjTypeArmsProbe arms;
  arms.LinkAsFirstChild(&holder);
  arms.Update(1.0f);
  EXPECT_EQ(arms.animationUpdates, 1);
  arms.UnlinkFromParent();
}

TEST_F(ObjTypeArmsTest, ThePostPhysicsPassShowsTheArmsUnlessTheyAreHidden) {
  {
    // Without a render node the pass does nothing.
    ObjTypeArmsProbe bare;
    // The render node pools do not exist yet, which is why these arms have no node.
    ASSERT_EQ(bare.GetRenderNode(), nullptr);
    bare.SetHidden(true);
    bare.PostPhysicsUpdate(1.0f);
  }
  // The pools must exist before the arms are constructed, or there would be no node to watch.
  RenderNodePools_Create();
  {  // the arms go before their node's pool
    ObjTypeArmsProbe arms;
    RenderNode* node = arms.GetRenderNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ConstructorByte(), 1);
    struct Row {
      bool hidden;
      uint8_t visible;
    };
    // The node starts visible, so the first row has to change it. The repeated row checks that
    // hiding twice stays hidden, and the rest switch both ways.
    const Row rows[] = {{true, 0}, {true, 0}, {false, 1}, {true, 0}, {false, 1}};
    for (const Row& row : rows) {
      arms.SetHidden(row.hidden);
      arms.PostPhysicsUpdate(1.0f);
      EXPECT_EQ(node->ConstructorByte(), row.visible) << row.hidden;
    }
  }
  RenderNodePools_Destroy();
}

TEST(ObjTypeFactoryBase, TheFactoryIsMadeAndDeletedThroughItsInterface) {
  // Deleting through the base pointer relies on the interface having a virtual destructor.
  std::unique_ptr<CCharacterFactoryBase> factory(new CCharacterFactory());
  CharacterPoolSettings settings;
  settings.networked = true;
  factory->SetUpPools(settings);
  EXPECT_EQ(factory->Create(1, kCharacterKindAvatarBody, nullptr), nullptr);  // no record
  EXPECT_EQ(factory->Create(1, 5, nullptr), nullptr);
  EXPECT_EQ(factory->SetBodyRecord(nullptr, 1), 0u);
  // A null object is accepted here, and the reset and release after it run on pools from which
  // nothing was created.
  factory->Destroy(nullptr);
  factory->ResetPools();
  factory->ReleasePools();
}

}  // namespace
