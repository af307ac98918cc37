// The kit's bodies against the mechanics they must follow: inertia of a box from its mass,
// motion types under gravity, the cap on spin, and what the body reads back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Vec3;

// Drives single bodies through impulses, steps and bad input, and compares what they read back
// with values worked out by hand. Each test gets its own world from the fixture and releases it
// afterwards, so no body carries over. Most tests take their body from one helper, which fixes
// shape, place, friction, restitution and filter word and leaves mass, motion type and spin cap to
// the caller. Tests that loop over cases remove the body at the end of each pass, so that the next
// one starts alone.
class KitBodiesTest : public ::testing::Test {
 protected:
  void SetUp() override { PhysicsKit::CreatePhysicsWorld(); }
  void TearDown() override { PhysicsKit::ReleasePhysicsWorld(); }

  // The box starts at z 50, which leaves it room to fall. The creation reference to the shape is
  // dropped once the body is added, so the caller has only the body to remove.
  static Collidable* Box(float mass, int32_t motion, float cap = PhysicsKit::kNoAngularLimit) {
    PhysicsKit::BodyInfo info;
    info.position = Vec3{0, 0, 50};
    info.shape = PhysicsKit::MakeBox({1.0f, 0.5f, 0.25f}, 0.0f);
    info.mass = mass;
    info.friction = 0.7f;
    info.restitution = 0.25f;
    info.motionType = motion;
    info.maxAngularVelocity = cap;
    info.filterWord = 12;
    Collidable* body = PhysicsKit::AddBody(info);
    PhysicsKit::RemoveReference(info.shape);
    return body;
  }
};

TEST_F(KitBodiesTest, AnAngularImpulseTurnsABoxByItsInertia) {
  // A solid box of full edges a, b, c: I = m (b^2 + c^2) / 12 about the first axis, and so on.
  const float m = 2.0f;
  // Full edges are twice the half extents given to MakeBox: 1, 0.5 and 0.25 become 2, 1 and 0.5.
  const float a = 2.0f, b = 1.0f, c = 0.5f;
  // About x this is 2 * (1 + 0.25) / 12 = 0.2083, so a unit impulse must give a spin of 4.8; about
  // z it is 0.8333, giving 1.2. Three different edges make a mixed-up axis show.
  const float inertia[3] = {m * (b * b + c * c) / 12, m * (a * a + c * c) / 12,
                            m * (a * a + b * b) / 12};
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    Collidable* body = Box(m, PhysicsKit::kMotionDynamic);
    Vec3 impulse{0, 0, 0};
    (axis == 0 ? impulse.x : axis == 1 ? impulse.y : impulse.z) = 1.0f;
    PhysicsKit::ApplyAngularImpulse(body, impulse);
    // Velocities are read without a step in between, so gravity has added nothing to them.
    const Vec3 spin = PhysicsKit::AngularVelocity(body);
    const float turned = axis == 0 ? spin.x : axis == 1 ? spin.y : spin.z;
    EXPECT_NEAR(turned, 1.0f / inertia[axis], 1e-3f);
    // A linear impulse moves the centre by impulse / mass, whatever the shape.
    PhysicsKit::ApplyLinearImpulse(body, {0, 3, 0});
    EXPECT_NEAR(PhysicsKit::LinearVelocity(body).y, 1.5f, 1e-5f);
    PhysicsKit::RemoveBody(body);
  }
}

TEST_F(KitBodiesTest, MotionTypesDecideWhatGravityMoves) {
  struct Case {
    const char* name;
    float mass;
    int32_t motion;
    bool falls;
  };
  const Case cases[] = {
      {"dynamic", 1.0f, PhysicsKit::kMotionDynamic, true},
      {"mass 0 is fixed", 0.0f, PhysicsKit::kMotionDynamic, false},
      {"keyframed", 1.0f, PhysicsKit::kMotionKeyframed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collidable* body = Box(c.mass, c.motion);
    ASSERT_NE(body, nullptr);
    // Ten steps make half a second. At about 9.8 m/s² a free body drops some 1.2 m in that time,
    // enough to pass from 50 to below 49.
    for (int i = 0; i < 10; ++i) PhysicsKit::StepPhysicsWorld(0.05f);
    EXPECT_EQ(body->Position().z < 49.0f, c.falls);
    PhysicsKit::BodyInfo info;
    ASSERT_TRUE(PhysicsKit::GetBodyInfo(body, &info));
    EXPECT_FLOAT_EQ(info.mass, c.mass);
    // The body of mass 0 still reports the dynamic type: its mass alone holds it in place.
    EXPECT_EQ(info.motionType, c.motion);
    EXPECT_FLOAT_EQ(info.friction, 0.7f);
    EXPECT_FLOAT_EQ(info.restitution, 0.25f);
    EXPECT_EQ(info.filterWord, 12u);
    // Turned dynamic with a mass, every one of them falls from here on.
    PhysicsKit::SetMass(body, 1.0f);
    // Both calls are needed to cover the cases: the fixed body lacks a mass, the keyframed one the
    // dynamic type.
    PhysicsKit::SetMotionType(body, PhysicsKit::kMotionDynamic);
    // The height is taken afresh because the dynamic case has already fallen by now.
    const float before = body->Position().z;
    for (int i = 0; i < 10; ++i) PhysicsKit::StepPhysicsWorld(0.05f);
    EXPECT_LT(body->Position().z, before - 1.0f);
    PhysicsKit::RemoveBody(body);
  }
}

TEST_F(KitBodiesTest, SpinIsCappedBeforeEachStepOnlyWhereABodyHasACap) {
  const float cap = 9.424778f;
  struct Case {
    float cap;
    float expected;
  };
  for (const Case& c : {Case{cap, cap}, Case{PhysicsKit::kNoAngularLimit, 100.0f}}) {
    Collidable* body = Box(1.0f, PhysicsKit::kMotionDynamic, c.cap);
    PhysicsKit::SetAngularVelocity(body, {0, 0, 100.0f});
    // The cap takes effect in the step, so the spin is read only after one has run.
    PhysicsKit::StepPhysicsWorld(0.01f);
    const Vec3 spin = PhysicsKit::AngularVelocity(body);
    // The tolerance is relative, a thousandth of the expected spin: 0.1 for the uncapped 100.
    EXPECT_NEAR(std::sqrt(spin.x * spin.x + spin.y * spin.y + spin.z * spin.z), c.expected,
                c.expected * 1e-3f);
    PhysicsKit::RemoveBody(body);
  }
}

TEST_F(KitBodiesTest, ShapesAreRefusedWhereTheyWouldBeEmptyOrShared) {
  EXPECT_EQ(PhysicsKit::MakeSphere(0.0f), nullptr);
  EXPECT_EQ(PhysicsKit::MakeBox({1, 0, 1}, 0.0f), nullptr);
  EXPECT_EQ(PhysicsKit::MakeCapsule({0, 0, 1}, {0, 0, -1}, -1.0f), nullptr);
  EXPECT_EQ(PhysicsKit::MakeListShape({}), nullptr);
  EXPECT_EQ(PhysicsKit::MakeTransformShape(nullptr, {}, {}), nullptr);
  struct HullCase {
    const char* name;
    std::vector<Vec3> points;
    bool made;
  };
  // A hull needs volume: three points are too few, and four on one plane or line enclose nothing.
  const HullCase hulls[] = {
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"four on a plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, false},
      {"four on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, false},
      {"a tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
  };
  for (const HullCase& c : hulls) {
    SCOPED_TRACE(c.name);
    PhysicsKit::Shape* hull = PhysicsKit::MakeConvexVertices(c.points, 0.05f);
    EXPECT_EQ(hull != nullptr, c.made);
    // For a refused hull this passes null.
    PhysicsKit::RemoveReference(hull);
  }
  // A shape belongs to one body; a list child to one list.
  PhysicsKit::Shape* box = PhysicsKit::MakeBox({1, 1, 1}, 0.0f);
  PhysicsKit::BodyInfo info;
  info.shape = box;
  Collidable* first = PhysicsKit::AddBody(info);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PhysicsKit::AddBody(info), nullptr);
  EXPECT_EQ(PhysicsKit::MakeListShape({box}), nullptr);
  EXPECT_EQ(PhysicsKit::BodyShape(first), box);
  // Removing the body frees the box for a list. The box itself survives, because the test still
  // holds its creation reference.
  PhysicsKit::RemoveBody(first);
  PhysicsKit::Shape* list = PhysicsKit::MakeListShape({box});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PhysicsKit::MakeListShape({box}), nullptr);
  // A list is not accepted as the child of another list.
  EXPECT_EQ(PhysicsKit::MakeListShape({list}), nullptr);
  PhysicsKit::RemoveReference(list);
  PhysicsKit::RemoveReference(box);
}

// Places and motions from a bad packet must not reach the solver.
TEST_F(KitBodiesTest, NonFiniteInputIsRefusedAndTheWorldStaysFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Collidable* body = Box(1.0f, PhysicsKit::kMotionDynamic);
  EXPECT_EQ(PhysicsKit::AddBox({1, 1, 1}, {nan, 0, 0}, {}, 1.0f), nullptr);
  EXPECT_EQ(PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, {inf, 0, 0, 1}, 1.0f), nullptr);
  PhysicsKit::SetLinearVelocity(body, {nan, 0, 0});
  PhysicsKit::SetAngularVelocity(body, {0, inf, 0});
  PhysicsKit::ApplyLinearImpulse(body, {0, 0, nan});
  PhysicsKit::ApplyAngularImpulse(body, {inf, 0, 0});
  // Here only the force is bad; the point it acts on is finite.
  PhysicsKit::ApplyForce(body, 0.1f, {nan, 0, 0}, {0, 0, 50});
  PhysicsKit::SetTransform(body, {inf, 0, 0}, {});
  PhysicsKit::SetTransform(body, {0, 0, 50}, {nan, 0, 0, 1});
  PhysicsKit::DriveToTarget(body, {0, 0, 0}, {}, inf);
  PhysicsKit::StepPhysicsWorld(0.05f);
  const Vec3 at = body->Position();
  EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
  // Several calls above tried to put a bad value into x. It must still be 0, while z is free to
  // fall during the step.
  EXPECT_NEAR(at.x, 0.0f, 1e-6f);
  PhysicsKit::AllHitsRayCollector hits;
  // The last ray points straight down from z 60, towards the body near z 50, so an empty result
  // shows that the endpoint was refused and not that the ray missed.
  for (const Vec3& end : {Vec3{nan, 0, 0}, Vec3{inf, 0, 50}, Vec3{0, 0, -inf}}) {
    PhysicsKit::CastRay({0, 0, 60}, end, 0, hits, false);
    // One collector serves all three rays, so a hit from an earlier one would show here too.
    EXPECT_EQ(hits.Count(), 0u);
    EXPECT_FALSE(PhysicsKit::CastRayClosest({0, 0, 60}, end, 0, false, nullptr));
  }
}

}  // namespace
