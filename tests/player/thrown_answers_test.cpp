// What the player layer answers thrown bullets and explosions about the level's player and
// soldiers, on real objects: a grenade thrown by the player leaves 0.29 m from his camera
// toward his weapon object, turned as that object is (from the world's origin without one,
// from the object itself without a camera); a bounce plays its sound at the bullet through the
// player services; a soldier's height for the blast's probes is his head joint's, the
// generator's soldier standing 1.7 m to the head (tools/datagen/anim.py).

#include <gtest/gtest.h>

#include <vector>

#include "gun_world.h"
#include "hit_world.h"
#include "object/collision/contact_list.h"
#include "object/scene/scene_root.h"
#include "player/explosion_hooks.h"
#include "weapons/explosion.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"

namespace {

constexpr uint32_t kThrownAnswersType = 0x7a1;
// The generator's soldier: pelvis 1.0, lumbar 0.15, thoracic 0.2, neck 0.25, head 0.1.
constexpr float kGeneratedSoldierHead = 1.7f;

class SoundRecordingServices : public gunworld::Services {
 public:
  void PlaySoundAliasAt(CGameObject* object, uint32_t aliasHash) override {
    sounds.push_back({object, aliasHash});
  }
  struct Sound {
    CGameObject* object;
    uint32_t alias;
  };
  std::vector<Sound> sounds;
};

class ThrownAnswersTest : public gunworld::World {
 protected:
  void SetUp() override {
    World::SetUp();
    SetPlayerServices(&sounding);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocThrownTypes(1);
    ThrownBulletType* type = manager.BeginThrownType(kThrownAnswersType);
    ASSERT_NE(type, nullptr);
    type->minThrowSpeed = 0.0f;
    type->maxThrowSpeed = 10.0f;
    SetThrownBulletServices(&PlayerThrownBulletServices());
  }
  void TearDown() override {
    SetThrownBulletServices(nullptr);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.ResetPools();
    World::TearDown();
    manager.DestroyPools();
    manager.ReleaseTypes();
  }
  CThrownBullet* Throw() {
    CProjectile* p = ProjectileManager::Instance().Fire(
        kThrownAnswersType, kWeaponClassGrenade, false, RQ::Vector3(5, 5, 5),
        RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f, &player(), kProjectileNewNetworkId);
    return p != nullptr ? p->AsThrownBullet() : nullptr;
  }
  SoundRecordingServices sounding;
  CGameObject camera;
};

TEST_F(ThrownAnswersTest, APlayersGrenadeLeavesBesideHisCameraTowardHisWeapon) {
  camera.SetWorldMatrix(hitworld::Placement(0.0f, 0.0f, 1.6f, 0.0f));
  ASSERT_TRUE(QueueAddCamera(&camera));
  const int32_t cameraIndex = SceneRoot::CameraCount() - 1;
  CPlayerWeapon* grenade = GunInHand(gunworld::kGrenade, 4);
  ASSERT_NE(grenade, nullptr);
  // The weapon object a quarter turned, 0.5 m from the camera along (0.6, 0.8, 0).
  const RQ::Matrix4 held = hitworld::Placement(0.3f, 0.4f, 1.6f, 1.5707964f);
  struct Row {
    const char* what;
    bool weapon;
    bool camera;
    RQ::Vector3 start;
    bool turned;
  };
  const Row rows[] = {
      {"weapon and camera", true, true, RQ::Vector3(0.174f, 0.232f, 1.6f), true},
      {"no camera", true, false, RQ::Vector3(0.3f, 0.4f, 1.6f), true},
      {"no weapon object", false, true, RQ::Vector3(0.0f, 0.0f, 0.0f), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    grenade->SetWorldMatrix(held);
    player().m_currentWeapon = row.weapon ? grenade : nullptr;
    player().m_cameraIndex = row.camera ? cameraIndex : -1;
    CThrownBullet* t = Throw();
    ASSERT_NE(t, nullptr);
    RQ::Vector3 at;
    t->GetPosition(at);
    EXPECT_NEAR(at.x, row.start.x, 1e-5f);
    EXPECT_NEAR(at.y, row.start.y, 1e-5f);
    EXPECT_NEAR(at.z, row.start.z, 1e-5f);
    // The frame's axes are the weapon object's: its forward axis is -x after the turn.
    EXPECT_NEAR(t->WorldMatrix().Row(1).x, row.turned ? -1.0f : 0.0f, 1e-5f);
    t->Destroy(0);
  }
  player().m_currentWeapon = grenade;
}

TEST_F(ThrownAnswersTest, ABounceFastEnoughPlaysItsSoundAtTheBullet) {
  CGameObject ground;
  for (float speed : {-0.015f, -0.016f}) {
    sounding.sounds.clear();
    CThrownBullet* t = Throw();
    ASSERT_NE(t, nullptr);
    t->SetVelocity(RQ::Vector3(0.0f, 0.0f, speed));
    ContactList contact;
    contact.firstObject = &ground;
    contact.secondObject = static_cast<CGameObject*>(t);
    contact.AddContact(RQ::Vector3(0, 0, 1), RQ::Vector3(0, 0, 0), 0.0f);
    t->OnContact(contact);
    contact.Clear();
    if (speed > -0.016f) {
      EXPECT_TRUE(sounding.sounds.empty()) << speed;
    } else {
      ASSERT_EQ(sounding.sounds.size(), 1u);
      EXPECT_EQ(sounding.sounds[0].object, static_cast<CGameObject*>(t));
      EXPECT_EQ(sounding.sounds[0].alias, kThrownBounceSound);
    }
    t->Destroy(0);
  }
}

class SoldierHeightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.SetUp();
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override { world.TearDown(); }
  hitworld::World world;
};

TEST_F(SoldierHeightTest, ASoldiersProbeHeightIsHisHeadJointsWhereverHeStands) {
  ExplosionServices& answers = PlayerExplosionServices();
  for (float z : {0.0f, 2.5f, -1.0f}) {
    CSoldier* soldier =
        world.MakeSoldier(hitworld::kBareRecord, hitworld::Placement(3.0f, 1.0f, z, 0.7f));
    ASSERT_NE(soldier, nullptr);
    EXPECT_NEAR(answers.HeadHeightOf(soldier), kGeneratedSoldierHead, 1e-4f) << z;
    world.Release(soldier);
  }
  // Anything else keeps the standing height.
  CGameObject other;
  EXPECT_FLOAT_EQ(answers.HeadHeightOf(&other), 1.6f);
  EXPECT_FLOAT_EQ(answers.HeadHeightOf(nullptr), 1.6f);
}

}  // namespace
