// The player's bullet volume in a Bullet world with the game's collision filter: a real bullet
// flies through the sphere, is reported and goes on to strike a body behind it in the same
// flight; projectiles that are not bullets, hits after Release and hits after the owner has
// gone are ignored; the debug switch reports every hit; the sphere follows its owner, a
// networked player with its flag set at his world position.

#include "player/player_bullet_volume.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/game/net_player.h"
#include "object/base/deferred_release.h"
#include "object/collision/contact_list.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/projectiles.h"

namespace {

constexpr uint32_t kVolumeBulletTypeId = 0x701;
constexpr uint8_t kVolumeRayLayer = 5;

struct VolumeCall {
  CGameObject* owner;
  CGameObject* source;
};
std::vector<VolumeCall> gVolumeCalls;

void VolumeRecord(CGameObject* owner, CGameObject* source) {
  gVolumeCalls.push_back({owner, source});
}

// A body behind the sphere that records what struck it.
class VolumeTarget : public CGameObject {
 public:
  void OnHitBy(CGameObject* source, ContactList&) override { sources.push_back(source); }
  std::vector<CGameObject*> sources;
};

// A projectile that is not a bullet (a grenade's kind of source).
class VolumeGrenade : public CProjectile {
 public:
  void PassThrough(ContactList&) override { ++passed; }
  int32_t passed = 0;
};

class VolumePlayer : public CPlayer {
 public:
  using CPlayer::m_bulletVolume;
};

class VolumeServices : public PlayerServices {
 public:
  bool BulletVolumeDebug() const override { return debug; }
  bool debug = false;
};

class VolumeBulletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gVolumeCalls.clear();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    SetPlayerServices(&services_);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocBulletTypes(1);
    manager.BeginBulletType(kVolumeBulletTypeId);
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    owner_.SetPosition(RQ::Vector3(0.0f, 10.0f, 0.0f));
  }
  void TearDown() override {
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    PhysicsKit::ReleasePhysicsWorld();
    SetPlayerServices(nullptr);
  }

  // A bullet from the origin along +y at 2 m per tick on ray layer 5, which meets the sphere.
  static CProjectileBullet* VolumeShoot() {
    CProjectile* p = ProjectileManager::Instance().Fire(
        kVolumeBulletTypeId, 3, true, RQ::Vector3(0, 0, 0), RQ::Vector3(0, 1, 0), 2.0f, kVolumeRayLayer, 0.0f,
        nullptr, kProjectileNewNetworkId);
    return p != nullptr ? p->AsProjectileBullet() : nullptr;
  }
  // A wall across the +y axis at y owned by the target.
  static PhysicsKit::Collidable* VolumeWall(float y, CGameObject* owner) {
    PhysicsKit::Collidable* body =
        PhysicsKit::AddBox({2, 0.5f, 2}, {0, y, 0}, PhysicsKit::Quat{}, 0.0f);
    body->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
    return body;
  }

  VolumeServices services_;
  CGameObject owner_;
};

TEST_F(VolumeBulletTest, ABulletIsReportedByTheSphereAndStrikesTheBodyBehindInOneFlight) {
  ASSERT_TRUE(CGameCollisionFilter::RayHits(kVolumeRayLayer, CPlayerBulletVolume::kPlayerLayer));
  CPlayerBulletVolume volume;
  volume.SetUp(&owner_, CPlayerBulletVolume::kPlayerLayer, CPlayerBulletVolume::kPlayerRadius,
               0.5f, &VolumeRecord);
  ASSERT_NE(volume.Phantom(), nullptr);
  EXPECT_EQ(volume.GetCollisionLayer(), CPlayerBulletVolume::kPlayerLayer);
  volume.Update(1.0f);
  RQ::Vector3 at;
  volume.GetPosition(at);
  EXPECT_FLOAT_EQ(at.y, 10.0f);
  VolumeTarget body;
  PhysicsKit::Collidable* wall = VolumeWall(30.0f, &body);
  CProjectileBullet* bullet = VolumeShoot();
  ASSERT_NE(bullet, nullptr);
  bullet->PostPhysicsUpdate(1.0f);
  ASSERT_EQ(gVolumeCalls.size(), 1u);
  EXPECT_EQ(gVolumeCalls[0].owner, &owner_);
  EXPECT_EQ(gVolumeCalls[0].source, bullet);
  ASSERT_EQ(body.sources.size(), 1u);
  EXPECT_EQ(body.sources[0], bullet);
  PhysicsKit::RemoveBody(wall);
}

TEST_F(VolumeBulletTest, OnlyBulletsOfALiveOwnerAreReportedUnlessTheDebugSwitchIsOn) {
  struct Row {
    const char* name;
    bool bullet;
    bool released;
    bool ownerGone;
    bool debug;
    size_t calls;
  };
  const Row rows[] = {
      {"a bullet", true, false, false, false, 1},
      {"a grenade", false, false, false, false, 0},
      {"a grenade with the debug switch", false, false, false, true, 1},
      {"a bullet after Release", true, true, false, false, 0},
      {"a bullet after Release with the debug switch", true, true, false, true, 0},
      {"a bullet once the owner is gone", true, false, true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gVolumeCalls.clear();
    services_.debug = row.debug;
    auto owner = std::make_unique<CGameObject>();
    CPlayerBulletVolume volume;
    volume.SetUp(owner.get(), CPlayerBulletVolume::kPlayerLayer, 3.0f, 0.5f, &VolumeRecord);
    if (row.released) {
      volume.Release();
      EXPECT_EQ(volume.Phantom(), nullptr);
    }
    if (row.ownerGone) owner.reset();
    VolumeGrenade grenade;
    CGameObject* source = &grenade;
    CProjectileBullet* bullet = nullptr;
    if (row.bullet) {
      bullet = VolumeShoot();
      ASSERT_NE(bullet, nullptr);
      source = bullet;
    }
    ContactList hit;
    volume.OnHitBy(source, hit);
    EXPECT_EQ(gVolumeCalls.size(), row.calls);
    EXPECT_EQ(grenade.passed, 0);  // a grenade is never passed on
  }
  services_.debug = false;
}

TEST_F(VolumeBulletTest, ANullCallbackIsAllowedAndTheVolumeFollowsItsOwnerOrTheOrigin) {
  CPlayerBulletVolume volume;
  volume.SetUp(&owner_, CPlayerBulletVolume::kPlayerLayer, 3.0f, 0.5f, nullptr);
  CProjectileBullet* bullet = VolumeShoot();
  ASSERT_NE(bullet, nullptr);
  ContactList hit;
  volume.OnHitBy(bullet, hit);
  owner_.SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
  volume.Update(1.0f);
  PhysicsKit::Vec3 low, high;
  ASSERT_TRUE(PhysicsKit::GetAabb(volume.Phantom(), &low, &high));
  EXPECT_NEAR((low.x + high.x) * 0.5f, 1.0f, 1e-4f);
  EXPECT_NEAR((low.y + high.y) * 0.5f, 2.0f, 1e-4f);
  EXPECT_NEAR((low.z + high.z) * 0.5f, 3.0f, 1e-4f);
  volume.Release();
  volume.Update(1.0f);
  RQ::Vector3 at;
  volume.GetPosition(at);
  EXPECT_FLOAT_EQ(at.x, 0.0f);
  EXPECT_FLOAT_EQ(at.z, 0.0f);
  // Without a world the set-up makes no phantom, and the destructor copes.
  PhysicsKit::ReleasePhysicsWorld();
  CPlayerBulletVolume late;
  late.SetUp(&owner_, CPlayerBulletVolume::kPlayerLayer, 3.0f, 0.5f, nullptr);
  EXPECT_EQ(late.Phantom(), nullptr);
  PhysicsKit::CreatePhysicsWorld();
}

// A player whose GetPosition is not its world position (a metre above its feet, as the middle
// of a proxy's box is).
template <typename Base>
class VolumeRaisedPlayer : public Base {
 public:
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = this->WorldMatrix().Row(3) + RQ::Vector3(0.0f, 0.0f, 1.0f);
    return out;
  }
};

// A networked player with the position flag is followed at his world position; without the
// flag, and any other player even with it, at his GetPosition.
TEST_F(VolumeBulletTest, ANetworkedPlayerWithThePositionFlagIsFollowedAtHisWorldPosition) {
  struct FollowCase {
    const char* name;
    bool networked;
    uint8_t flag;
    float z;
  };
  const FollowCase cases[] = {{"networked, flag set", true, 1, 3.0f},
                              {"networked, flag clear", true, 0, 4.0f},
                              {"local, flag set", false, 1, 4.0f}};
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CPlayer> player;
    if (c.networked) {
      player = std::make_unique<VolumeRaisedPlayer<NetPlayer>>();
    } else {
      player = std::make_unique<VolumeRaisedPlayer<CPlayer>>();
    }
    player->m_volumeAtWorldPosition = c.flag;
    player->SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
    CPlayerBulletVolume volume;
    volume.SetUp(player.get(), CPlayerBulletVolume::kPlayerLayer, 3.0f, 0.5f, nullptr);
    volume.Update(1.0f);
    RQ::Vector3 at;
    volume.GetPosition(at);
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.z, c.z);
    PhysicsKit::Vec3 low, high;
    ASSERT_TRUE(PhysicsKit::GetAabb(volume.Phantom(), &low, &high));
    EXPECT_NEAR((low.z + high.z) * 0.5f, c.z, 1e-4f);
  }
}

TEST_F(VolumeBulletTest, APlayerCarriesAVolumeOfItsOwnAndReleasesItWithItself) {
  auto player = std::make_unique<VolumePlayer>();
  const CPlayerBulletVolume& volume = player->m_bulletVolume;
  EXPECT_EQ(volume.Owner(), static_cast<CGameObject*>(player.get()));
  EXPECT_EQ(volume.GetCollisionLayer(), CPlayerBulletVolume::kPlayerLayer);
  ASSERT_NE(volume.Phantom(), nullptr);
  PhysicsKit::Vec3 low, high;
  ASSERT_TRUE(PhysicsKit::GetAabb(volume.Phantom(), &low, &high));
  EXPECT_NEAR(high.x - low.x, 2.0f * CPlayerBulletVolume::kPlayerRadius, 0.1f);
  PhysicsKit::AllHitsRayCollector before;
  PhysicsKit::CastRay({0, -10, 0}, {0, 10, 0}, kVolumeRayLayer, before);
  EXPECT_EQ(before.Count(), 1u);
  // It stands under the scene root, whose update moves it after the player.
  EXPECT_EQ(volume.Parent(), SceneRoot::RootPointer());
  player.reset();
  // Gone with the player: the root holds nothing of it.
  EXPECT_EQ(SceneRoot::RootPointer()->FirstChild(), nullptr);
  // The phantom has left the world: a ray through where it stood meets nothing.
  PhysicsKit::AllHitsRayCollector after;
  PhysicsKit::CastRay({0, -10, 0}, {0, 10, 0}, kVolumeRayLayer, after);
  EXPECT_EQ(after.Count(), 0u);
}

}  // namespace
