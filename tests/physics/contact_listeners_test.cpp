// The kit's per-body contact listeners and its ray against one body, on a Bullet world built
// here: a box dropped on a two-triangle floor.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics_kit/contact_listeners.h"
#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::ContactPointEvent;
using PhysicsKit::ContactProcessEvent;
using PhysicsKit::Vec3;

// Sixty steps make one simulated second, so the 240 steps below cover four.
constexpr float kContactStep = 1.0f / 60.0f;

// Keeps a copy of each event in order of arrival, so the checks can run after the stepping is
// over, and the vector sizes serve as call counts.
class ContactRecorder : public PhysicsKit::ContactListener {
 public:
  void OnContactPoint(const ContactPointEvent& event) override { points.push_back(event); }
  void OnContactProcess(const ContactProcessEvent& event) override { processes.push_back(event); }
  std::vector<ContactPointEvent> points;
  std::vector<ContactProcessEvent> processes;
};

}  // namespace

// Outside the anonymous namespace: the test classes derive from it.
class ContactListenersTest : public ::testing::Test {
 protected:
  // The world has to exist before bodies are added. The box has half extents of 0.5 and its centre
  // at z 0.6, so it starts 0.1 above the floor, over triangle 0.
  void SetUp() override {
    PhysicsKit::CreatePhysicsWorld();
    // Triangle 0 holds x > y, triangle 1 x < y.
    floor = PhysicsKit::AddTriangleMesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}},
                                        {0, 1, 2, 0, 2, 3});
    box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {2.0f, -1.0f, 0.6f}, {}, 1.0f);
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(box, nullptr);
  }
  // Runs after tests that removed their bodies and after tests that left them in place, so
  // releasing the world has to handle both.
  void TearDown() override { PhysicsKit::ReleasePhysicsWorld(); }

  void Steps(int count) {
    for (int i = 0; i < count; ++i) PhysicsKit::StepPhysicsWorld(kContactStep);
  }

  PhysicsKit::Collidable* floor = nullptr;
  PhysicsKit::Collidable* box = nullptr;
};

TEST_F(ContactListenersTest, NewPointsOnceThenTheProcessedPairEveryStep) {
  ContactRecorder onBox, second, onFloor;
  PhysicsKit::AddContactListener(box, &onBox);
  PhysicsKit::AddContactListener(box, &onBox);  // once only
  PhysicsKit::AddContactListener(box, &second);
  PhysicsKit::AddContactListener(floor, &onFloor);
  // Three calls for the box but two listeners: adding the same one again changes nothing.
  EXPECT_EQ(PhysicsKit::ContactListenerCount(box), 2u);

  int firstContactStep = -1;
  std::vector<size_t> newPerStep;
  // Advances one step at a time, so that the growth of the point list can be assigned to a single
  // step.
  for (int step = 0; step < 240; ++step) {
    const size_t before = onBox.points.size();
    Steps(1);
    newPerStep.push_back(onBox.points.size() - before);
    if (firstContactStep < 0 && !onBox.points.empty()) firstContactStep = step;
  }

  ASSERT_GE(firstContactStep, 0) << "the box reached the floor";
  // A resting box keeps its points: each is told once, not once a step.
  EXPECT_GE(onBox.points.size(), 3u);
  for (size_t step = 0; step < newPerStep.size(); ++step) {
    EXPECT_LE(newPerStep[step], 4u) << "a box-mesh pair holds at most 4 points, step " << step;
  }
  // By step 140, after more than two simulated seconds, the box is expected to have settled; new
  // points from here on would mean that old ones are being reported again.
  for (size_t step = 140; step < newPerStep.size(); ++step) {
    EXPECT_EQ(newPerStep[step], 0u) << "at rest nothing is new, step " << step;
  }
  // Counts the first touching step itself: contact at step 10 would give 230 calls, for steps 10
  // to 239. The contact must therefore hold without a gap once it is made.
  EXPECT_EQ(onBox.processes.size(), static_cast<size_t>(240 - firstContactStep))
      << "one processing per step of the touching pair";
  EXPECT_EQ(second.points.size(), onBox.points.size());
  EXPECT_EQ(onFloor.points.size(), onBox.points.size()) << "the pair's other body hears it too";

  for (const ContactPointEvent& e : onBox.points) {
    // The pair may come in either order, so the box's side is looked up per event and 1 - boxSide
    // is the floor's.
    const int boxSide = e.collidables[0] == box ? 0 : 1;
    ASSERT_EQ(e.collidables[1 - boxSide], floor);
    // A box has no parts to tell apart and reports the no-key value, while the mesh reports the
    // index of the triangle.
    EXPECT_EQ(e.shapeKeys[boxSide], PhysicsKit::kNoShapeKey);
    // The corner at x 2.5, y -1.5 and the others all lie where x > y: triangle 0.
    EXPECT_EQ(e.shapeKeys[1 - boxSide], 0u);
    // From the second object towards the first.
    EXPECT_NEAR(e.normal.z, boxSide == 0 ? 1.0f : -1.0f, 1e-3f);
    EXPECT_LT(e.distance, 0.05f);
  }
  const ContactProcessEvent& last = onBox.processes.back();
  EXPECT_GE(last.pointCount, 3);

  // A listener taken off hears nothing more; a removed body loses its listeners.
  PhysicsKit::RemoveContactListener(box, &second);
  const size_t heard = second.processes.size();
  // Pushes the box upwards so that the pair changes while one listener is off: the removed one
  // must stay at its old count as the other goes on counting.
  PhysicsKit::SetLinearVelocity(box, {0, 0, 3});
  Steps(30);
  EXPECT_EQ(second.processes.size(), heard);
  EXPECT_GT(onBox.processes.size(), heard);
  PhysicsKit::RemoveBody(box);
  box = nullptr;
  // Removing the box must leave the floor's own listener alone.
  EXPECT_EQ(PhysicsKit::ContactListenerCount(floor), 1u);
  PhysicsKit::RemoveBody(floor);
  floor = nullptr;
  EXPECT_EQ(PhysicsKit::ContactListenerCount(floor), 0u);
}

// No step is taken, so the box is still where SetUp put it and its top lies at 0.6 + 0.5 = 1.1.
// From z 5 down to -5 that is a fraction of 3.9 / 10 = 0.39, and the floor at 0 gives 0.5 even
// with the box in the way.
TEST_F(ContactListenersTest, ARayAgainstOneBodyIgnoresTheRest) {
  struct ContactRayCase {
    const char* what;
    bool atBox;
    Vec3 from, to;
    bool hit;
    float fraction;
    float normalZ;
    uint32_t key;
  };
  // The box's top is at 1.1; the floor at 0.
  const ContactRayCase cases[] = {
      {"down onto the box", true, {2, -1, 5}, {2, -1, -5}, true, (5 - 1.1f) / 10, 1, 0xFFFFFFFFu},
      {"through the box onto the floor alone", false, {2, -1, 5}, {2, -1, -5}, true, 0.5f, 1, 0},
      {"the floor's other triangle", false, {-2, 1, 5}, {-2, 1, -5}, true, 0.5f, 1, 1},
      {"past the box", true, {-2, 1, 5}, {-2, 1, -5}, false, 0, 0, 0},
      {"too short", true, {2, -1, 5}, {2, -1, 5.0000001f}, false, 0, 0, 0},
  };
  for (const ContactRayCase& c : cases) {
    // Starts with values that no case expects, so a hit that is left partly unfilled, or a miss
    // that writes to it, can be noticed.
    PhysicsKit::AllHitsRayCollector::Hit hit{-1.0f, {}, nullptr, 7u};
    Collidable* target = c.atBox ? box : floor;
    EXPECT_EQ(PhysicsKit::CastRayAgainst(target, c.from, c.to, &hit), c.hit) << c.what;
    if (!c.hit) {
      EXPECT_EQ(hit.fraction, -1.0f) << c.what << ": unchanged";
      continue;
    }
    EXPECT_NEAR(hit.fraction, c.fraction, 1e-4f) << c.what;
    EXPECT_NEAR(hit.normal.z, c.normalZ, 1e-4f) << c.what;
    EXPECT_EQ(hit.collidable, target) << c.what;
    EXPECT_EQ(hit.shapeKey, c.key) << c.what;
  }
  // A collidable that was never added to the world and a null one both count as a miss, and a miss
  // accepts a null hit pointer.
  Collidable stray;
  EXPECT_FALSE(PhysicsKit::CastRayAgainst(&stray, {0, 0, 5}, {0, 0, -5}, nullptr));
  EXPECT_FALSE(PhysicsKit::CastRayAgainst(nullptr, {0, 0, 5}, {0, 0, -5}, nullptr));
}
