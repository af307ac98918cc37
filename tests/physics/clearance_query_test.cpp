// The kit's clearance query in a Bullet world: penetration counts, resting contact does not,
// the pair filter and the skip decide what may block, box phantoms never do.
#include <gtest/gtest.h>

#include "physics/collision_filter.h"
#include "physics_kit/clearance_query.h"
#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Vec3;

// The context is the body to leave out, passed as a plain pointer, so the callback returns true
// for that one body only. It never dereferences the context.
bool ClearanceSkipTarget(void* context, const Collidable* other) { return other == context; }

class ClearanceQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    // The segment runs from z 0.3 to 1.35 with radius 0.3, so the capsule fills z 0 to 1.65 and
    // its lowest point lies exactly on z 0.
    capsule = PhysicsKit::MakeCapsule({0, 0, 0.3f}, {0, 0, 1.35f}, 0.3f);
  }
  void TearDown() override {
    PhysicsKit::RemoveReference(capsule);
    PhysicsKit::ReleasePhysicsWorld();
  }
  PhysicsKit::Shape* capsule = nullptr;
};

TEST_F(ClearanceQueryTest, PenetrationBlocksWhatTheFilterAndSkipAllow) {
  struct ClearanceCase {
    const char* name;
    float boxCentreZ;  // a 0.5 half-extent box
    uint32_t boxWord;
    uint32_t shapeWord;
    bool skipIt;
    bool expected;
  };
  // A box centred at 1.0 fills z 0.5 to 1.5, inside the capsule. At -0.5 its top is at z 0 and
  // only touches; at 3.0 it starts at 2.5, above the capsule's 1.65.
  const ClearanceCase cases[] = {
      {"through the capsule", 1.0f, 1, 2, false, true},
      {"resting under it", -0.5f, 1, 2, false, false},
      {"clear above", 3.0f, 1, 2, false, false},
      {"a word that collides with nothing", 1.0f, 255, 2, false, false},
      {"skipped", 1.0f, 1, 2, true, false},
  };
  for (const ClearanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, c.boxCentreZ}, Quat{}, 0.0f,
                                         c.boxWord);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(PhysicsKit::ShapePenetratesAny(capsule, {0, 0, 0}, Quat{}, c.shapeWord,
                                             c.skipIt ? &ClearanceSkipTarget : nullptr, box),
              c.expected);
    // The box goes before the next row, so each row is judged against a single body.
    PhysicsKit::RemoveBody(box);
  }
  // The phantom overlaps the capsule and has the word that blocks in the first row, so only its
  // being a phantom can explain the false.
  Collidable* phantom = PhysicsKit::AddBoxPhantom({-1, -1, -1}, {1, 1, 2}, 1);
  EXPECT_FALSE(PhysicsKit::ShapePenetratesAny(capsule, {0, 0, 0}, Quat{}, 2, nullptr, nullptr));
  PhysicsKit::RemoveBody(phantom);
}

TEST_F(ClearanceQueryTest, WithoutAWorldOrAConvexNothingBlocks) {
  // The shape outlives the world it was made in. The world is created again below because the
  // null-shape check needs one and TearDown releases one.
  PhysicsKit::ReleasePhysicsWorld();
  EXPECT_FALSE(PhysicsKit::ShapePenetratesAny(capsule, {0, 0, 0}, Quat{}, 2, nullptr, nullptr));
  PhysicsKit::CreatePhysicsWorld();
  EXPECT_FALSE(PhysicsKit::ShapePenetratesAny(nullptr, {0, 0, 0}, Quat{}, 2, nullptr, nullptr));
}

}  // namespace
