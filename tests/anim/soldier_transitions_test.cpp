// The transition factory's choice of kind, and what the path follower keeps of its request.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anim/locomotion/locomotion_plan.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_transitions.h"

namespace {

namespace kc = Kesta::Character;

kc::MoveTarget TransitionsAt(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::MoveTarget(p);
}

enum class TransitionsKind { kPathFollow, kSlide, kShortMove, kPlanned };

// Names the kind by trying the concrete types in turn. What is left must be a planned transition,
// and the check before the last return fails for a type that is none of the four.
TransitionsKind TransitionsKindOf(kc::MovementTransition* t) {
  if (dynamic_cast<kc::PathFollowTransition*>(t) != nullptr) return TransitionsKind::kPathFollow;
  if (dynamic_cast<kc::SlideTransition*>(t) != nullptr) return TransitionsKind::kSlide;
  if (dynamic_cast<kc::ShortMoveTransition*>(t) != nullptr) return TransitionsKind::kShortMove;
  EXPECT_NE(dynamic_cast<kc::LocomotionTransition*>(t), nullptr);
  return TransitionsKind::kPlanned;
}

TEST(SoldierTransitions, TheFactoryPicksTheKindOfTheRequest) {
  kc::LocomotionTuning table;
  // Set by hand so that the factory takes the table as usable without measuring clips.
  table.m_built = 1;
  // This is the H of the case names. At 1.0 the limit of 0.6 H is a length of 0.6.
  table.m_walkHalfStride = 1.0f;
  table.m_walkSpeed = 1.6f;
  table.m_runSpeed = 5.0f;
  kc::LocomotionTuning unbuilt;
  struct FactoryCase {
    const char* name;
    bool useLocomotion;
    bool built;
    float length;
    bool facing;
    uint32_t mode;
    TransitionsKind kind;
  };
  // The rows show the order of the decision. Without locomotion the path is followed even with a
  // facing or a very short way; after that a facing in an ordinary mode slides, and the length
  // decides the rest. The short-move limit is strict: 0.59 is a short move and 0.6 is planned.
  const FactoryCase cases[] = {
      {"no locomotion asked for", false, true, 5.0f, true, 5, TransitionsKind::kPathFollow},
      {"no locomotion, a plain target", false, true, 0.1f, false, 0, TransitionsKind::kPathFollow},
      {"a facing with another mode slides", true, true, 5.0f, true, 5, TransitionsKind::kSlide},
      {"722 never slides", true, true, 5.0f, true, 722, TransitionsKind::kPlanned},
      {"721 never slides", true, true, 5.0f, true, 721, TransitionsKind::kPlanned},
      {"51 never slides", true, true, 5.0f, true, 51, TransitionsKind::kPlanned},
      {"21 never slides", true, true, 0.59f, true, 21, TransitionsKind::kShortMove},
      {"just under 0.6 H", true, true, 0.59f, false, 0, TransitionsKind::kShortMove},
      {"at 0.6 H", true, true, 0.6f, false, 0, TransitionsKind::kPlanned},
      {"an unbuilt table follows the path", true, false, 5.0f, false, 0, TransitionsKind::kPathFollow},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    kc::MoveTarget start = TransitionsAt(0.0f, 0.0f);
    // Start and target lie on one axis, so the case's length is exactly the distance between them.
    kc::MoveTarget target = TransitionsAt(0.0f, c.length);
    if (c.facing) target.SetFacing(1.0f, c.mode);
    const std::vector<kc::AimTarget> via;
    // The factory returns a raw pointer that the caller owns.
    std::unique_ptr<kc::MovementTransition> made(
        kc::CreateTransition(c.useLocomotion, &start, &via, &target, c.built ? table : unbuilt));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TransitionsKindOf(made.get()), c.kind);
  }
}

TEST(SoldierTransitions, APathFollowerDropsPointsWithinATenthOfTheLastKept) {
  kc::LocomotionTuning table;
  table.m_runSpeed = 5.0f;
  kc::PathFollowTransition follower(table);
  // The run speed is taken from the table on construction, before a request is known.
  EXPECT_FLOAT_EQ(follower.m_speed, 5.0f);
  const float a[3] = {0.05f, 0.0f, 0.0f}, b[3] = {1.0f, 0.0f, 0.0f}, c[3] = {1.05f, 0.05f, 0.0f},
              d[3] = {1.2f, 0.0f, 0.0f};
  // Distances are taken from the last point kept, beginning with the start. a is 0.05 away and
  // dropped, b is kept, c is about 0.07 from b and dropped, d is 0.2 from b and kept. The target
  // is 0.05 from d and dropped as well, which leaves 1.0 and 1.2.
  const std::vector<kc::AimTarget> via = {kc::AimTarget(a), kc::AimTarget(b), kc::AimTarget(c), kc::AimTarget(d)};
  kc::MoveTarget start = TransitionsAt(0.0f, 0.0f);
  kc::MoveTarget target = TransitionsAt(1.25f, 0.0f);
  target.SetFacing(2.5f, 722);
  follower.Begin(nullptr, &start, &via, &target, nullptr);
  ASSERT_EQ(follower.m_points.size(), 2u);
  EXPECT_FLOAT_EQ(follower.m_points[0].x, 1.0f);
  EXPECT_FLOAT_EQ(follower.m_points[1].x, 1.2f);
  // The facing is kept although the target's own point was dropped.
  EXPECT_TRUE(follower.m_hasFacing);
  EXPECT_FLOAT_EQ(follower.m_facing, 2.5f);
  // A speed on the request replaces the run speed.
  kc::PathFollowTransition slow(table);
  kc::MoveTarget paced = TransitionsAt(3.0f, 0.0f);
  // Lies between the walk's 1.0 and the run's 5.0, so the result cannot be mistaken for either
  // table speed.
  paced.SetSpeed(2.0f);
  table.m_walkSpeed = 1.0f;
  // A null list of via points is accepted and means that there are none.
  slow.Begin(nullptr, &start, nullptr, &paced, nullptr);
  EXPECT_FLOAT_EQ(slow.m_speed, 2.0f);
}

TEST(SoldierTransitions, AShortStepWalksAtTheWalkSpeedWhateverTheRequest) {
  kc::LocomotionTuning table;
  table.m_walkSpeed = 2.0f;
  kc::ShortMoveTransition step(table);
  kc::MoveTarget start = TransitionsAt(0.0f, 0.0f);
  // A speed that must not show up: the step moves at the table's 2.0 instead.
  start.SetSpeed(9.0f);
  kc::MoveTarget target = TransitionsAt(0.0f, 1.0f);
  const float corner[3] = {0.0f, 0.5f, 0.0f};
  const std::vector<kc::AimTarget> via = {kc::AimTarget(corner)};
  step.Begin(nullptr, &start, &via, &target, nullptr);
  ASSERT_EQ(step.m_points.size(), 3u) << "start, via and target, none filtered";
  struct StepCase {
    float dt;
    bool done;
  };
  // Standing exactly on the last point is not passing it.
  const StepCase steps[] = {{0.1f, false}, {0.2f, false}, {0.2f, false}, {0.05f, true}};
  float expected = 0.0f;
  for (const StepCase& s : steps) {
    expected += 2.0f * s.dt;
    EXPECT_EQ(step.Update(s.dt, nullptr), s.done);
    EXPECT_FLOAT_EQ(step.m_distance, expected);
  }
}

}  // namespace
