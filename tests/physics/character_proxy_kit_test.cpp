// The kit's sliding shape proxy on Bullet worlds built here, for both capsules the game uses,
// against answers worked out by hand: resting height, where a wall stops it, the climb of a
// ramp, a fall off a ledge (of a box and of a mesh), a ceiling, which boxes it pushes, and
// walks over meshes of triangles against the same walks over planes.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/physics_kit.h"
#include "support/oracle_vector_file.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::ContactPlane;
using PhysicsKit::Quat;
using PhysicsKit::SlidingShapeProxy;
using PhysicsKit::SlidingShapeProxyInfo;
using PhysicsKit::Vec3;

constexpr float kKitProxyStep = 1.0f / 60.0f;
const Vec3 kKitProxyGravity{0.0f, 0.0f, PhysicsKit::kGravityZ};

// A capsule standing on its base point: the lower cap's centre is `radius` above it.
struct KitProxyCapsule {
  const char* name;
  float bottom;  // centre of the lower cap
  float top;     // centre of the upper cap
  float radius;
  float keepDistance;
};
// The player's proxy and the computer characters' proxy.
const KitProxyCapsule kKitProxyCapsules[] = {
    {"player", 0.3f, 1.5f, 0.3f, 0.1f},
    {"character", 0.45f, 1.35f, 0.45f, 0.01f},
};

class KitProxyTest : public ::testing::TestWithParam<KitProxyCapsule> {
 protected:
  void SetUp() override { PhysicsKit::CreatePhysicsWorld(); }
  void TearDown() override {
    delete proxy_;
    PhysicsKit::ReleasePhysicsWorld();
  }

  SlidingShapeProxy* MakeProxy(const Vec3& at, float maxSlope = 1.5707964f) {
    const KitProxyCapsule& c = GetParam();
    PhysicsKit::Shape* capsule =
        PhysicsKit::MakeCapsule({0, 0, c.bottom}, {0, 0, c.top}, c.radius);
    phantom_ = PhysicsKit::AddShapePhantom(capsule, at, Quat{}, 0);
    PhysicsKit::RemoveReference(capsule);
    SlidingShapeProxyInfo info;
    info.position = at;
    info.shapePhantom = phantom_;
    info.keepDistance = c.keepDistance;
    info.maxSlope = maxSlope;
    proxy_ = SlidingShapeProxy::Create(info);
    return proxy_;
  }

  // One frame: gravity on the requested vertical speed (or none asked for), the horizontal
  // one as given, then the proxy and the world.
  void Frame(float vx, float vy, bool gravity = true) {
    Vec3 v = proxy_->Velocity();
    v.x = vx;
    v.y = vy;
    v.z = gravity ? v.z + PhysicsKit::kGravityZ * kKitProxyStep : 0.0f;
    proxy_->SetVelocity(v);
    proxy_->Integrate(kKitProxyStep, kKitProxyGravity);
    PhysicsKit::StepPhysicsWorld(kKitProxyStep);
  }

  // From a ledge whose edge is at x = 0, 2 m above the floor: a second walking off it along +x,
  // then two of falling.
  void WalkOffTheLedge();

  Collidable* phantom_ = nullptr;
  SlidingShapeProxy* proxy_ = nullptr;
};

TEST_P(KitProxyTest, RestsOnAPlaneAtTheKeepDistanceAndIsSupportedWithTheNormalUp) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  ASSERT_NE(MakeProxy({0, 0, 0.5f}), nullptr);
  for (int i = 0; i < 300; ++i) Frame(0, 0);
  const float keep = GetParam().keepDistance;
  EXPECT_GE(proxy_->Position().z, 0.0f);
  EXPECT_LE(proxy_->Position().z, keep + 0.002f);
  EXPECT_NEAR(proxy_->Position().x, 0.0f, 1e-5f);
  Vec3 normal;
  EXPECT_EQ(proxy_->CheckSupport({0, 0, -1}, &normal), PhysicsKit::kSupported);
  EXPECT_NEAR(normal.z, 1.0f, 1e-4f);
  // Sideways nothing opposes it.
  EXPECT_EQ(proxy_->CheckSupport({1, 0, 0}, &normal), PhysicsKit::kUnsupported);
  // What it stood on was the plane, gathered as a fixed one.
  ASSERT_FALSE(proxy_->Planes().empty());
  EXPECT_EQ(proxy_->Planes()[0].motion, PhysicsKit::ContactMotion::kFixed);
}

TEST_P(KitProxyTest, AWallStopsItShortByRadiusAndKeepDistanceWhileTheSideSpeedStays) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  const float wall = 1.0f + c.radius;  // the wall's face, 1 m ahead of the capsule
  PhysicsKit::AddBox({0.5f, 50, 5}, {wall + 0.5f, 0, 5}, Quat{}, 0.0f);
  ASSERT_NE(MakeProxy({0, 0, c.keepDistance}), nullptr);
  for (int i = 0; i < 120; ++i) Frame(2.0f, 1.0f);
  EXPECT_NEAR(proxy_->Position().x, wall - c.radius - c.keepDistance, 2e-3f);
  EXPECT_NEAR(proxy_->Velocity().x, 0.0f, 1e-3f);
  EXPECT_NEAR(proxy_->Velocity().y, 1.0f, 1e-3f);
  EXPECT_NEAR(proxy_->Position().y, 120 * kKitProxyStep, 0.02f);
}

TEST_P(KitProxyTest, ClimbsAThirtyDegreeRampAlongThePlanesProjectionOfTheVelocity) {
  const KitProxyCapsule& c = GetParam();
  const float s = std::sin(0.5235988f);
  const float k = std::cos(0.5235988f);
  const Vec3 n{-s, 0, k};  // rising towards +x
  PhysicsKit::AddPlane(n, 0.0f);
  // The lower cap touches at the keep distance: n . centre = radius + keep.
  const float centre = (c.radius + c.keepDistance) / k;
  ASSERT_NE(MakeProxy({0, 0, centre - c.bottom}), nullptr);
  const Vec3 start = proxy_->Position();
  for (int i = 0; i < 60; ++i) Frame(1.0f, 0.0f, false);
  // (1, 0, 0) less its part along n.
  const float along = -s;
  const Vec3 expected{1.0f - along * n.x, 0.0f, -along * n.z};
  EXPECT_NEAR(proxy_->Position().x - start.x, expected.x, 0.01f);
  EXPECT_NEAR(proxy_->Position().z - start.z, expected.z, 0.01f);
  EXPECT_NEAR(proxy_->Velocity().x, expected.x, 1e-3f);
  EXPECT_NEAR(proxy_->Velocity().z, expected.z, 1e-3f);
  Vec3 normal;
  EXPECT_EQ(proxy_->CheckSupport({0, 0, -1}, &normal), PhysicsKit::kSupported);
  EXPECT_NEAR(normal.x, n.x, 1e-3f);
  EXPECT_NEAR(normal.z, n.z, 1e-3f);
}

TEST_P(KitProxyTest, ARampSteeperThanTheMaximumSlopeIsAWallThatOnlyDeflectsSupport) {
  const KitProxyCapsule& c = GetParam();
  const float s = std::sin(0.5235988f);
  const float k = std::cos(0.5235988f);
  PhysicsKit::AddPlane({-s, 0, k}, 0.0f);  // 30 degrees, rising towards +x
  const float centre = (c.radius + c.keepDistance) / k;
  struct SlopeCase {
    const char* name;
    float maxSlope;
    PhysicsKit::SupportState support;
    bool climbs;
  };
  const SlopeCase cases[] = {
      {"walkable", 1.5707964f, PhysicsKit::kSupported, true},
      {"too steep", 0.34906585f, PhysicsKit::kSliding, false},  // 20 degrees
  };
  for (const SlopeCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    ASSERT_NE(MakeProxy({0, 0, centre - c.bottom}, sc.maxSlope), nullptr);
    Vec3 normal;
    EXPECT_EQ(proxy_->CheckSupport({0, 0, -1}, &normal), sc.support);
    EXPECT_NEAR(normal.x, -s, 1e-3f);
    const Vec3 start = proxy_->Position();
    for (int i = 0; i < 30; ++i) Frame(1.0f, 0.0f, false);
    if (sc.climbs) {
      EXPECT_GT(proxy_->Position().z - start.z, 0.2f);
    } else {
      EXPECT_NEAR(proxy_->Position().z, start.z, 0.01f);
      EXPECT_NEAR(proxy_->Position().x, start.x, 0.01f);
    }
    delete proxy_;
    proxy_ = nullptr;
    PhysicsKit::RemoveBody(phantom_);
  }
}

TEST_P(KitProxyTest, WalksOffATwoMetreLedgeLosesSupportAndLandsBelow) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  PhysicsKit::AddBox({5, 5, 1}, {-5, 0, 1}, Quat{}, 0.0f);  // top at 2 for x < 0
  ASSERT_NE(MakeProxy({-1, 0, 2 + c.keepDistance}), nullptr);
  WalkOffTheLedge();
}

// The ledge's edge is a real one on a mesh too: its top and its face, triangles of one mesh,
// do not smooth into one surface.
TEST_P(KitProxyTest, WalksOffATwoMetreLedgeOfAMeshLosesSupportAndLandsBelow) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  const std::vector<Vec3> vertices = {{-10, -5, 2}, {0, -5, 2}, {0, 5, 2}, {-10, 5, 2},
                                      {0, -5, 0},   {0, 5, 0}};
  // The top (x < 0 at height 2) and the face down to the floor at x = 0.
  ASSERT_NE(PhysicsKit::AddTriangleMesh(vertices, {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}),
            nullptr);
  ASSERT_NE(MakeProxy({-1, 0, 2 + c.keepDistance}), nullptr);
  WalkOffTheLedge();
}

void KitProxyTest::WalkOffTheLedge() {
  const KitProxyCapsule& c = GetParam();
  bool lostSupport = false;
  for (int i = 0; i < 180; ++i) {
    Frame(i < 60 ? 2.0f : 0.0f, 0.0f);
    Vec3 normal;
    const PhysicsKit::SupportState state = proxy_->CheckSupport({0, 0, -1}, &normal);
    if (proxy_->Position().x > c.radius + 0.05f && proxy_->Position().z > 1.0f) {
      EXPECT_EQ(state, PhysicsKit::kUnsupported) << "step " << i;
      lostSupport = true;
    }
  }
  EXPECT_TRUE(lostSupport);
  EXPECT_GT(proxy_->Position().x, c.radius);
  EXPECT_GE(proxy_->Position().z, 0.0f);
  EXPECT_LE(proxy_->Position().z, c.keepDistance + 0.002f);
  Vec3 normal;
  EXPECT_EQ(proxy_->CheckSupport({0, 0, -1}, &normal), PhysicsKit::kSupported);
}

TEST_P(KitProxyTest, ACeilingStopsARise) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddBox({5, 5, 0.5f}, {0, 0, 3.5f}, Quat{}, 0.0f);  // underside at 3
  ASSERT_NE(MakeProxy({0, 0, 0}), nullptr);
  for (int i = 0; i < 60; ++i) {
    proxy_->SetVelocity({0, 0, 4.0f});
    proxy_->Integrate(kKitProxyStep, kKitProxyGravity);
  }
  const float head = c.top + c.radius;
  EXPECT_NEAR(proxy_->Position().z, 3.0f - head - c.keepDistance, 2e-3f);
  EXPECT_NEAR(proxy_->Velocity().z, 0.0f, 1e-3f);
  Vec3 normal;
  EXPECT_EQ(proxy_->CheckSupport({0, 0, 1}, &normal), PhysicsKit::kSupported);
  EXPECT_NEAR(normal.z, -1.0f, 1e-4f);
}

// Keeps the push only for bodies that carry the pushable marker.
class KitProxyPushableOnly final : public PhysicsKit::SlidingShapeProxyListener {
 public:
  void ObjectInteractionCallback(SlidingShapeProxy*, PhysicsKit::ObjectInteraction& push) override {
    ++calls;
    if (push.body->FindProperty(PhysicsKit::kPropertyPushable) == nullptr) push.impulse = Vec3{};
  }
  int calls = 0;
};

TEST_P(KitProxyTest, PushesABoxMarkedPushableAndNotAPlainOne) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  struct PushCase {
    bool pushable;
  };
  for (const PushCase& pc : {PushCase{true}, PushCase{false}}) {
    SCOPED_TRACE(pc.pushable ? "pushable" : "plain");
    Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {1.5f + c.radius, 0, 0.5f}, Quat{},
                                         20.0f);
    ASSERT_NE(box, nullptr);
    if (pc.pushable) box->SetProperty(PhysicsKit::kPropertyPushable, 1);
    for (int i = 0; i < 60; ++i) PhysicsKit::StepPhysicsWorld(kKitProxyStep);  // settle
    const float startX = box->Position().x;
    ASSERT_NE(MakeProxy({0, 0, c.keepDistance}), nullptr);
    KitProxyPushableOnly listener;
    proxy_->AddListener(&listener);
    for (int i = 0; i < 120; ++i) Frame(1.5f, 0.0f);
    EXPECT_GT(listener.calls, 0);
    if (pc.pushable) {
      EXPECT_GT(box->Position().x - startX, 0.3f);
      EXPECT_GT(proxy_->Position().x, 0.8f);
    } else {
      EXPECT_NEAR(box->Position().x, startX, 0.01f);
      // Stopped at the box's face.
      EXPECT_NEAR(proxy_->Position().x, 1.0f - c.keepDistance, 0.01f);
    }
    delete proxy_;
    proxy_ = nullptr;
    PhysicsKit::RemoveBody(phantom_);
    PhysicsKit::RemoveBody(box);
  }
}

// Records what the kit tells its listeners, and appends planes of its own.
class KitProxyRecorder final : public PhysicsKit::SlidingShapeProxyListener {
 public:
  void ProcessContactPlanes(SlidingShapeProxy*, float, std::vector<ContactPlane>& planes) override {
    gathered = planes.size();
    for (int i = 0; i < append; ++i) planes.push_back(planes.empty() ? ContactPlane{} : planes[0]);
  }
  void ContactAdded(SlidingShapeProxy*, const ContactPlane& plane) override {
    added.push_back(plane.collidable);
  }
  void ContactRemoved(SlidingShapeProxy*, const Collidable* collidable) override {
    removed.push_back(collidable);
  }
  void ObjectInteractionCallback(SlidingShapeProxy*, PhysicsKit::ObjectInteraction& push) override {
    pushes.push_back(push);
  }
  int append = 0;
  size_t gathered = 0;
  std::vector<const Collidable*> added;
  std::vector<const Collidable*> removed;
  std::vector<PhysicsKit::ObjectInteraction> pushes;
};

TEST_P(KitProxyTest, TheWeightBearsOnlyOnADynamicBodyUnderneath) {
  const KitProxyCapsule& c = GetParam();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  Collidable* under = PhysicsKit::AddBox({1, 1, 0.25f}, {0, 0, 0.25f}, Quat{}, 50.0f);
  Collidable* beside = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {c.radius + 0.55f, 0, 1.0f},
                                          Quat{}, 50.0f);
  ASSERT_NE(MakeProxy({0, 0, 0.5f + c.keepDistance}), nullptr);
  KitProxyRecorder recorder;
  proxy_->AddListener(&recorder);
  proxy_->SetVelocity({0, 0, PhysicsKit::kGravityZ * kKitProxyStep});
  proxy_->Integrate(kKitProxyStep, kKitProxyGravity);
  bool sawUnder = false;
  bool sawBeside = false;
  for (const PhysicsKit::ObjectInteraction& push : recorder.pushes) {
    if (push.body == under) {
      sawUnder = true;
      // The character's mass times gravity over the step, plus the stopped fall.
      EXPECT_LT(push.impulse.z, 100.0f * PhysicsKit::kGravityZ * kKitProxyStep * 0.99f);
    }
    if (push.body == beside) {
      sawBeside = true;
      EXPECT_NEAR(push.impulse.z, 0.0f, 1e-3f);
    }
  }
  EXPECT_TRUE(sawUnder);
  EXPECT_TRUE(sawBeside);
}

TEST_P(KitProxyTest, ListenersHearContactsComeAndGoAndTheirPlanesAreBounded) {
  const KitProxyCapsule& c = GetParam();
  Collidable* floor = PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  ASSERT_NE(MakeProxy({0, 0, c.keepDistance}), nullptr);
  KitProxyRecorder recorder;
  recorder.append = 10;
  proxy_->AddListener(&recorder);
  proxy_->Integrate(kKitProxyStep, kKitProxyGravity);
  ASSERT_EQ(recorder.gathered, 1u);
  // The gathered plane and the four user planes' room; the rest is dropped.
  EXPECT_EQ(proxy_->Planes().size(), 1u + 4u);
  ASSERT_EQ(recorder.added.size(), 1u);
  EXPECT_EQ(recorder.added[0], floor);
  EXPECT_TRUE(recorder.removed.empty());
  proxy_->SetPosition({0, 0, 5});
  recorder.append = 0;
  proxy_->Integrate(kKitProxyStep, kKitProxyGravity);
  EXPECT_TRUE(proxy_->Planes().empty());
  ASSERT_EQ(recorder.removed.size(), 1u);
  EXPECT_EQ(recorder.removed[0], floor);
}

INSTANTIATE_TEST_SUITE_P(BothCapsules, KitProxyTest, ::testing::ValuesIn(kKitProxyCapsules),
                         [](const ::testing::TestParamInfo<KitProxyCapsule>& info) {
                           return std::string(info.param.name);
                         });

// The solver alone: one plane projects, two leave the crease, three stop; a penetrating plane
// pushes out at no more than the recovery speed.
TEST(KitProxySolveTest, PlanesCutTheVelocityAsTheyShould) {
  auto plane = [](Vec3 n, float d) {
    ContactPlane p;
    p.normal = n;
    p.distance = d;
    return p;
  };
  struct SolveCase {
    const char* name;
    std::vector<ContactPlane> planes;
    Vec3 wanted;
    Vec3 expected;
  };
  const float h = 0.70710678f;
  const SolveCase cases[] = {
      {"free", {}, {1, 2, 3}, {1, 2, 3}},
      {"floor", {plane({0, 0, 1}, 0)}, {1, 0, -5}, {1, 0, 0}},
      {"floor leaving", {plane({0, 0, 1}, 0)}, {1, 0, 5}, {1, 0, 5}},
      {"floor within reach", {plane({0, 0, 1}, 0.05f)}, {0, 0, -10}, {0, 0, -5}},
      {"crease", {plane({1, 0, 0}, 0), plane({0, 1, 0}, 0)}, {-1, -1, 1}, {0, 0, 1}},
      {"crease of slopes", {plane({h, 0, h}, 0), plane({-h, 0, h}, 0)}, {0, 1, -1}, {0, 1, 0}},
      {"corner", {plane({1, 0, 0}, 0), plane({0, 1, 0}, 0), plane({0, 0, 1}, 0)},
       {-1, -2, -3}, {0, 0, 0}},
      {"deep, capped", {plane({0, 0, 1}, -1.0f)}, {0, 0, 0}, {0, 0, 1.0f}},
      {"shallow", {plane({0, 0, 1}, -0.001f)}, {0, 0, 0}, {0, 0, 0.1f}},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 v = SlidingShapeProxy::Solve(c.planes, c.wanted, 0.01f, 1.0f);
    EXPECT_NEAR(v.x, c.expected.x, 1e-4f);
    EXPECT_NEAR(v.y, c.expected.y, 1e-4f);
    EXPECT_NEAR(v.z, c.expected.z, 1e-4f);
  }
}

// "solve N w.x w.y w.z [n.x n.y n.z d v.x v.y v.z]xN r.x r.y r.z": random plane sets (one to
// four planes, some penetrating, some moving) and the solver's answer over a 60th of a second
// with recovery speed 1, for a quadratic-programming oracle.
TEST(OracleVectors, KitProxySolve) {
  VectorFile out("kit_proxy_solve.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 300; ++i) {
    const int count = 1 + i % 4;
    // Resting planes only in the four-plane sets, so that every set has an answer.
    const bool resting = count == 4;
    std::vector<ContactPlane> planes;
    for (int k = 0; k < count; ++k) {
      ContactPlane p;
      float x = unit(rng), y = unit(rng), z = unit(rng);
      const float length = std::sqrt(x * x + y * y + z * z);
      if (length < 0.1f) {
        --k;
        continue;
      }
      p.normal = Vec3{x / length, y / length, z / length};
      p.distance = resting ? 0.05f * (unit(rng) + 1.0f) : 0.06f * unit(rng);
      if (!resting && i % 3 == 0) p.velocity = Vec3{unit(rng), unit(rng), unit(rng)};
      planes.push_back(p);
    }
    const Vec3 wanted{4 * unit(rng), 4 * unit(rng), 4 * unit(rng)};
    const Vec3 r = SlidingShapeProxy::Solve(planes, wanted, 1.0f / 60.0f, 1.0f);
    out.Word("solve").Int(count).Floats({wanted.x, wanted.y, wanted.z});
    for (const ContactPlane& p : planes) {
      out.Floats({p.normal.x, p.normal.y, p.normal.z, p.distance, p.velocity.x, p.velocity.y,
                  p.velocity.z});
    }
    out.Floats({r.x, r.y, r.z});
    out.End();
  }
}

TEST(KitProxyCreateTest, NeedsAWorldAndAShapePhantomOfOneConvex) {
  SlidingShapeProxyInfo info;
  EXPECT_EQ(SlidingShapeProxy::Create(info), nullptr);
  PhysicsKit::CreatePhysicsWorld();
  EXPECT_EQ(SlidingShapeProxy::Create(info), nullptr);
  info.shapePhantom = PhysicsKit::AddBoxPhantom({-1, -1, -1}, {1, 1, 1}, 0);
  EXPECT_EQ(SlidingShapeProxy::Create(info), nullptr);
  info.shapePhantom = PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 0.0f);
  EXPECT_EQ(SlidingShapeProxy::Create(info), nullptr);
  PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(0.5f);
  info.shapePhantom = PhysicsKit::AddShapePhantom(sphere, {0, 0, 0}, Quat{}, 0);
  PhysicsKit::RemoveReference(sphere);
  SlidingShapeProxy* proxy = SlidingShapeProxy::Create(info);
  ASSERT_NE(proxy, nullptr);
  // Numbers that are not finite change nothing.
  const float nan = std::nanf("");
  proxy->SetVelocity({nan, 0, 0});
  proxy->SetPosition({0, nan, 0});
  proxy->Integrate(kKitProxyStep, {0, 0, nan});
  proxy->Integrate(nan, kKitProxyGravity);
  EXPECT_EQ(proxy->Velocity().x, 0.0f);
  EXPECT_EQ(proxy->Position().y, 0.0f);
  // The world going first leaves a proxy that does nothing.
  PhysicsKit::ReleasePhysicsWorld();
  proxy->SetVelocity({1, 0, 0});
  proxy->Integrate(kKitProxyStep, kKitProxyGravity);
  EXPECT_EQ(proxy->Position().x, 0.0f);
  Vec3 normal{1, 1, 1};
  EXPECT_EQ(proxy->CheckSupport({0, 0, -1}, &normal), PhysicsKit::kUnsupported);
  EXPECT_EQ(normal.z, 0.0f);
  delete proxy;
}


// A mesh of 1 m squares, two triangles each, over x in [-5, 35] and y in [-5, 5]: level for
// x <= 0, rising along +x by the slope beyond.
Collidable* KitProxyMeshOfSquares(float slopeDegrees) {
  const float rise = std::tan(slopeDegrees * 3.14159265f / 180.0f);
  constexpr int kColumns = 40;
  constexpr int kRows = 10;
  std::vector<Vec3> vertices;
  for (int j = 0; j <= kRows; ++j) {
    for (int i = 0; i <= kColumns; ++i) {
      const float x = -5.0f + static_cast<float>(i);
      vertices.push_back({x, -5.0f + static_cast<float>(j), x > 0.0f ? x * rise : 0.0f});
    }
  }
  std::vector<int32_t> indices;
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kColumns; ++i) {
      const int a = j * (kColumns + 1) + i;
      const int b = a + 1;
      const int c = a + kColumns + 1;
      const int d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  }
  return PhysicsKit::AddTriangleMesh(vertices, indices, 0);
}

// Coplanar triangles of a mesh are one surface to the proxy: a walk at 30 frames a second (as
// the game steps its players) over a floor of 1 m squares, and from it up a ramp of them,
// follows the path it takes over planes, frame by frame.
TEST_P(KitProxyTest, AWalkOverAMeshOfSquaresFollowsItsPathOverPlanes) {
  const KitProxyCapsule& c = GetParam();
  constexpr float kStep = 1.0f / 30.0f;
  constexpr float kSpeed = 6.0f;
  struct MeshWalkCase {
    const char* name;
    float slope;  // degrees
  };
  const MeshWalkCase cases[] = {{"floor", 0.0f}, {"floor and ramp", 20.0f}};
  for (const MeshWalkCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    auto walk = [&](bool mesh) {
      delete proxy_;
      proxy_ = nullptr;
      PhysicsKit::ReleasePhysicsWorld();
      PhysicsKit::CreatePhysicsWorld();
      if (mesh) {
        EXPECT_NE(KitProxyMeshOfSquares(mc.slope), nullptr);
      } else {
        PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
        const float a = mc.slope * 3.14159265f / 180.0f;
        if (mc.slope > 0.0f) PhysicsKit::AddPlane({-std::sin(a), 0, std::cos(a)}, 0.0f);
      }
      std::vector<Vec3> places;
      if (MakeProxy({-3.0f, 0.3f, c.keepDistance}) == nullptr) return places;
      // A second to settle, then four of walking along +x.
      for (int i = 0; i < 150; ++i) {
        Vec3 v = proxy_->Velocity();
        v.x = i < 30 ? 0.0f : kSpeed;
        v.y = 0.0f;
        v.z += PhysicsKit::kGravityZ * kStep;
        proxy_->SetVelocity(v);
        proxy_->Integrate(kStep, kKitProxyGravity);
        PhysicsKit::StepPhysicsWorld(kStep);
        places.push_back(proxy_->Position());
      }
      return places;
    };
    const std::vector<Vec3> planes = walk(false);
    const std::vector<Vec3> mesh = walk(true);
    ASSERT_EQ(planes.size(), 150u);
    ASSERT_EQ(mesh.size(), planes.size());
    // (The crease meets the proxy a frame apart by a few millimetres: the triangle's edge
    // there is a real one.)
    for (size_t i = 0; i < mesh.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_NEAR(mesh[i].x, planes[i].x, 5e-3f);
      ASSERT_NEAR(mesh[i].y, planes[i].y, 5e-3f);
      ASSERT_NEAR(mesh[i].z, planes[i].z, 5e-3f);
    }
    if (mc.slope == 0.0f) {
      // The whole way at the keep distance above the floor.
      EXPECT_NEAR(mesh.back().x - mesh[29].x, 4.0f * kSpeed, 0.01f);
      EXPECT_NEAR(mesh.back().z, c.keepDistance, 1e-3f);
    } else {
      EXPECT_GT(mesh.back().z, 5.0f);  // well up the ramp
    }
  }
}

}  // namespace
