// Bodies and phantoms of game objects: primitives fitted to a bounding box, compounds from
// collision definitions and resources hit by rays at each primitive's analytic distance with
// their user data by shape key, the handle's operations and edge cases, and the long box placed
// from a rotated game matrix (its hit points checked against NumPy in tests/oracles).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/math/matrix4.h"
#include "physics/collision_resources.h"
#include "physics/world_physics.h"
#include "physics_kit/collision_definition.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "support/oracle_vector_file.h"

namespace {

using PhysicsKit::AllHitsRayCollector;
using PhysicsKit::CollisionPrimitive;
using PhysicsKit::CollisionPrimitiveKind;
using PhysicsKit::Vec3;

// Base for the tests that build bodies through the game-side API. A handle declared in a test body
// goes out of scope before TearDown runs, so its world still exists at that moment.
class RigidBodyTest : public ::testing::Test {
 protected:
  // The leading :: picks the global function that takes a LevelWorldInfo; the kit has a function
  // of the same name in its own namespace.
  void SetUp() override { ::CreatePhysicsWorld(LevelWorldInfo()); }
  void TearDown() override {
    // The finder and the reader are global hooks that would outlive the test that installed them,
    // so both are taken out before the world goes.
    PhysicsKit::SetCollisionDefinitionFinder(nullptr);
    SetCollisionResourceReader(nullptr);
    ReleasePhysicsWorld();
  }
};

// An unrotated game matrix: the translation sits in elements 12 to 14, the last row, which is how
// the tests below read it back.
RQ::Matrix4 BodyAt(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

// The centre keeps its default. Expected values such as the AABB around x = 10 rest on that
// default adding no offset to the matrix's translation.
BoundingBox BodyBox(RQ::Vector3 a0, RQ::Vector3 a1, RQ::Vector3 a2) {
  BoundingBox box;
  box.halfAxes[0] = a0;
  box.halfAxes[1] = a1;
  box.halfAxes[2] = a2;
  return box;
}

// The distance from `from` to the first hit along `direction` (unit), or -1.
float BodyHitDistance(const Vec3& from, const Vec3& direction, float reach = 20.0f,
                      uint32_t* key = nullptr) {
  AllHitsRayCollector hits;
  // The segment is `reach` long only because the direction is a unit vector; that is what lets a
  // fraction be turned back into a distance below.
  const Vec3 to{from.x + direction.x * reach, from.y + direction.y * reach,
                from.z + direction.z * reach};
  PhysicsKit::CastRay(from, to, 0, hits, false);
  if (hits.Count() == 0) return -1.0f;
  // Written on a hit alone, so after a miss the caller's key keeps the value it was given.
  if (key != nullptr) *key = hits[0].shapeKey;
  // Hits are sorted nearest first, so entry 0 is the surface met first. A fraction of 0.25 at a
  // reach of 20 is a distance of 5.
  return hits[0].fraction * reach;
}

struct BodyPrimitiveCase {
  const char* name;
  int32_t kind;
  RQ::Vector3 a0, a1, a2;
  float reachX, reachY, reachZ;  // the surface along each axis from the body's centre
};

// Each body is probed by one ray per axis, from 10 units out towards its centre. The loop relies
// on a handle giving up its body when it goes out of scope: a sphere left behind, with its reach
// of 2.29, would hide the capsule's 1.12.
TEST_F(RigidBodyTest, PrimitivesAreFittedToTheBoundingBoxByKind) {
  // Half-axes (1, 0, 0), (0, 2, 0), (0, 0, 0.5): a sphere of |(1, 2, 0.5)|, a capsule of length
  // 2 and radius |(1, 0, 0.5)| whose end points change places, a box growing by its convex
  // radius 0.1.
  const float sphere = std::sqrt(1.0f + 4.0f + 0.25f);
  // The two shorter half-axes combined: sqrt(1 + 0.25), about 1.118.
  const float capsuleRadius = std::sqrt(1.25f);
  // The length 2 is less than twice the radius, 2.236, so half the remainder is -0.118 and the end
  // points swap. The shape still reaches 0.118 + 1.118 = 1.236, hence the absolute value.
  const float capsuleTop = std::fabs((2.0f - 2.0f * capsuleRadius) * 0.5f) + capsuleRadius;
  // Boxes reach half-axis plus 0.1, so the flat one reaches 0.01 + 0.1 = 0.11. The last capsule
  // takes its length 3 from the first half-axis but stands along the third, reaching (3 - 1.414) /
  // 2 + 0.707 = 1.5.
  const BodyPrimitiveCase cases[] = {
      {"sphere", 0, {1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f}, sphere, sphere, sphere},
      {"capsule", 1, {1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f}, capsuleRadius, capsuleRadius, capsuleTop},
      {"box", 2, {1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f}, 1.1f, 2.1f, 0.6f},
      {"any other kind is a box", 9, {1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f}, 1.1f, 2.1f, 0.6f},
      {"a flat axis becomes 0.01", 2, {1, 0, 0}, {0, 2, 0}, {0, 0, 0}, 1.1f, 2.1f, 0.11f},
      // Always along the third axis, whichever half-axis is the longest.
      {"a capsule from a long first axis", 1, {3, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f},
       std::sqrt(0.5f), std::sqrt(0.5f), 1.5f},
  };
  int owner = 0;
  for (const BodyPrimitiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    RigidBodyHandle handle;
    BoundingBox box = BodyBox(c.a0, c.a1, c.a2);
    box.centre = RQ::Vector3(0, 0, 1);  // added to the translation, not turned
    // The braces give mass, friction, restitution and pushable, in that order. The 0 after the
    // matrix is the definition id, which these directly fitted kinds do not need.
    handle.Create(box, RigidBodyParams{0.0f, 0.5f, 0.1f, 0}, c.kind, BodyAt(10, 20, 30), 0,
                  &owner);
    ASSERT_TRUE(handle.HasBody());
    EXPECT_EQ(handle.Body()->Owner(), &owner);
    EXPECT_EQ(handle.GetShapeCount(), 1);
    // The translation (10, 20, 30) plus the box centre (0, 0, 1).
    const Vec3 centre{10, 20, 31};
    EXPECT_NEAR(BodyHitDistance({centre.x + 10, centre.y, centre.z}, {-1, 0, 0}), 10 - c.reachX,
                2e-3f);
    EXPECT_NEAR(BodyHitDistance({centre.x, centre.y + 10, centre.z}, {0, -1, 0}), 10 - c.reachY,
                2e-3f);
    EXPECT_NEAR(BodyHitDistance({centre.x, centre.y, centre.z + 10}, {0, 0, -1}), 10 - c.reachZ,
                2e-3f);
  }
}

// The definition: a box, a sphere, a capsule (each placed) and a hull whose placement is
// ignored; with tags 1-4 as user data.
struct BodyDefinitionFixture {
  // The definition points at the pointer arrays below, and those point at these members. The
  // fixture must therefore stay where it was constructed and outlive each Create that reads it.
  CollisionPrimitive box, sphere, capsule, hull, flatHull;
  PhysicsKit::CollisionVector4 hullVertices[8];
  PhysicsKit::CollisionVector4 flatVertices[4];
  CollisionPrimitive* boxes[1];
  CollisionPrimitive* spheres[1];
  CollisionPrimitive* capsules[1];
  CollisionPrimitive* hulls[2];
  PhysicsKit::CustomCollisionDefinition definition;

  BodyDefinitionFixture() {
    // The other user values are derived from the tag, so a probe can check them knowing the tag
    // alone: tag 3 carries 30 and -3. Rotation component 3 is the quaternion's w, set to 1 for no
    // turn.
    auto place = [](CollisionPrimitive& p, CollisionPrimitiveKind kind, int32_t tag, float x,
                    float y, float z) {
      p.kind = kind;
      p.tag = tag;
      p.valueB = tag * 10;
      p.surfaceMaterial = 7;
      p.valueC = -tag;
      p.position[0] = x;
      p.position[1] = y;
      p.position[2] = z;
      p.rotation[3] = 1.0f;
    };
    place(box, CollisionPrimitiveKind::kBox, 1, 5, 0, 0);
    // Centred at x = 5, the width of 2 puts the outer face at x = 6, where the first probe expects
    // it.
    box.width = 2.0f;   // first axis
    box.length = 4.0f;  // second axis
    box.height = 1.0f;  // vertical
    place(sphere, CollisionPrimitiveKind::kSphere, 2, -5, 0, 0);
    sphere.radius = 1.5f;
    place(capsule, CollisionPrimitiveKind::kCapsule, 3, 0, 0, 5);
    capsule.radius = 0.5f;
    capsule.length = 3.0f;  // caps included: it reaches 1.5 up and down
    // A quarter turn about the first axis: the capsule lies along the second axis.
    capsule.rotation[0] = std::sqrt(0.5f);
    // Sine and cosine of half of 90 degrees are both sqrt(0.5). This replaces the 1 set by place,
    // which would leave the quaternion longer than a unit.
    capsule.rotation[3] = std::sqrt(0.5f);
    // The offset is far from the probes on purpose: if the builder applied it, the ray aimed at
    // the vertices around (0, -5, 0) would find nothing.
    place(hull, CollisionPrimitiveKind::kHull, 4, 100, 100, 100);  // ignored
    int n = 0;
    // The eight corners of a cube of side 2 centred at (0, -5, 0), with its top at z = 1 before
    // the hull's margin.
    for (float x : {-1.0f, 1.0f}) {
      for (float y : {-6.0f, -4.0f}) {
        for (float z : {-1.0f, 1.0f}) hullVertices[n++] = {{x, y, z, 0}};
      }
    }
    hull.vertices = {hullVertices, 8, 8, 0, -1};
    place(flatHull, CollisionPrimitiveKind::kHull, 5, 0, 0, 0);
    // The two bits of i give (0,0), (1,0), (0,1) and (1,1), a unit square at z = 0 that encloses
    // no volume.
    for (int i = 0; i < 4; ++i) flatVertices[i] = {{float(i & 1), float(i >> 1), 0, 0}};
    flatHull.vertices = {flatVertices, 4, 4, 0, -1};
    boxes[0] = &box;
    spheres[0] = &sphere;
    capsules[0] = &capsule;
    hulls[0] = &hull;
    hulls[1] = &flatHull;  // coplanar: skipped
    definition.definitionId = 0xD0;
    definition.boxes = {boxes, 1, 1, 0, -1};
    definition.spheres = {spheres, 1, 1, 0, -1};
    definition.capsules = {capsules, 1, 1, 0, -1};
    definition.hulls = {hulls, 2, 2, 0, -1};
  }
};

// The finder is a plain function and cannot capture a local, so a test hands it the fixture
// through this pointer.
BodyDefinitionFixture* gBodyDefinitions = nullptr;
// Null for an unknown id as well as for no fixture, which is how a test gets a body request that
// no definition answers.
const PhysicsKit::CustomCollisionDefinition* BodyFindDefinition(uint32_t id) {
  return gBodyDefinitions != nullptr && id == gBodyDefinitions->definition.definitionId
             ? &gBodyDefinitions->definition
             : nullptr;
}

// Links a ray's shape key to the primitive it struck: the key indexes the compound's children, and
// GetShapeUserData must return that child's values. The skipped flat hull must not take up an
// index.
TEST_F(RigidBodyTest, ADefinitionBuildsItsPrimitivesInOrderHitAtTheirDistancesWithUserData) {
  BodyDefinitionFixture fixture;
  gBodyDefinitions = &fixture;
  PhysicsKit::SetCollisionDefinitionFinder(BodyFindDefinition);
  RigidBodyHandle handle;
  int owner = 0;
  // The bounding box is left at its default and the matrix is an identity, so the expected
  // distances come from the definition's own placements.
  handle.Create(BoundingBox{}, RigidBodyParams{0.0f, 0.5f, 0.1f, 1}, kRigidBodyDefinition,
                BodyAt(0, 0, 0), 0xD0, &owner);
  ASSERT_TRUE(handle.HasBody());
  EXPECT_EQ(handle.GetShapeCount(), 4);  // the flat hull is skipped
  EXPECT_TRUE(handle.Body()->FindProperty(PhysicsKit::kPropertyPushable) != nullptr);

  struct Probe {
    const char* name;
    Vec3 from, direction;
    float distance;
    int32_t tag;
  };
  // Unlike the fitted boxes, which grow by 0.1, the definition's box keeps its stated size: height
  // 1 reaches 0.5. The hull does grow, to 1 + 0.05, and is met after 10 - 1.05 = 8.95.
  const Probe probes[] = {
      {"box's first axis: width 2", {15, 0, 0}, {-1, 0, 0}, 15 - 6.0f, 1},
      {"box's second axis: length 4", {5, 10, 0}, {0, -1, 0}, 10 - 2.0f, 1},
      {"box's vertical: height 1", {5, 0, 10}, {0, 0, -1}, 10 - 0.5f, 1},
      {"sphere", {-15, 0, 0}, {1, 0, 0}, 15 - 6.5f, 2},
      {"capsule turned onto the second axis", {0, 10, 5}, {0, -1, 0}, 10 - 1.5f, 3},
      {"capsule's radius upwards", {0, 0, 15}, {0, 0, -1}, 15 - 5.5f, 3},
      {"hull where its vertices are, grown by 0.05", {0, -5, 10}, {0, 0, -1}, 10 - 1.05f, 4},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    // No child has index 99, so a ray that misses ends in a null lookup instead of quietly
    // matching the first primitive.
    uint32_t key = 99;
    EXPECT_NEAR(BodyHitDistance(p.from, p.direction, 30.0f, &key), p.distance, 2e-3f);
    const ShapeUserData* data = handle.GetShapeUserData(static_cast<int32_t>(key));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->tag, p.tag);
    EXPECT_EQ(data->valueB, p.tag * 10);
    EXPECT_EQ(data->surfaceMaterial, 7u);
    EXPECT_EQ(data->valueC, -p.tag);
  }
  // Out of range: the single shape's, which a list does not have.
  EXPECT_EQ(handle.GetShapeUserData(4), nullptr);
  EXPECT_EQ(handle.GetShapeUserData(-1), nullptr);
  handle.Release();
  EXPECT_FALSE(handle.HasBody());
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  // The fixture is a local, while the finder stays installed until TearDown, so the pointer is
  // cleared before the fixture goes.
  gBodyDefinitions = nullptr;
}

// Passes the records to the reader below, as gBodyDefinitions does for the finder.
std::vector<ResourcePrimitive>* gBodyResource = nullptr;
// On success the records are copied into the caller's vector; for an unknown key the vector is
// left as it was.
bool BodyReadResource(uint32_t key, std::vector<ResourcePrimitive>* out) {
  if (gBodyResource == nullptr || key != 0x5EED) return false;
  *out = *gBodyResource;
  return true;
}

// No finder is installed here, so the key reaches the resource reader. The box has three different
// sizes, which makes a mix-up of axes show as a wrong distance.
TEST_F(RigidBodyTest, AResourceBuildsItsPrimitivesWithTheSecondSizeVertical) {
  std::vector<ResourcePrimitive> records(3);
  records[0].typeHash = 0x12345678u;  // any other hash: a box
  records[0].sizes[0] = 2.0f;
  records[0].sizes[1] = 6.0f;  // vertical
  records[0].sizes[2] = 4.0f;
  records[0].userValue = 77;
  records[1].typeHash = kResourceSphere;
  records[1].radius = 1.0f;
  records[1].position = Vec3{-10, 0, 0};
  records[1].userValue = 78;
  records[2].typeHash = kResourceCapsule;
  records[2].radius = 0.5f;
  // The size includes the caps: (4 - 2 x 0.5) / 2 = 1.5 for the end points, and 2 to the tip.
  records[2].sizes[1] = 4.0f;  // end points at +-1.5
  records[2].position = Vec3{10, 0, 0};
  records[2].userValue = 79;
  gBodyResource = &records;
  SetCollisionResourceReader(BodyReadResource);
  RigidBodyHandle handle;
  BoundingBox box;
  box.centre = RQ::Vector3(0, 0, 1);  // a resource body takes the centre too
  handle.Create(box, RigidBodyParams{}, kRigidBodyDefinition, BodyAt(0, 0, 0), 0x5EED, nullptr);
  ASSERT_TRUE(handle.HasBody());
  ASSERT_EQ(handle.GetShapeCount(), 3);
  struct Probe {
    Vec3 from, direction;
    float distance;
    int32_t value;
  };
  // The centre lifts each primitive by 1, so the box spans z = -2 to 4. The ray at z = 4.5 passes
  // just over it and expects -1; its value 0 marks a row without user data to check.
  const Probe probes[] = {
      {{0, 0, 11}, {0, 0, -1}, 10 - 3.0f, 77},  {{0, 10, 1}, {0, -1, 0}, 10 - 2.0f, 77},
      {{0, 20, 4.5f}, {0, -1, 0}, -1.0f, 0},    {{-10, 0, 11}, {0, 0, -1}, 9.0f, 78},
      {{10, 0, 11}, {0, 0, -1}, 10 - 2.0f, 79},
  };
  for (const Probe& p : probes) {
    uint32_t key = 99;
    const float d = BodyHitDistance(p.from, p.direction, 30.0f, &key);
    EXPECT_NEAR(d, p.distance, 2e-3f);
    if (p.value != 0) {
      ASSERT_NE(handle.GetShapeUserData(static_cast<int32_t>(key)), nullptr);
      EXPECT_EQ(handle.GetShapeUserData(static_cast<int32_t>(key))->tag, p.value);
      // A resource record supplies a single user value, which arrives as the tag; valueB stays 0.
      EXPECT_EQ(handle.GetShapeUserData(static_cast<int32_t>(key))->valueB, 0);
    }
  }
  gBodyResource = nullptr;
}

// A plain TEST, since the conversion works on records alone and needs no physics world.
TEST(RigidBodyResource, AParsedShapeRecordBecomesAPrimitiveOfTheBuilder) {
  XmlHavokShape shape{};
  shape.kind = kResourceHull;
  // The first parameter becomes the radius and the other three become the sizes, in order.
  const float parameters[4] = {0.5f, 1, 2, 3};
  std::copy(parameters, parameters + 4, shape.parameters);
  shape.vertexCount = kXmlHavokShapeVertices + 5;  // more than a record holds: capped
  shape.vertices[1][2] = 7.0f;
  const float rotation[4] = {0, 0, 0.6f, 0.8f};
  std::copy(rotation, rotation + 4, shape.rotation);
  shape.translation[0] = 4.0f;
  shape.nameKey = 0xC0FFEEu;
  const ResourcePrimitive p = ResourcePrimitiveOf(shape);
  EXPECT_EQ(p.typeHash, kResourceHull);
  EXPECT_EQ(p.radius, 0.5f);
  EXPECT_EQ(p.sizes[0], 1.0f);
  EXPECT_EQ(p.sizes[2], 3.0f);
  ASSERT_EQ(p.vertices.size(), kXmlHavokShapeVertices);
  EXPECT_EQ(p.vertices[1].z, 7.0f);
  EXPECT_EQ(p.rotation.z, 0.6f);
  EXPECT_EQ(p.rotation.w, 0.8f);  // taken as the vocabulary left it
  EXPECT_EQ(p.position.x, 4.0f);
  EXPECT_EQ(p.userValue, 0xC0FFEEu);
}

TEST_F(RigidBodyTest, NothingToBuildLeavesTheHandleEmpty) {
  BodyDefinitionFixture fixture;
  // Only the flat hull: an empty compound.
  fixture.definition.boxes.count = 0;
  fixture.definition.spheres.count = 0;
  fixture.definition.capsules.count = 0;
  // The hull list keeps its count of 2, so both entries now point at the flat hull and both are
  // skipped.
  fixture.hulls[0] = &fixture.flatHull;
  gBodyDefinitions = &fixture;
  PhysicsKit::SetCollisionDefinitionFinder(BodyFindDefinition);
  struct Case {
    const char* name;
    uint32_t id;
  };
  // For 0xD1 the finder returns null and no resource reader is installed, so there is nothing to
  // fall back on.
  for (const Case& c : {Case{"an empty compound", 0xD0}, Case{"no definition, no resource", 0xD1}}) {
    SCOPED_TRACE(c.name);
    RigidBodyHandle handle;
    handle.Create(BoundingBox{}, RigidBodyParams{}, kRigidBodyDefinition, BodyAt(0, 0, 0), c.id,
                  nullptr);
    EXPECT_FALSE(handle.HasBody());
    EXPECT_EQ(handle.GetShapeCount(), 0);
    EXPECT_EQ(handle.GetShapeUserData(0), nullptr);
    // The translation is not zero, so a GetTransform that wrote an identity for an empty handle
    // would be noticed.
    RQ::Matrix4 untouched = BodyAt(1, 2, 3);
    handle.GetTransform(untouched);
    EXPECT_FLOAT_EQ(untouched.m[12], 1.0f);
    handle.SetTransform(BodyAt(5, 5, 5), 0.1f);  // nothing to drive
    EXPECT_FALSE(handle.Moving());
  }
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  gBodyDefinitions = nullptr;
}

TEST_F(RigidBodyTest, ParamsPushableAndOwnerProperties) {
  RigidBodyHandle handle;
  int owner = 0;
  handle.Create(BodyBox({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), RigidBodyParams{2.0f, 0.3f, 0.2f, 0},
                kRigidBodyBox, BodyAt(0, 0, 0), 0, &owner);
  RigidBodyParams params;
  handle.GetParams(params);
  EXPECT_FLOAT_EQ(params.mass, 2.0f);
  EXPECT_FLOAT_EQ(params.friction, 0.3f);
  EXPECT_FLOAT_EQ(params.restitution, 0.2f);
  EXPECT_EQ(params.pushable, 0);
  // Set twice so that the single RemoveProperty below proves the second call added no duplicate.
  handle.SetPushable(true);
  handle.SetPushable(true);
  // A count of 3 means keys 1 and 2 are already on the body and adding the unrelated key 99
  // displaced neither.
  size_t pushable = 0;
  handle.Body()->SetProperty(99, 1);
  for (uint32_t key : {1u, 2u, 99u}) pushable += handle.Body()->FindProperty(key) != nullptr;
  EXPECT_EQ(pushable, 3u);
  handle.Body()->RemoveProperty(PhysicsKit::kPropertyPushable);
  EXPECT_EQ(handle.Body()->FindProperty(PhysicsKit::kPropertyPushable), nullptr);  // added once
  // Sets pushable again through the params, after the property was removed by hand, and raises the
  // mass to the 5 that the impulse figures use.
  handle.SetParams(RigidBodyParams{5.0f, 0.9f, 0.0f, 1});
  handle.GetParams(params);
  EXPECT_FLOAT_EQ(params.mass, 5.0f);
  EXPECT_FLOAT_EQ(params.friction, 0.9f);
  EXPECT_EQ(params.pushable, 1);
  handle.SetPushable(false);
  handle.GetParams(params);
  EXPECT_EQ(params.pushable, 0);
  handle.RemoveOwner();
  EXPECT_EQ(handle.Body()->Owner(), nullptr);
  // An impulse of scale x vector over the mass of 5.
  handle.ApplyScaledImpulse(2.0f, RQ::Vector3(0, 5, 0));
  EXPECT_NEAR(PhysicsKit::LinearVelocity(handle.Body()).y, 2.0f, 1e-5f);
  // The first argument acts as a duration: 10 x 0.5 / 5 = 1. The change shows in the velocity at
  // once, without a step, and adds to what is there.
  handle.ApplyForce(0.5f, RQ::Vector3(10, 0, 0));
  EXPECT_NEAR(PhysicsKit::LinearVelocity(handle.Body()).x, 1.0f, 1e-5f);
}

TEST_F(RigidBodyTest, SetTransformDrivesUntilArrivedEvenWhenTheQuaternionsDifferInSign) {
  RigidBodyHandle handle;
  RQ::Matrix4 turned;
  RQ::Matrix4::MakeRotationZ(0.5f, turned);
  // Set explicitly because the end of the test compares all 16 elements with the matrix read back.
  turned.m[15] = 1.0f;
  handle.Create(BodyBox({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), RigidBodyParams{1.0f, 0.5f, 0, 0},
                kRigidBodyBox, BodyAt(0, 0, 10), 0, nullptr);
  // A keyframed body travels at the velocity it is given, which is how SetTransform drives it to
  // its target.
  handle.SetMotionType(PhysicsKit::kMotionKeyframed);
  handle.PlaceAt(turned);
  // The body's quaternion and the target's are of opposite signs here: still arrived.
  const PhysicsKit::Quat target = KitRotationOf(turned);
  const PhysicsKit::Quat body = handle.Body()->Rotation();
  // q and -q are the same rotation. This check makes sure the test really meets opposite signs; a
  // plain comparison of components would then see a body that has yet to arrive.
  EXPECT_LT(target.x * body.x + target.y * body.y + target.z * body.z + target.w * body.w, 0.0f);
  handle.SetTransform(turned, 0.1f);
  EXPECT_FALSE(handle.Moving());

  RQ::Matrix4 ahead = turned;
  ahead.m[12] = 1.0f;
  handle.SetTransform(ahead, 0.1f);
  EXPECT_TRUE(handle.Moving());
  // One unit in 0.1 seconds needs a speed of 10.
  EXPECT_NEAR(PhysicsKit::LinearVelocity(handle.Body()).x, 10.0f, 1e-3f);
  PhysicsKit::StepPhysicsWorld(0.1f);
  EXPECT_NEAR(handle.Body()->Position().x, 1.0f, 1e-3f);
  // Asking again for a target already reached is what stops the body; its velocity of 10 would
  // otherwise carry it past on the next step.
  handle.SetTransform(ahead, 0.1f);
  EXPECT_FALSE(handle.Moving());
  EXPECT_FLOAT_EQ(PhysicsKit::LinearVelocity(handle.Body()).x, 0.0f);

  // The matrix read back is the one placed.
  RQ::Matrix4 back;
  handle.GetTransform(back);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(back.m[i], ahead.m[i], 1e-5f) << i;
  }
}

TEST_F(RigidBodyTest, ACreateOnAFullHandleReplacesItsBodyAndTheBoxFollowsTheBody) {
  RigidBodyHandle handle;
  int first = 0;
  int second = 0;
  const BoundingBox box = BodyBox({1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f});
  handle.Create(box, RigidBodyParams{}, kRigidBodyBox, BodyAt(0, 0, 0), 0, &first);
  handle.Create(box, RigidBodyParams{}, kRigidBodyBox, BodyAt(10, 0, 0), 0, &second);
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
  // The count alone cannot tell which body survived; the owner shows it is the second.
  EXPECT_EQ(handle.Body()->Owner(), &second);
  RQ::Vector3 lo;
  RQ::Vector3 hi;
  handle.GetAabb(lo, hi);
  // Half extents (1, 2, 0.5) and the convex radius 0.1, at x = 10.
  EXPECT_NEAR(lo.x, 8.9f, 1e-4f);
  EXPECT_NEAR(hi.y, 2.1f, 1e-4f);
  EXPECT_NEAR(hi.z, 0.6f, 1e-4f);
  // No step follows, so the box must be current straight after placing: 20 - 0.5 - 0.1 = 19.4.
  handle.PlaceAt(BodyAt(0, 0, 20));
  handle.GetAabb(lo, hi);
  EXPECT_NEAR(lo.z, 19.4f, 1e-4f);
  handle.Release();
  handle.Release();  // nothing left to release
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

// The old handle and phantom outlive their world, and releasing them must not touch the one that
// took its place.
TEST_F(RigidBodyTest, AHandleOfAReleasedWorldForgetsItsBody) {
  RigidBodyHandle handle;
  PhantomRef phantom;
  handle.Create(BodyBox({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), RigidBodyParams{}, kRigidBodyBox,
                BodyAt(0, 0, 0), 0, nullptr);
  phantom.CreateSphere(1.0f, BodyAt(0, 0, 0), nullptr);
  ReleasePhysicsWorld();
  ::CreatePhysicsWorld(LevelWorldInfo());
  // Created before the stale releases, so that a body wrongly removed by them would bring the
  // count down to 0.
  RigidBodyHandle other;
  other.Create(BodyBox({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), RigidBodyParams{}, kRigidBodyBox,
               BodyAt(0, 0, 0), 0, nullptr);
  handle.Release();
  phantom.Release();
  EXPECT_TRUE(other.HasBody());
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
}

TEST_F(RigidBodyTest, APhantomSphereIsFoundByOverlapsAndKeptAboveTheFloor) {
  int owner = 0;
  PhantomRef phantom;
  phantom.CreateSphere(1.0f, BodyAt(0, 0, 0), &owner);
  ASSERT_TRUE(phantom.HasPhantom());
  EXPECT_EQ(phantom.Phantom()->filterWord, kPhantomFilterWord);
  EXPECT_EQ(phantom.Phantom()->Owner(), &owner);
  // Layer 2 meets the phantom's 16.
  PhysicsKit::Collidable* wall = PhysicsKit::AddBox({1, 1, 1}, {0, 0, 1.5f}, {}, 0.0f, 2);
  // Both overlap queries come after a step. The wall spans z = 0.5 to 2.5 and the sphere reaches z
  // = 1, so they share half a unit.
  PhysicsKit::StepPhysicsWorld(0.01f);
  std::vector<PhysicsKit::Overlap> overlaps;
  PhysicsKit::CollectOverlaps(phantom.Phantom(), &overlaps);
  ASSERT_EQ(overlaps.size(), 1u);
  EXPECT_EQ(overlaps[0].collidable, wall);
  phantom.SetLayer(255);
  PhysicsKit::StepPhysicsWorld(0.01f);
  // The vector still holds the wall from the first query, so CollectOverlaps has to replace its
  // contents, not append to them.
  PhysicsKit::CollectOverlaps(phantom.Phantom(), &overlaps);
  EXPECT_TRUE(overlaps.empty());

  struct Case {
    float z, placed;
  };
  // Heights below -5000 are raised to it, so -6000 becomes -5000 while -4999 is kept. The x
  // coordinate passes through unchanged.
  for (const Case& c : {Case{-6000.0f, -5000.0f}, Case{-4999.0f, -4999.0f}, Case{3, 3}}) {
    phantom.SetPosition(RQ::Vector3(1, 2, c.z));
    EXPECT_FLOAT_EQ(phantom.Phantom()->Position().z, c.placed);
    EXPECT_FLOAT_EQ(phantom.Phantom()->Position().x, 1.0f);
  }
  phantom.Release();
  EXPECT_FALSE(phantom.HasPhantom());
  // The wall is what remains.
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
}

// "box M0..M15 LX LY LZ HX HY HZ": a long box (half extents 4, 0.5, 0.25 and the convex radius)
// placed from a rotated game matrix, the local point of its surface that a ray from outside
// along the turned axis should meet, and where the ray hit it.
TEST(OracleVectors, RotatedLongBox) {
  VectorFile out("rigid_body_box.txt");
  OPEN_OR_SKIP(out);
  ::CreatePhysicsWorld(LevelWorldInfo());
  struct Turn {
    RQ::Vector3 axis;
    float angle;
  };
  const Turn turns[] = {{{0, 0, 1}, 0.5f}, {{1, 2, 3}, 0.7f}, {{-2, 1, 0.5f}, 2.5f},
                        {{0, 1, 0}, -1.2f}};
  for (const Turn& turn : turns) {
    // Two of the axes are not unit vectors, such as (1, 2, 3) of length 3.742, so they are
    // normalised before FromAxisAngle gets them.
    const float n = std::sqrt(turn.axis.x * turn.axis.x + turn.axis.y * turn.axis.y +
                              turn.axis.z * turn.axis.z);
    RQ::Matrix4 m;
    RQ::Matrix4::FromAxisAngle(m, RQ::Vector3(turn.axis.x / n, turn.axis.y / n, turn.axis.z / n),
                               turn.angle);
    m.m[12] = 3.0f;
    m.m[13] = -2.0f;
    m.m[14] = 5.0f;
    m.m[15] = 1.0f;
    RigidBodyHandle handle;
    handle.Create(BodyBox({4, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.25f}), RigidBodyParams{},
                  kRigidBodyBox, m, 0, nullptr);
    // Along each local axis, from 10 m out in the direction the matrix gives that axis.
    const float reach[3] = {4.1f, 0.6f, 0.35f};
    for (int axis = 0; axis < 3; ++axis) {
      // Row i of the matrix is the world direction of local axis i. Starting 10 units out along it
      // is clear of the box, whose longest reach is 4.1.
      const RQ::Vector3 row = m.Row(axis);
      const Vec3 from{m.m[12] + row.x * 10, m.m[13] + row.y * 10, m.m[14] + row.z * 10};
      const Vec3 to{m.m[12], m.m[13], m.m[14]};
      AllHitsRayCollector hits;
      PhysicsKit::CastRay(from, to, 0, hits, false);
      ASSERT_EQ(hits.Count(), 1u);
      const float f = hits[0].fraction;
      // The expected point lies on the tested axis, so one coordinate is set: (0, 0.6, 0) for the
      // second axis. It is written untransformed, leaving the turn into world space to the check
      // that reads the file.
      float local[3] = {0, 0, 0};
      local[axis] = reach[axis];
      out.Word("box").Floats(m.m, 16).Floats(local, 3);
      out.Floats({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f,
                  from.z + (to.z - from.z) * f});
      out.End();
    }
    // The next turn's box is put in the same place, and its rays expect exactly one hit.
    handle.Release();
  }
  // No fixture tears down here, so the world made above is released by hand.
  ReleasePhysicsWorld();
}

}  // namespace
