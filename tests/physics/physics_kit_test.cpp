// The kit against Bullet itself: bodies fall by the integrator's rule, rays report every hit
// nearest first with its key and world normal, the filter hook decides what a ray meets, and a
// phantom marked to be found from inside is hit at the start of a ray within it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::AllHitsRayCollector;
using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Vec3;

class PhysicsKitTest : public ::testing::Test {
 protected:
  void SetUp() override { PhysicsKit::CreatePhysicsWorld(); }
  void TearDown() override {
    PhysicsKit::SetRayFilter(nullptr);
    PhysicsKit::SetStepObserver(nullptr);
    PhysicsKit::ReleasePhysicsWorld();
  }
};

std::vector<float>& Steps() {
  static std::vector<float> steps;
  return steps;
}
void RecordStep(float seconds) { Steps().push_back(seconds); }

// Semi-implicit Euler, as a rigid body without damping integrates under gravity.
float FallenHeight(float z, int steps, float h) {
  float v = 0.0f;
  for (int i = 0; i < steps; ++i) {
    v += PhysicsKit::kGravityZ * h;
    z += v * h;
  }
  return z;
}

TEST_F(PhysicsKitTest, AStepIsOneInternalStepOfExactlyItsLengthAndABoxFallsByIt) {
  Steps().clear();
  PhysicsKit::SetStepObserver(RecordStep);
  struct Case {
    int steps;
    float h;
  };
  // One step at 30 frames a second, three at the clamp, two at 2.4 ticks.
  for (const Case& c : {Case{1, 0.033366702f}, Case{3, 0.033366702f}, Case{2, 0.020020021f}}) {
    Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 100}, Quat{}, 1.0f);
    ASSERT_NE(box, nullptr);
    Steps().clear();
    for (int i = 0; i < c.steps; ++i) PhysicsKit::StepPhysicsWorld(c.h);
    ASSERT_EQ(Steps().size(), static_cast<size_t>(c.steps));
    for (float s : Steps()) EXPECT_EQ(s, c.h);
    EXPECT_NEAR(box->Position().z, FallenHeight(100.0f, c.steps, c.h), 1e-4f);
    EXPECT_FLOAT_EQ(box->Position().x, 0.0f);
    PhysicsKit::RemoveBody(box);
  }
  PhysicsKit::StepPhysicsWorld(0.0f);
  PhysicsKit::StepPhysicsWorld(-1.0f);
  EXPECT_EQ(Steps().size(), 2u);  // of the last case only
}

TEST_F(PhysicsKitTest, ABoxComesToRestOnThePlane) {
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 2}, Quat{}, 1.0f);
  for (int i = 0; i < 300; ++i) PhysicsKit::StepPhysicsWorld(0.033366702f);
  EXPECT_NEAR(box->Position().z, 0.5f, 0.05f);
}

TEST_F(PhysicsKitTest, RaysReportEveryBoxNearestFirstWhateverTheOrderOfAdding) {
  // Unit boxes centred at x = 30, 10, 20 on a ray from 0 to 40 along +x.
  Collidable* far = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {30, 0, 0}, Quat{}, 0.0f);
  Collidable* near = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {10, 0, 0}, Quat{}, 0.0f);
  Collidable* mid = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {20, 0, 0}, Quat{}, 0.0f);
  PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {20, 5, 0}, Quat{}, 0.0f);  // beside the ray
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 0}, {40, 0, 0}, 0, hits);
  ASSERT_EQ(hits.Count(), 3u);
  const Collidable* expected[] = {near, mid, far};
  const float fractions[] = {9.5f / 40, 19.5f / 40, 29.5f / 40};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i].collidable, expected[i]) << i;
    EXPECT_NEAR(hits[i].fraction, fractions[i], 1e-4f) << i;
    EXPECT_NEAR(hits[i].normal.x, -1.0f, 1e-4f) << i;
    EXPECT_EQ(hits[i].shapeKey, PhysicsKit::kNoShapeKey) << i;
  }
  EXPECT_FALSE(hits.Allocated());

  // The way back meets them the other way round.
  PhysicsKit::CastRay({40, 0, 0}, {0, 0, 0}, 0, hits);
  ASSERT_EQ(hits.Count(), 3u);
  EXPECT_EQ(hits[0].collidable, far);
  EXPECT_NEAR(hits[0].normal.x, 1.0f, 1e-4f);
}

TEST_F(PhysicsKitTest, NormalsOfATurnedBoxAreInWorldSpace) {
  const float angle = 0.5235988f;  // 30 degrees about y
  const Quat q{0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2)};
  PhysicsKit::AddBox({2, 2, 1}, {0, 0, 0}, q, 0.0f);
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 10}, {0, 0, -10}, 0, hits);
  ASSERT_GE(hits.Count(), 1u);
  EXPECT_NEAR(hits[0].normal.x, std::sin(angle), 1e-3f);
  EXPECT_NEAR(hits[0].normal.y, 0.0f, 1e-3f);
  EXPECT_NEAR(hits[0].normal.z, std::cos(angle), 1e-3f);
  // The top face n . p = 1 meets the z axis at 1 / cos(angle).
  EXPECT_NEAR(hits[0].fraction, (10.0f - 1.0f / std::cos(angle)) / 20.0f, 1e-3f);
}

TEST_F(PhysicsKitTest, MeshAndCompoundHitsCarryTheTriangleOrChildIndex) {
  // Four triangles over the squares [0,2]x[0,1] and [2,4]x[0,1] at z = 0.
  const std::vector<Vec3> vertices = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0},
                                      {0, 1, 0}, {2, 1, 0}, {4, 1, 0}};
  const std::vector<int32_t> indices = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
  ASSERT_NE(PhysicsKit::AddTriangleMesh(vertices, indices), nullptr);
  Collidable* compound = PhysicsKit::AddCompoundOfBoxes(
      {{{0.5f, 0.5f, 0.5f}, {0, 0, 0}}, {{0.5f, 0.5f, 0.5f}, {3, 0, 0}},
       {{0.5f, 0.5f, 0.5f}, {6, 0, 0}}},
      {0, 10, 0});
  struct Case {
    Vec3 from, to;
    uint32_t key;
  };
  const Case cases[] = {
      {{1.5f, 0.2f, 5}, {1.5f, 0.2f, -5}, 0},  // below the diagonal of the first square
      {{0.5f, 0.8f, 5}, {0.5f, 0.8f, -5}, 1},
      {{3.5f, 0.2f, 5}, {3.5f, 0.2f, -5}, 2},
      {{2.5f, 0.8f, 5}, {2.5f, 0.8f, -5}, 3},
      {{3, 10, 5}, {3, 10, -5}, 1},  // the compound's middle box
      {{6, 10, 5}, {6, 10, -5}, 2},
  };
  AllHitsRayCollector hits;
  for (const Case& c : cases) {
    PhysicsKit::CastRay(c.from, c.to, 0, hits);
    ASSERT_EQ(hits.Count(), 1u) << c.from.x << "," << c.from.y;
    EXPECT_EQ(hits[0].shapeKey, c.key) << c.from.x << "," << c.from.y;
    EXPECT_NEAR(hits[0].normal.z, 1.0f, 1e-4f);
  }
  PhysicsKit::CastRay({6, 10, 5}, {6, 10, -5}, 0, hits);
  EXPECT_EQ(hits[0].collidable, compound);
}

TEST_F(PhysicsKitTest, TwelveThinBoxesGrowTheCollectorAndStaySorted) {
  std::vector<Collidable*> boxes;
  for (int i = 11; i >= 0; --i) {
    boxes.insert(boxes.begin(),
                 PhysicsKit::AddBox({0.01f, 1, 1}, {1.0f + i, 0, 0}, Quat{}, 0.0f));
  }
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 0}, {13, 0, 0}, 0, hits);
  ASSERT_EQ(hits.Count(), 12u);
  EXPECT_TRUE(hits.Allocated());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(hits[i].collidable, boxes[i]) << i;
    EXPECT_NEAR(hits[i].fraction, (1.0f + static_cast<float>(i) - 0.01f) / 13.0f, 1e-4f) << i;
  }
  // A cast with fewer hits goes back to the inline storage.
  PhysicsKit::CastRay({0, 0, 0}, {1.5f, 0, 0}, 0, hits);
  EXPECT_EQ(hits.Count(), 1u);
  EXPECT_FALSE(hits.Allocated());
}

uint32_t gSeenRayWord = 0;
bool SkipsWordSeven(uint32_t rayWord, uint32_t objectWord) {
  gSeenRayWord = rayWord;
  return objectWord != 7;
}

TEST_F(PhysicsKitTest, TheFilterHookDecidesWhatARayMeets) {
  PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {10, 0, 0}, Quat{}, 0.0f, 7);
  Collidable* kept = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {20, 0, 0}, Quat{}, 0.0f, 3);
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 0}, {40, 0, 0}, 42, hits);
  EXPECT_EQ(hits.Count(), 2u);  // by default every hit passes

  PhysicsKit::SetRayFilter(SkipsWordSeven);
  PhysicsKit::CastRay({0, 0, 0}, {40, 0, 0}, 42, hits);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(hits[0].collidable, kept);
  EXPECT_EQ(gSeenRayWord, 42u);
}

TEST_F(PhysicsKitTest, ASegmentTooShortToHaveADirectionCastsNothing) {
  PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 0.0f);
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 5}, {0, 0, -5}, 0, hits);
  EXPECT_EQ(hits.Count(), 1u);
  PhysicsKit::CastRay({0, 0, 1}, {0, 0, 1.0000001f}, 0, hits);
  EXPECT_EQ(hits.Count(), 0u);
}

TEST_F(PhysicsKitTest, ASegmentEndingOnASurfaceHitsItAtItsEnd) {
  Collidable* box = PhysicsKit::AddBox({5, 5, 1}, {0, 0, -1}, Quat{}, 0.0f);
  const std::vector<Vec3> vertices = {{10, -5, 0}, {20, -5, 0}, {20, 5, 0}};
  Collidable* mesh = PhysicsKit::AddTriangleMesh(vertices, {0, 1, 2});
  AllHitsRayCollector hits;
  for (Collidable* surface : {box, mesh}) {
    const float x = surface == box ? 1.0f : 18.0f;
    PhysicsKit::CastRay({x, 0, 1}, {x, 0, 0}, 0, hits);
    ASSERT_EQ(hits.Count(), 1u);
    EXPECT_EQ(hits[0].collidable, surface);
    EXPECT_NEAR(hits[0].fraction, 1.0f, 1e-4f);
    EXPECT_LE(hits[0].fraction, 1.0f);
    // Stopping short of it meets nothing.
    PhysicsKit::CastRay({x, 0, 1}, {x, 0, 0.001f}, 0, hits);
    EXPECT_EQ(hits.Count(), 0u);
  }
}

// A ray from within a shape finds nothing of it, unless the shape is a phantom marked to be
// found from inside: then it is hit at the ray's start, once, by both casts, the filter
// permitting. The marked cylinder is a character's hit zones: radius 0.75 with its margin.
TEST_F(PhysicsKitTest, APhantomMarkedToBeFoundFromInsideIsHitAtTheStartOfARayWithinIt) {
  PhysicsKit::Shape* cylinder = PhysicsKit::MakeCylinder({0, 0, 0}, {0, 0, 1.7f}, 0.7f, 0.05f);
  Collidable* marked = PhysicsKit::AddShapePhantom(cylinder, {0, 0, 0}, Quat{}, 5);
  PhysicsKit::RemoveReference(cylinder);
  PhysicsKit::SetPhantomHitFromInside(marked, true);
  PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(0.75f);
  Collidable* plain = PhysicsKit::AddShapePhantom(sphere, {10, 0, 1}, Quat{}, 5);
  PhysicsKit::RemoveReference(sphere);
  Collidable* box = PhysicsKit::AddBox({0.75f, 0.75f, 0.75f}, {20, 0, 1}, Quat{}, 0.0f, 5);
  struct InsideRay {
    const char* name;
    Vec3 from;
    Collidable* struck;  // the first hit's, null for none
    bool atStart;
  };
  const InsideRay rays[] = {
      {"towards the cylinder", {0, 2.0f, 1}, marked, false},
      {"just outside its edge", {0, 0.76f, 1}, marked, false},
      {"just inside its edge", {0, 0.74f, 1}, marked, true},
      {"on its axis", {0, 0, 1}, marked, true},
      {"within the plain phantom", {10, 0.3f, 1}, nullptr, false},
      {"within the box", {20, 0.3f, 1}, nullptr, false},
  };
  for (const InsideRay& ray : rays) {
    SCOPED_TRACE(ray.name);
    const Vec3 to{ray.from.x, ray.from.y - 5.0f, ray.from.z};
    AllHitsRayCollector hits;
    PhysicsKit::CastRay(ray.from, to, 1, hits);
    AllHitsRayCollector::Hit closest{};
    const bool any = PhysicsKit::CastRayClosest(ray.from, to, 1, true, &closest);
    if (ray.struck == nullptr) {
      EXPECT_EQ(hits.Count(), 0u);
      EXPECT_FALSE(any);
      continue;
    }
    ASSERT_EQ(hits.Count(), 1u);
    ASSERT_TRUE(any);
    for (const AllHitsRayCollector::Hit& hit : {hits[0], closest}) {
      EXPECT_EQ(hit.collidable, ray.struck);
      if (ray.atStart) {
        EXPECT_EQ(hit.fraction, 0.0f);
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-6f);  // back along the ray
      } else {
        EXPECT_GT(hit.fraction, 0.0f);
      }
    }
  }
  // The filter still decides, and the mark comes off.
  PhysicsKit::SetRayFilter(SkipsWordSeven);
  AllHitsRayCollector hits;
  marked->filterWord = 7;
  PhysicsKit::RefreshFiltering(marked);
  PhysicsKit::CastRay({0, 0, 1}, {0, -5, 1}, 1, hits);
  EXPECT_EQ(hits.Count(), 0u);
  marked->filterWord = 5;
  PhysicsKit::RefreshFiltering(marked);
  PhysicsKit::SetPhantomHitFromInside(marked, false);
  PhysicsKit::CastRay({0, 0, 1}, {0, -5, 1}, 1, hits);
  EXPECT_EQ(hits.Count(), 0u);
  (void)plain;
  (void)box;
}

TEST(PhysicsKitRecord, PropertiesAndTheSurfaceMapAreLookedUpByKeyAndCheckedAgainstTheCount) {
  Collidable record;
  const PhysicsKit::SurfaceRecord surfaces[2] = {{{11, 12}}, {{21, 22}}};
  int owner = 0;
  record.SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&owner));
  EXPECT_EQ(record.Owner(), &owner);
  EXPECT_EQ(record.SurfaceFor(0), nullptr);  // no map
  record.SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(surfaces), 2);
  struct Case {
    uint32_t key;
    const PhysicsKit::SurfaceRecord* expected;
  };
  for (const Case& c : {Case{0, &surfaces[0]}, Case{1, &surfaces[1]}, Case{2, nullptr},
                        Case{PhysicsKit::kNoShapeKey, nullptr}}) {
    EXPECT_EQ(record.SurfaceFor(c.key), c.expected) << c.key;
  }
  record.SetProperty(PhysicsKit::kPropertyOwner, 0);  // replaced, not added
  EXPECT_EQ(record.Owner(), nullptr);
  record.RemoveProperty(PhysicsKit::kPropertySurfaceMap);
  EXPECT_EQ(record.FindProperty(PhysicsKit::kPropertySurfaceMap), nullptr);
}

TEST(PhysicsKitLifecycle, WithoutAWorldNothingIsMadeOrHitAndReleaseIsIdempotent) {
  PhysicsKit::ReleasePhysicsWorld();
  EXPECT_FALSE(PhysicsKit::HasPhysicsWorld());
  EXPECT_EQ(PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 1.0f), nullptr);
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({0, 0, 5}, {0, 0, -5}, 0, hits);
  EXPECT_EQ(hits.Count(), 0u);
  PhysicsKit::StepPhysicsWorld(0.03f);
  PhysicsKit::CreatePhysicsWorld();
  PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 1.0f);
  PhysicsKit::CreatePhysicsWorld();  // keeps the world it has
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
  PhysicsKit::ReleasePhysicsWorld();
  PhysicsKit::ReleasePhysicsWorld();
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

}  // namespace
