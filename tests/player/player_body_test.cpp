// The player's arms and avatar body: the arms type of a uniform, new arms (hidden or not, the
// earlier ones gone, none for a type without a record), one body at a time for the slot's
// uniform, the body forwards only in multiplayer, and a released body leaving the player its
// weapon.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fp_world.h"
#include "hit_world.h"
#include "object/base/deferred_release.h"
#include "object/collision/collision_shapes.h"
#include "object/scene/scene_root.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/weapon.h"

namespace {

TEST(PlayerArmsTypes, EveryUniformOfTheTableHasItsArmsAndOthersNone) {
  struct Row {
    uint32_t uniform;
    uint32_t arms;
  };
  const Row rows[] = {{0x50b61ab4u, 0xa994d8adu}, {0x0a0cbde2u, 0x352cdbbbu},
                      {0xf55eacacu, 0xad475e31u}, {0x7f9e8386u, 0x3266f220u},
                      {0xc5663cb6u, 0x0ace21e6u}, {0x00000000u, 0u},
                      {0x50b61ab5u, 0u},          {0xffffffffu, 0u}};
  CPlayer player;
  for (const Row& row : rows) {
    EXPECT_EQ(player.ArmsTypeForUniform(row.uniform), row.arms) << std::hex << row.uniform;
  }
}

// The slot's uniform and whether the game is multiplayer.
class BodyServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return true; }
  uint32_t GetSlotUniform(int32_t slot) const override {
    lastSlot = slot;
    return uniform;
  }
  uint32_t uniform = hitworld::kBareRecord;
  mutable int32_t lastSlot = -1;
};

// A weapon with a box of its own, so that a hand can hold it.
class HeldWeapon : public CWeapon {
 public:
  HeldWeapon() : CWeapon(Info()) { box_.SetHalfExtents(RQ::Vector3(0.1f, 0.3f, 0.1f)); }
  static WeaponCreateInfo Info() {
    WeaponCreateInfo info;
    info.typeId = 0x600;
    return info;
  }
  CollisionShape* GetCollisionShape() override { return &box_; }

 private:
  CollisionOBB box_;
};

// The body operations the player's own updates call, reachable for the test.
class BodyPlayer : public hitworld::TestShooter {
 public:
  using CPlayer::CreateAvatarBody;
  using CPlayer::UpdateAvatarBody;
};

class PlayerBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(hitworld::StreamDescription()); }
  void Start(const char* description) {
    world_.SetUp(description);
    SetPlayerServices(&services_);
    player_ = std::make_unique<BodyPlayer>();
    player_->m_playerIndex = 4;
    player_->m_isMultiplayer = 1;
  }
  void TearDown() override {
    player_.reset();
    DeferredRelease::FlushAll();
    SetPlayerServices(nullptr);
    world_.TearDown();
  }
  static int32_t BodiesInUse() { return CCharacterFactory::Instance()->AvatarBodyPool().Used(); }

  hitworld::World world_;
  BodyServices services_;
  std::unique_ptr<BodyPlayer> player_;
};

TEST_F(PlayerBodyTest, APlayerHoldsOneBodyForItsSlotsUniform) {
  const int32_t before = BodiesInUse();
  player_->CreateAvatarBody();
  EXPECT_EQ(services_.lastSlot, 4);
  ASSERT_NE(player_->GetAvatarBody(), nullptr);
  CAvatarBody* first = player_->GetAvatarBody();
  EXPECT_EQ(first->GetOwner(), player_.get());
  EXPECT_EQ(first->SkinIndex(), 4) << "the player's index is the skin";
  EXPECT_FALSE(first->IsInactive()) << "made ready for a life";
  EXPECT_EQ(player_->GetBodyRecordId(), hitworld::kBareRecord);
  EXPECT_EQ(BodiesInUse(), before + 1);
  // Again: the earlier body goes first.
  player_->CreateAvatarBody();
  EXPECT_EQ(BodiesInUse(), before + 1);
  ASSERT_NE(player_->GetAvatarBody(), nullptr);
  player_->ReleaseAvatarBody();
  EXPECT_EQ(player_->GetAvatarBody(), nullptr);
  EXPECT_EQ(player_->m_hasBody, 0);
  EXPECT_EQ(BodiesInUse(), before);
  player_->ReleaseAvatarBody();
  EXPECT_EQ(BodiesInUse(), before);
  // A uniform without a record: no body.
  services_.uniform = 0x12345678u;
  player_->CreateAvatarBody();
  EXPECT_EQ(player_->GetAvatarBody(), nullptr);
  EXPECT_EQ(player_->m_hasBody, 0);
  EXPECT_EQ(BodiesInUse(), before);
}

TEST_F(PlayerBodyTest, TheForwardsReachTheBodyOnlyInMultiplayer) {
  player_->CreateAvatarBody();
  CAvatarBody* body = player_->GetAvatarBody();
  ASSERT_NE(body, nullptr);
  for (const bool multiplayer : {false, true}) {
    SCOPED_TRACE(multiplayer ? "multiplayer" : "off-line");
    player_->m_isMultiplayer = multiplayer ? 1 : 0;
    body->ResetForSpawn();
    player_->SetBodyStance(1);
    EXPECT_EQ(body->TargetStance(), multiplayer ? 1 : 2);
    player_->SetBodySights(true);
    EXPECT_EQ(body->PoseFlag(), multiplayer);
    player_->SetBodyLean(0.25f, 0.5f);
    EXPECT_EQ(body->Peek(), multiplayer ? 0.25f : 0.0f);
    EXPECT_EQ(body->HalfLean(), multiplayer ? 0.25f : 0.0f);
    player_->SetBodyJumping(true);
    EXPECT_EQ(body->IsJumping(), multiplayer);
    player_->SetBodyJumping(false);
    player_->SetBodyActionCode(2);
    EXPECT_EQ(body->PreviousAction(), multiplayer ? 2 : 0);
    CDamageMessage damage;
    damage.amount = -12.0f;
    player_->SetBodyDamage(&damage);
    EXPECT_EQ(body->DamageRecord().amount, multiplayer ? -12.0f : 0.0f);
    player_->SetBodyDamage(nullptr);
    HeldWeapon weapon;
    player_->SetBodyWeapon(&weapon);
    EXPECT_EQ(body->HeldWeapon(), multiplayer ? &weapon : nullptr);
    player_->SetBodyWeapon(nullptr);
    body->SetPoseFlag(false);
  }
  // A model that hangs nowhere (no such model here) leaves the back empty.
  player_->m_isMultiplayer = 0;
  player_->StowOnBody(7777);
  EXPECT_EQ(body->GetAttachedObject("JO_lumbar1"), nullptr);
  body->DestroyLumbarAttachment();
  EXPECT_EQ(body->GetAttachedObject("JO_lumbar1"), nullptr);
}

TEST_F(PlayerBodyTest, AReleasedBodyLeavesThePlayerItsWeapon) {
  player_->CreateAvatarBody();
  CAvatarBody* body = player_->GetAvatarBody();
  ASSERT_NE(body, nullptr);
  HeldWeapon weapon;
  player_->SetBodyWeapon(&weapon);
  ASSERT_EQ(body->GetAttachedObject("JO_object_R"), &weapon) << "in the right hand";
  SceneRoot::FlushSceneOps();
  player_->ReleaseAvatarBody();
  DeferredRelease::FlushAll();
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(player_->GetAvatarBody(), nullptr);
  // Still the player's: alive (the sanitizers see a use after free) and hung nowhere.
  EXPECT_NE(weapon.Parent(), static_cast<CGameObject*>(body));
  EXPECT_EQ(weapon.TypeId(), 0x600u);
}

TEST_F(PlayerBodyTest, TheBodyTakesThePlayersPlaceAndAimsWhereItLooks) {
  player_->CreateAvatarBody();
  CAvatarBody* body = player_->GetAvatarBody();
  ASSERT_NE(body, nullptr);
  player_->SetWorldMatrix(hitworld::Placement(3.0f, 4.0f, 0.5f, 0.0f));
  player_->m_pitch = 0.0f;
  player_->UpdateAvatarBody();
  EXPECT_NEAR(body->BodyPosition().x, 3.0f, 1e-5f);
  EXPECT_NEAR(body->BodyPosition().y, 4.0f, 1e-5f);
  // Level: ten ahead along +y.
  EXPECT_NEAR(body->AimPoint().x, 3.0f, 1e-4f);
  EXPECT_NEAR(body->AimPoint().y, 104.0f, 1e-3f) << "the aim is carried out to 100";
  EXPECT_NEAR(body->AimPoint().z, 0.5f, 1e-4f);
  // A pitch turns the aim up or down, never past the standing slope.
  player_->m_pitch = 0.3f;
  player_->UpdateAvatarBody();
  const float slope = (body->AimPoint().z - 0.5f) / (body->AimPoint().y - 4.0f);
  EXPECT_NEAR(std::fabs(slope), std::tan(0.3f), 1e-3f);
}

// The local player (index 0 of the scene) holds nothing of a released body, and stops watching
// an owner whose body has faded out.
TEST_F(PlayerBodyTest, TheLocalPlayerForgetsAReleasedBodyAndAFadedOwner) {
  BodyPlayer local;
  QueueAddPlayer(&local);
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(GetPlayerByIndex(0), &local);
  player_->CreateAvatarBody();
  CAvatarBody* body = player_->GetAvatarBody();
  ASSERT_NE(body, nullptr);
  local.m_lockTarget = body;
  local.m_viewObject = body;
  local.m_viewSoldier = body;
  player_->ReleaseAvatarBody();
  EXPECT_EQ(local.m_lockTarget.get(), nullptr);
  EXPECT_EQ(local.m_viewObject.get(), nullptr);
  EXPECT_EQ(local.m_viewSoldier, nullptr) << "no pointer to the body outlives it";

  // A body never readied for a life is faded out; once its fade has run, its owner is no one
  // to watch.
  CAvatarBody* fading = world_.MakeBody(hitworld::kBareRecord, hitworld::Placement(0, 0, 0, 0));
  ASSERT_NE(fading, nullptr);
  fading->SetOwner(player_.get(), 4);
  ASSERT_TRUE(fading->IsFadedOut());
  fading->GetFader().StartFadeOut(1.0f, 0.5f);
  local.m_spectateTarget = player_.get();
  fading->UpdateAnimation(1.0f);
  EXPECT_EQ(local.m_spectateTarget.get(), player_.get()) << "still fading";
  for (int tick = 0; tick < 2000 && !fading->GetFader().IsFinished(); ++tick) {
    fading->UpdateInactive(1.0f);
  }
  ASSERT_TRUE(fading->GetFader().IsFinished());
  fading->UpdateAnimation(1.0f);
  EXPECT_EQ(local.m_spectateTarget.get(), nullptr);
  world_.Release(fading);
  QueueRemovePlayer(&local);
  SceneRoot::FlushSceneOps();
}

// The sample stream with the three models a body action hangs on the back.
std::string CarryDescription() {
  std::string text = hitworld::StreamDescription();
  const std::string helmet = R"({"model": 501,)";
  const size_t at = text.find(helmet);
  std::string carried;
  for (const uint32_t model : {0xda9b5d5fu, 0x644c7e5du, 0x2a05b3e8u}) {
    carried += R"({"model": )" + std::to_string(static_cast<int32_t>(model)) +
               R"(, "kind": "Carried", "meshes": ["carried_mesh"]},)";
  }
  text.insert(at, carried);
  return text;
}

class PlayerBodyLifeTest : public PlayerBodyTest {
 protected:
  void SetUp() override {
    description_ = CarryDescription();
    Start(description_.c_str());
    player_->CreateAvatarBody();
  }
  CAvatarBody* Body() const { return player_->GetAvatarBody(); }
  std::string description_;
};

TEST_F(PlayerBodyLifeTest, SpawnLoadoutAndPauseReachTheBody) {
  ASSERT_NE(Body(), nullptr);
  // The class value of a new life is the body's appearance.
  player_->ResetForSpawn(7, false, false);
  EXPECT_EQ(player_->m_classIndex, 7);
  EXPECT_EQ(Body()->Appearance(), 7);
  // The round's loadout takes the weapon out of the body's hand and readies it for a life.
  HeldWeapon weapon;
  player_->SetBodyWeapon(&weapon);
  ASSERT_EQ(Body()->HeldWeapon(), &weapon);
  player_->m_classIndex = -1;
  player_->ResetLoadout();
  EXPECT_EQ(Body()->HeldWeapon(), nullptr);
  EXPECT_EQ(Body()->GetAttachedObject("JO_object_R"), nullptr);
  EXPECT_FALSE(Body()->IsInactive());
  // A pause hides the skin, its end shows it again; off-line nothing changes.
  for (const bool multiplayer : {true, false}) {
    SCOPED_TRACE(multiplayer ? "multiplayer" : "off-line");
    player_->m_isMultiplayer = multiplayer ? 1 : 0;
    ASSERT_TRUE(Body()->SkinShown());
    player_->SetPaused(true, 0);
    EXPECT_EQ(Body()->SkinShown(), !multiplayer);
    player_->SetPaused(false, 0);
    EXPECT_TRUE(Body()->SkinShown());
  }
}

TEST_F(PlayerBodyLifeTest, AClassRebuildGivesANewBodyOfClassZero) {
  ASSERT_NE(Body(), nullptr);
  Body()->SetAppearance(9);
  HeldWeapon weapon;
  player_->SetBodyWeapon(&weapon);
  const int32_t before = BodiesInUse();
  player_->RebuildForClass(3);
  DeferredRelease::FlushAll();
  ASSERT_NE(Body(), nullptr);
  EXPECT_EQ(BodiesInUse(), before) << "the old body went";
  EXPECT_EQ(Body()->Appearance(), 0);
  EXPECT_EQ(Body()->SkinIndex(), 4);
  EXPECT_EQ(Body()->HeldWeapon(), nullptr);
  EXPECT_NE(weapon.Parent(), static_cast<CGameObject*>(Body()));
  // Off-line a rebuild acquires no body.
  player_->ReleaseAvatarBody();
  player_->m_isMultiplayer = 0;
  player_->RebuildForClass(3);
  EXPECT_EQ(Body(), nullptr);
}

TEST_F(PlayerBodyLifeTest, ABodyActionCarriesItsKindsModelOnTheBack) {
  ASSERT_NE(Body(), nullptr);
  struct Row {
    uint32_t kind;
    bool carried;
  };
  const Row rows[] = {{6, true}, {8, true}, {9, true}, {7, false}, {0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    player_->SetBodyActionKind(row.kind);
    player_->SetBodyAction(true);
    EXPECT_EQ(player_->IsBodyActionOn(), true);
    EXPECT_EQ(Body()->GetAttachedObject("JO_lumbar1") != nullptr, row.carried);
    player_->SetBodyAction(false);
    EXPECT_EQ(Body()->GetAttachedObject("JO_lumbar1"), nullptr) << "taken off again";
  }
}

// New arms: hidden while the player hides new arms and they are not attached; the earlier
// arms go; a type without a record makes none.
class PlayerArmsCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    world.SetUp();
    CreateFactory();
    CharacterPoolSettings pools;
    pools.playerWeaponPoolSize = 8;
    CCharacterFactory::Instance()->SetUpPools(pools);
  }
  void TearDown() override {
    world.player().m_arms = nullptr;
    DeferredRelease::FlushAll();
    CCharacterFactory::Instance()->ReleasePools();
    DestroyFactory();
    world.TearDown();
  }
  static int32_t ArmsInUse() { return CCharacterFactory::Instance()->PlayerWeaponPool().Used(); }
  fpworld::World world;
};

TEST_F(PlayerArmsCreation, NewArmsReplaceTheOldAndHideAsThePlayerAsks) {
  fpworld::Player& player = world.player();
  CPlayerWeapon* weapon = world.MakeWeapon(fpworld::kGun);
  ASSERT_NE(weapon, nullptr);
  player.m_currentWeapon = weapon;
  player.m_hideNewArms = 1;
  const int32_t before = ArmsInUse();
  player.CreateArms(fpworld::kArms, false);
  ASSERT_NE(player.m_arms, nullptr);
  EXPECT_TRUE(player.m_arms->IsHidden());
  EXPECT_TRUE(weapon->IsHeldHidden());
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(player.m_arms->Parent(), &player);
  EXPECT_EQ(ArmsInUse(), before + 1);

  weapon->SetHeldHidden(false);
  player.CreateArms(fpworld::kArms, true);
  ASSERT_NE(player.m_arms, nullptr);
  EXPECT_FALSE(player.m_arms->IsHidden()) << "attached arms are never hidden";
  EXPECT_FALSE(weapon->IsHeldHidden());
  DeferredRelease::FlushAll();
  EXPECT_EQ(ArmsInUse(), before + 1) << "the earlier arms went";

  player.CreateArms(0u, false);
  EXPECT_EQ(player.m_arms, nullptr);
  DeferredRelease::FlushAll();
  EXPECT_EQ(ArmsInUse(), before);
  player.m_currentWeapon = nullptr;
  world.Release(weapon);
}

}  // namespace
