// CharacterProxy in a Bullet world: what Create builds, the filter words of the modes and
// kinds, release; the player's listener on the kit proxy (a 60 degree ramp turns into a wall,
// standing on another character); and the ground follower, whose rays are counted.

#include <gtest/gtest.h>

#include <cmath>

#include "object/scene/game_object.h"
#include "physics/character_proxy.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/surface_table.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Vec3;

class ProxySoldier final : public CGameObject {
 public:
  CSoldier* AsSoldier() override { return reinterpret_cast<CSoldier*>(this); }
};

class CharacterProxyWorldTest : public ::testing::Test {
 protected:
  // The game's filter, as the level's world has it: it keeps a ground ray off the proxy's own
  // capsule.
  void SetUp() override {
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
  }
  void TearDown() override {
    SetGroundFollowCameraHook(nullptr);
    SetCameraDistanceFactorHook(nullptr);
    SurfaceTable_Set(nullptr, 0);
    PhysicsKit::ReleasePhysicsWorld();
  }
};

TEST_F(CharacterProxyWorldTest, CreateBuildsTwoPhantomsOwnedByTheCharacterInMode1) {
  CGameObject owner;
  const size_t before = PhysicsKit::BodyCount();
  {
    CharacterProxy proxy;
    ASSERT_TRUE(proxy.Create(&owner, 3));
    EXPECT_EQ(PhysicsKit::BodyCount(), before + 2);
    EXPECT_EQ(proxy.Mode(), 1u);
    EXPECT_EQ(proxy.FilterWord(), 16u);
    EXPECT_EQ(proxy.BoxPhantom()->filterWord, 3u);
    EXPECT_EQ(proxy.Driver(), gNullMovementDriver);
    EXPECT_EQ(proxy.ShapePhantom()->Owner(), &owner);
    EXPECT_EQ(proxy.groundNormal.z, 1.0f);
    EXPECT_EQ(proxy.Listener()->groundMaterial, -1);
    EXPECT_FLOAT_EQ(proxy.Listener()->up.z, 1.0f);
    EXPECT_EQ(proxy.KitProxy()->Info().keepDistance, 0.01f);
    // The capsule spans 0 to 1.8 over the base point, 0.45 around it.
    proxy.SetPosition({2, 3, 4});
    Vec3 min, max;
    proxy.GetAabb(&min, &max);
    EXPECT_NEAR(min.z, 4.0f, 1e-3f);
    EXPECT_NEAR(max.z, 5.8f, 1e-3f);
    EXPECT_NEAR(min.x, 1.55f, 1e-3f);
    EXPECT_NEAR(max.y, 3.45f, 1e-3f);
    const Vec3 centre = proxy.GetCentre();
    EXPECT_NEAR(centre.x, 2.0f, 1e-4f);
    EXPECT_NEAR(centre.z, 4.9f, 1e-3f);
    EXPECT_EQ(proxy.GetPosition().y, 3.0f);
  }
  EXPECT_EQ(PhysicsKit::BodyCount(), before);
}

TEST_F(CharacterProxyWorldTest, ModesGiveTheirFilterWordsAndKindSixNeverCollides) {
  struct ModeCase {
    uint32_t kind;
    uint32_t mode;
    uint32_t word;
    uint32_t modeAfter;
  };
  const ModeCase cases[] = {
      {3, 0, 255, 0}, {3, 2, 19, 2}, {3, 1, 16, 1}, {3, 7, 16, 7},
      {6, 2, 255, 0}, {6, 1, 255, 0}, {6, 0, 255, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode);
    CharacterProxy proxy;
    ASSERT_TRUE(proxy.Create(nullptr, c.kind));
    if (c.kind == 6) {
      EXPECT_EQ(proxy.FilterWord(), 255u);
    }
    // A mode other than 1 after creation; the first set goes from 1 (or kind 6's 0).
    proxy.SetDriver(gNullMovementDriver, c.mode);
    EXPECT_EQ(proxy.FilterWord(), c.word);
    EXPECT_EQ(proxy.Mode(), c.modeAfter);
    proxy.SetCollisionFilterWord(40);
    EXPECT_EQ(proxy.FilterWord(), 40u);
    proxy.RestoreCollisionFilterWord();
    EXPECT_EQ(proxy.FilterWord(), c.kind);
  }
}

TEST_F(CharacterProxyWorldTest, WithoutAWorldNothingIsBuiltAndAGoneWorldIsOnlyForgotten) {
  CharacterProxy proxy;
  ASSERT_TRUE(proxy.Create(nullptr, 1));
  PhysicsKit::ReleasePhysicsWorld();
  EXPECT_FALSE(proxy.Live());
  EXPECT_EQ(proxy.FilterWord(), 0u);
  proxy.SetDriver(gGroundFollowDriver, 2);
  proxy.Drive(1.0f, {0, 0, 0});
  proxy.Release();
  EXPECT_EQ(proxy.KitProxy(), nullptr);
  EXPECT_FALSE(proxy.Create(nullptr, 1));
}

// The player's proxy on the kit, with its listener, stepping as the player does.
struct ProxyPlayer {
  explicit ProxyPlayer(const Vec3& at, CGameObject* owner = nullptr)
      : listener(Vec3{0, 0, PhysicsKit::kGravityZ}, owner) {
    PhysicsKit::Shape* capsule = PhysicsKit::MakeCapsule({0, 0, 1.5f}, {0, 0, 0.3f}, 0.3f);
    phantom = PhysicsKit::AddShapePhantom(capsule, at, Quat{}, 0);
    PhysicsKit::RemoveReference(capsule);
    PhysicsKit::SlidingShapeProxyInfo info;
    info.position = at;
    info.shapePhantom = phantom;
    info.keepDistance = 0.1f;
    info.keepContactTolerance = 0.1f;
    proxy = PhysicsKit::SlidingShapeProxy::Create(info);
    proxy->AddListener(&listener);
  }
  ~ProxyPlayer() {
    delete proxy;
    PhysicsKit::RemoveBody(phantom);
  }
  void Frame(float vx) {
    Vec3 v = proxy->Velocity();
    v.x = vx;
    v.z += PhysicsKit::kGravityZ * kStep;
    proxy->SetVelocity(v);
    proxy->Integrate(kStep, Vec3{0, 0, PhysicsKit::kGravityZ});
  }
  static constexpr float kStep = 1.0f / 60.0f;
  PlayerProxyListener listener;
  Collidable* phantom;
  PhysicsKit::SlidingShapeProxy* proxy;
};

TEST_F(CharacterProxyWorldTest, ASixtyDegreeRampIsAWallToThePlayerOnceTheSlideDelayIsSpent) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  // The ramp rises towards +x from x = 1.
  const float s = 0.8660254f;
  PhysicsKit::AddPlane({-s, 0, 0.5f}, -s);
  // The foot's cap (centre 0.4 up, radius 0.3) is the keep distance off the ramp here.
  const float touch = 1.0f - 0.2f / s;
  struct RampCase {
    const char* name;
    bool player;
  };
  for (const RampCase& rc : {RampCase{"player", true}, RampCase{"character", false}}) {
    SCOPED_TRACE(rc.name);
    ProxyPlayer player({0, 0, 0.1f});
    CharacterProxyListener character(Vec3{0, 0, PhysicsKit::kGravityZ});
    if (!rc.player) {
      player.proxy->RemoveListener(&player.listener);
      player.proxy->AddListener(&character);
    }
    bool delaySpent = false;
    for (int i = 0; i < 180; ++i) {
      player.Frame(2.0f);
      delaySpent = delaySpent || player.listener.slideDelay == 0.0f;
    }
    if (rc.player) {
      EXPECT_TRUE(delaySpent);
      EXPECT_LE(player.proxy->Position().x, touch + 0.02f);
      EXPECT_LE(player.proxy->Position().z, 0.13f);
      EXPECT_NEAR(player.proxy->Velocity().x, 0.0f, 0.05f);
    } else {
      // Without the walls the slope is climbed.
      EXPECT_GT(player.proxy->Position().z, 1.0f);
    }
  }
}

TEST_F(CharacterProxyWorldTest, StandingOnAnotherCharactersProxy) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  ProxySoldier soldier;
  CharacterProxy below;
  ASSERT_TRUE(below.Create(&soldier, 0));
  below.SetPosition({0, 0, 0.01f});
  // Dropped onto the other's head (1.81 up).
  ProxyPlayer player({0, 0, 2.2f});
  for (int i = 0; i < 120; ++i) player.Frame(0.0f);
  EXPECT_NEAR(player.proxy->Position().z, 1.81f + 0.1f, 0.01f);
  EXPECT_EQ(player.listener.standingOnCharacter, 1);
  EXPECT_EQ(player.listener.groundMaterial, 0);
  Vec3 normal;
  EXPECT_EQ(player.proxy->CheckSupport({0, 0, -1}, &normal), PhysicsKit::kSupported);
  EXPECT_GT(normal.z, 0.99f);
  // Beside it on the floor the flag drops.
  player.proxy->SetPosition({3, 0, 0.1f});
  player.Frame(0.0f);
  EXPECT_EQ(player.listener.standingOnCharacter, 0);
}

TEST_F(CharacterProxyWorldTest, ACharacterJustOverHeadIsTurnedIntoAnUpwardPlane) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  ProxySoldier soldier;
  CharacterProxy above;
  ASSERT_TRUE(above.Create(&soldier, 0));
  above.SetPosition({0, 0, 1.95f});  // its foot 5 cm over the head of the player (1.9)
  ProxyPlayer player({0, 0, 0.1f});
  player.Frame(0.0f);
  const PhysicsKit::Collidable* phantom = above.ShapePhantom();
  bool seen = false;
  for (const PhysicsKit::ContactPlane& plane : player.proxy->Planes()) {
    if (plane.collidable != phantom) continue;
    seen = true;
    EXPECT_EQ(plane.motion, PhysicsKit::ContactMotion::kPhantom);
    EXPECT_FLOAT_EQ(plane.normal.z, 1.0f);
    EXPECT_EQ(plane.distance, 0.0f);
  }
  EXPECT_TRUE(seen);
  // The player still stands on the floor.
  EXPECT_EQ(player.listener.standingOnCharacter, 0);
  EXPECT_NEAR(player.proxy->Position().z, 0.1f, 2e-3f);
}

// The ground follower against a floor box whose top is at 1, a ceiling over x > 10 and nothing
// past x > 20.
class GroundFollowTest : public CharacterProxyWorldTest {
 protected:
  void SetUp() override {
    CharacterProxyWorldTest::SetUp();
    records_[2].materialId = 12;
    SurfaceTable_Set(records_, 3);
    map_[0].words[1] = 2u << 16;  // the floor's only part: surface index 2
    floor_ = PhysicsKit::AddBox({10, 10, 0.5f}, {0, 0, 0.5f}, Quat{}, 0.0f);
    floor_->SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(map_), 1);
    PhysicsKit::AddBox({5, 10, 0.5f}, {15, 0, 10.5f}, Quat{}, 0.0f);  // underside at 10
    ASSERT_TRUE(proxy_.Create(nullptr, 1));
    proxy_.SetDriver(gGroundFollowDriver, 1);
  }
  void TearDown() override {
    proxy_.Release();
    CharacterProxyWorldTest::TearDown();
  }
  uint64_t RaysFor(const Vec3& target, float ticks = 1.0f) {
    const uint64_t before = gGroundFollowDriver->RayCount();
    proxy_.Drive(ticks, target);
    return gGroundFollowDriver->RayCount() - before;
  }

  SurfaceTableRecord records_[3] = {};
  PhysicsKit::SurfaceRecord map_[1] = {};
  Collidable* floor_ = nullptr;
  CharacterProxy proxy_;
};

TEST_F(GroundFollowTest, SnapsToTheGroundAndSparesRaysNearTheLastGroundPoint) {
  // Attach made the last ground point unreachable: the first update always casts.
  EXPECT_EQ(proxy_.timeSinceGroundRay, 3.402823466e+38f);
  EXPECT_EQ(RaysFor({1, 2, 1.3f}), 1u);
  EXPECT_NEAR(proxy_.GetPosition().z, 1.0f, 1e-3f);
  EXPECT_NEAR(proxy_.groundNormal.z, 1.0f, 1e-4f);
  EXPECT_EQ(proxy_.groundMaterial, 0);  // the box carries no key: no triangle to map
  EXPECT_EQ(proxy_.timeSinceGroundRay, 0.0f);
  // Out of view (no camera): within 0.2 of the last ground point, no ray; the height stays.
  struct NearCase {
    Vec3 target;
    uint64_t rays;
  };
  const NearCase nearCases[] = {
      {{1.1f, 2.1f, 1.05f}, 0}, {{1.15f, 2.0f, 1.1f}, 0}, {{1.0f, 2.0f, 1.0f}, 0},
  };
  float elapsed = 0.0f;
  for (const NearCase& c : nearCases) {
    EXPECT_EQ(RaysFor(c.target), c.rays);
    EXPECT_FLOAT_EQ(proxy_.GetPosition().x, c.target.x);
    EXPECT_NEAR(proxy_.GetPosition().z, 1.0f, 1e-3f);
    elapsed += CharacterProxy::kSecondsPerTick;
  }
  EXPECT_NEAR(proxy_.timeSinceGroundRay, elapsed, 1e-6f);
  // Past 0.2 it casts again.
  EXPECT_EQ(RaysFor({1.25f, 2.0f, 1.0f}), 1u);
  // Once 0.25 s pass without a ray, it counts as in view: only 0.01 is spared.
  EXPECT_EQ(RaysFor({1.25f, 2.0f, 1.0f}, 14.0f), 0u);
  EXPECT_EQ(RaysFor({1.26f, 2.0f, 1.0f}), 0u);  // 0.234 s had passed: still out of view
  EXPECT_EQ(RaysFor({1.28f, 2.0f, 1.0f}), 1u);
}

TEST_F(GroundFollowTest, UnderACeilingOnlyItStandsOnTheCeilingWithNoGround) {
  EXPECT_EQ(RaysFor({15, 0, -20}), 2u);
  EXPECT_NEAR(proxy_.GetPosition().z, 10.0f, 1e-3f);
  EXPECT_NEAR(proxy_.groundNormal.z, -1.0f, 1e-4f);
  EXPECT_EQ(proxy_.groundMaterial, -1);
  EXPECT_EQ(proxy_.Listener()->groundMaterial, -1);
  // Nothing at all: the target itself.
  EXPECT_EQ(RaysFor({30, 0, -20}), 2u);
  EXPECT_FLOAT_EQ(proxy_.GetPosition().z, -20.0f);
  EXPECT_EQ(proxy_.groundMaterial, -1);
}

TEST_F(GroundFollowTest, AMappedTriangleGivesItsMaterial) {
  PhysicsKit::RemoveBody(floor_);
  // A one-triangle mesh under (0, 0): the ray's key is the triangle.
  Collidable* mesh = PhysicsKit::AddTriangleMesh({{-5, -5, 1}, {5, -5, 1}, {0, 5, 1}}, {0, 1, 2});
  mesh->SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(map_), 1);
  EXPECT_EQ(RaysFor({0, 0, 1.5f}), 1u);
  EXPECT_EQ(proxy_.groundMaterial, 12);
  EXPECT_EQ(proxy_.Listener()->groundMaterial, 12);
}

GroundFollowCamera gProxyCamera;
bool ProxyCameraHook(GroundFollowCamera* camera) {
  *camera = gProxyCamera;
  return true;
}
float gProxyDistanceFactor = 1.0f;
float ProxyDistanceFactor() { return gProxyDistanceFactor; }

TEST_F(GroundFollowTest, ACameraInViewSparesOnlyTheSmallThreshold) {
  SetGroundFollowCameraHook(ProxyCameraHook);
  SetCameraDistanceFactorHook(ProxyDistanceFactor);
  ASSERT_EQ(RaysFor({0, 0, 1}), 1u);
  struct CameraCase {
    const char* name;
    Vec3 position;
    Vec3 forward;
    float factor;
    uint64_t rays;  // for a target 0.05 from the last ground point
  };
  const CameraCase cases[] = {
      {"in view", {0, -10, 2}, {0, 1, 0}, 1.0f, 1},
      {"behind the camera", {0, -10, 2}, {0, -1, 0}, 1.0f, 0},
      {"too far", {0, -25, 2}, {0, 1, 0}, 1.0f, 0},
      {"far but zoomed", {0, -25, 2}, {0, 1, 0}, 0.25f, 1},
  };
  float x = 0.0f;
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.name);
    gProxyCamera = GroundFollowCamera{c.position, c.forward};
    gProxyDistanceFactor = c.factor;
    x += 0.05f;
    EXPECT_EQ(RaysFor({x, 0, 1}), c.rays);
  }
}

}  // namespace
