// Paths of the locomotion planner: targets, pieces, the path queries, the angle helpers and
// building; OracleVectors writes curves, bends and frames for the NumPy geometry model.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "anim/locomotion/locomotion_path.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;

// Checks planar path geometry from the bottom up: headings and angle differences first, then
// targets, straight paths and their queries, and finally bent paths with their corners. Points go
// into BuildPath, which makes straight pieces; ComputePieceHeadings gives the pieces their end
// headings and BendPiece turns them into Bezier curves. Distances along a path are arc lengths
// from its start. The last test compares nothing itself but writes inputs together with results
// for an outside model.
constexpr float kLocoPathDeg = 3.14159265f / 180.0f;

kc::MoveTarget LocoPathTarget(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::MoveTarget(p);
}

kc::AimTarget LocoPathAim(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::AimTarget(p);
}

// Builds, heads and bends a path the way the planner does, with no fixed corners.
kc::LocomotionPath LocoPathBent(const kc::MoveTarget& start, const std::vector<kc::AimTarget>& points,
                                const kc::MoveTarget& target) {
  // The order matters: BendPiece shapes each curve from the headings that ComputePieceHeadings has
  // put on the piece, and those come from neighbouring pieces and the two ends, so they must be
  // known for the whole path first.
  kc::LocomotionPath path = kc::BuildPath(start.position, points, target.position);
  kc::ComputePieceHeadings(path, start, target);
  for (auto& piece : path) kc::BendPiece(*piece);
  return path;
}

TEST(LocomotionPathAngles, DirectionsWrapsAndSignedAngles) {
  struct LocoPathDirectionCase {
    kc::Vec2 v;
    float degrees;
  };
  // Headings run counter-clockwise from +y, so -x is 90 and +x is 270. A zero vector gives 0. A
  // direction a hair to the right of +y must give 0 too, not 360.
  const LocoPathDirectionCase directions[] = {
      {{0, 1}, 0}, {{-1, 0}, 90}, {{0, -1}, 180}, {{1, 0}, 270}, {{0, 0}, 0}, {{-3, 3}, 45}, {{1e-9f, 1}, 0},
  };
  for (const auto& c : directions) EXPECT_NEAR(kc::DirectionToHeadingDegrees(c.v), c.degrees, 1e-3) << c.v.x << "," << c.v.y;

  struct LocoPathWrapCase {
    float in, out;
  };
  // The result stays below 360. Adding 360 to -1e-6 rounds to exactly 360 in a float, so that
  // input needs to come out as 0.
  const LocoPathWrapCase wraps[] = {{0, 0}, {360, 0}, {-360, 0}, {370, 10}, {-10, 350}, {-1e-6f, 0}, {725, 5}};
  for (const auto& c : wraps) EXPECT_NEAR(kc::WrapDegrees(c.in), c.out, 1e-3) << c.in;
  EXPECT_EQ(kc::WrapRadians(-kc::kLocoTwoPi), 0.0f);
  EXPECT_NEAR(kc::WrapRadians(-0.5f), kc::kLocoTwoPi - 0.5f, 1e-6);

  struct LocoPathSignedCase {
    float a, b, out;
  };
  // The difference goes from a to b by the shorter way, above -180 and up to 180. Exactly half a
  // turn is +180 in both directions, while 0 to 181 becomes -179.
  const LocoPathSignedCase signedAngles[] = {
      {350, 10, 20}, {10, 350, -20}, {0, 180, 180}, {180, 0, 180}, {90, 270, 180}, {0, 181, -179}, {-30, 30, 60},
  };
  for (const auto& c : signedAngles) {
    EXPECT_NEAR(kc::SignedAngleDegrees(c.a, c.b), c.out, 1e-3) << c.a << "->" << c.b;
    EXPECT_NEAR(kc::SignedAngle(c.a * kLocoPathDeg, c.b * kLocoPathDeg), c.out * kLocoPathDeg, 1e-4) << c.a << "->" << c.b;
  }
  const kc::Vec2 d = kc::HeadingDirection(kc::kLocoPi / 2);
  EXPECT_NEAR(d.x, -1.0f, 1e-6);
  EXPECT_NEAR(d.y, 0.0f, 1e-6);
  // Turns the vector a quarter clockwise: (x, y) becomes (y, -x).
  EXPECT_EQ(kc::Perpendicular({1, 2}).x, 2.0f);
  EXPECT_EQ(kc::Perpendicular({1, 2}).y, -1.0f);
}

TEST(LocomotionPathTargets, FacingWrapsAndFlagsFollowTheSetters) {
  kc::MoveTarget t = LocoPathTarget(1, 2);
  EXPECT_FALSE(t.HasFacing());
  EXPECT_FALSE(t.HasSpeed());
  // A full turn wraps to exactly 0, and -pi / 2 further down becomes 1.5 pi. The mode is stored
  // with the facing, so the second call replaces 7 by 3.
  t.SetFacing(kc::kLocoTwoPi, 7);
  EXPECT_EQ(t.GetFacing(), 0.0f);
  EXPECT_EQ(t.GetMode(), 7u);
  EXPECT_TRUE(t.HasFacing());
  t.SetFacing(-kc::kLocoPi / 2, 3);
  EXPECT_NEAR(t.GetFacing(), 1.5f * kc::kLocoPi, 1e-5);
  t.SetSpeed(2.5f);
  // Copied after all setters have run, to show that the copy carries the flags as well as the
  // values.
  const kc::MoveTarget copy = t;
  float p[3];
  copy.GetPosition(p);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_TRUE(copy.HasSpeed());
  EXPECT_EQ(copy.GetSpeed(), 2.5f);
  EXPECT_EQ(copy.GetMode(), 3u);
  kc::AimTarget a = LocoPathAim(0, 0);
  EXPECT_FALSE(a.hasSpeed);
  a.SetValue(1.5f);
  EXPECT_TRUE(a.hasSpeed);
  EXPECT_EQ(a.speed, 1.5f);
}

TEST(LocomotionPathQueries, StraightPiecesAndTheWalkAlongThem) {
  const kc::MoveTarget start = LocoPathTarget(0, 0), target = LocoPathTarget(3, 4);
  const std::vector<kc::AimTarget> points = {LocoPathAim(0, 4), LocoPathAim(0, 4)};  // a repeated point is dropped
  // The path goes 4 up and 3 to the right. The repeated point would make a piece of length 0,
  // which has no direction, so two pieces remain and not three.
  kc::LocomotionPath path = kc::BuildPath(start.position, points, target.position);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_FLOAT_EQ(kc::GetPathLength(path), 7.0f);
  EXPECT_FLOAT_EQ(kc::GetLengthOfFirstPieces(path, 0), 0.0f);
  EXPECT_FLOAT_EQ(kc::GetLengthOfFirstPieces(path, 1), 4.0f);
  struct LocoPathPointCase {
    float d, x, y, heading;
  };
  // At distance 4, right on the corner, the heading is still that of the first piece. One unit
  // later the walk is on the second piece, at (1, 4), looking along +x.
  const LocoPathPointCase cases[] = {
      {0, 0, 0, 0}, {2, 0, 2, 0}, {4, 0, 4, 0}, {5, 1, 4, 270 * kLocoPathDeg}, {7, 3, 4, 270 * kLocoPathDeg},
      {50, 3, 4, 270 * kLocoPathDeg},  // beyond the end: the end of the last piece
  };
  for (const auto& c : cases) {
    kc::Vec2 p;
    kc::GetPointAt(path, c.d, p);
    EXPECT_NEAR(p.x, c.x, 1e-5) << c.d;
    EXPECT_NEAR(p.y, c.y, 1e-5) << c.d;
    EXPECT_NEAR(kc::GetHeadingAt(path, c.d), c.heading, 1e-5) << c.d;
  }
  kc::Vec2 s;
  kc::GetPieceStart(path, 1, s);
  EXPECT_EQ(s.y, 4.0f);
  // An index past the last piece gives the end of the path, here (3, 4).
  kc::GetPieceStart(path, 9, s);
  EXPECT_EQ(s.x, 3.0f);
  // Straight, the polyline distance is the path distance.
  EXPECT_FLOAT_EQ(kc::MapPolylineDistance(path, 5.5f), 5.5f);
  EXPECT_NEAR(kc::PolylineLength(start.position, points, target.position), 7.0f, 1e-6);

  kc::PlanarFrame frame;
  // Distance 5 is on the second piece, whose heading of 270 degrees is +x, so the frame has to
  // carry local +y onto world +x.
  kc::GetFrameAt(path, 5.0f, frame);
  const kc::Vec2 ahead = kc::TransformDirection(frame, {0, 1});  // local +y is the heading
  EXPECT_NEAR(ahead.x, 1.0f, 1e-5);
  EXPECT_NEAR(ahead.y, 0.0f, 1e-5);
  // A frame composed with its inverse must change nothing, so the point comes back as it went in.
  const kc::Vec2 back = kc::TransformPoint(kc::Compose(frame, kc::Inverse(frame)), {0.3f, -2.0f});
  EXPECT_NEAR(back.x, 0.3f, 1e-5);
  EXPECT_NEAR(back.y, -2.0f, 1e-5);

  // Start and target coincide and there are no points between, so no piece has a length and the
  // path is empty.
  EXPECT_TRUE(kc::BuildPath(start.position, {}, start.position).empty());
  kc::LocomotionPath empty;
  // Starts away from the origin, so the 0 read below shows that the query wrote its output even
  // for an empty path.
  kc::Vec2 none{5, 5};
  kc::GetPointAt(empty, 1.0f, none);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(kc::GetPathLength(empty), 0.0f);
}

TEST(LocomotionPathBuilding, BentCornersMeetWithOneHeadingAndFixedPiecesStayStraight) {
  const kc::MoveTarget start = LocoPathTarget(0, 0), target = LocoPathTarget(4, 4);
  const std::vector<kc::AimTarget> points = {LocoPathAim(0, 4)};
  kc::LocomotionPath path = LocoPathBent(start, points, target);
  ASSERT_EQ(path.size(), 2u);
  // The straight piece is 4 long; the bent one has its own length, and the corner is found at that
  // distance from now on.
  const float corner = path[0]->GetLength();
  EXPECT_GT(corner, 4.0f * 0.95f);
  // Both arms at the corner lie along the bisector of 0 and 270 degrees, so the curves meet
  // with one tangent.
  const auto& first = static_cast<const kc::BezierPiece&>(*path[0]->subPieces.at(0));
  const auto& second = static_cast<const kc::BezierPiece&>(*path[1]->subPieces.at(0));
  // 315 degrees is halfway between 0, which counts as 360 here, and 270. The last arm of the first
  // curve and the first arm of the second share it.
  EXPECT_NEAR(kc::DirectionToHeadingDegrees(first.p[3] - first.p[2]), 315.0f, 1e-3);
  EXPECT_NEAR(kc::DirectionToHeadingDegrees(second.p[1] - second.p[0]), 315.0f, 1e-3);
  // The two samples sit just either side of the corner, where the curves are still turning, hence
  // the wide tolerance of 0.3 radians.
  EXPECT_NEAR(kc::SignedAngle(kc::GetHeadingAt(path, corner - 1e-3f), kc::GetHeadingAt(path, corner + 1e-3f)), 0.0f, 0.3f);
  // The end of a curve looks back and turns round: it still points forward.
  EXPECT_NEAR(kc::SignedAngle(kc::GetHeadingAt(path, kc::GetPathLength(path)), 270 * kLocoPathDeg), 0.0f, 0.05f);
  // Polyline distances land on the same corner of the bent path.
  EXPECT_NEAR(kc::MapPolylineDistance(path, 4.0f), corner, 1e-4);

  kc::LocomotionPath fixed = kc::BuildPath(start.position, points, target.position);
  // Fixes both ends of the second piece but only the far end of the first. The flags must be set
  // before the headings are computed, because they decide which heading an end gets.
  fixed[0]->endFixed = 1;
  fixed[1]->startFixed = 1;
  fixed[1]->endFixed = 1;
  kc::ComputePieceHeadings(fixed, start, target);
  for (auto& piece : fixed) kc::BendPiece(*piece);
  EXPECT_TRUE(fixed[1]->subPieces.empty());
  for (float d : {4.01f, 5.0f, 7.9f}) EXPECT_NEAR(kc::GetHeadingAt(fixed, d), 270 * kLocoPathDeg, 1e-5);
  // The fixed end of the first piece takes the straight heading at the corner.
  EXPECT_NEAR(kc::SignedAngle(kc::GetHeadingAt(fixed, fixed[0]->GetLength() - 1e-3f), 0.0f), 0.0f, 0.05f);
}

TEST(LocomotionPathBuilding, CornersReportTheirTurns) {
  kc::MoveTarget start = LocoPathTarget(0, 0), target = LocoPathTarget(4, 4);
  // Facing 90 while the first piece runs along 0 makes the first turn -90. At the inner corner the
  // path goes from 0 to 270, which by the shorter way is -90 again.
  start.SetFacing(90 * kLocoPathDeg, 0);
  const std::vector<kc::AimTarget> points = {LocoPathAim(0, 4)};
  kc::LocomotionPath path = kc::BuildPath(start.position, points, target.position);
  // The iterator only points at the path and the two targets, so they have to outlive the walk.
  // Two pieces give three corners: the start, the point between and the target.
  kc::PathCornerIterator it{&path, &start, &target, 0};
  kc::PathCorner corner;
  std::vector<kc::PathCorner> corners;
  while (kc::NextCorner(it, corner)) corners.push_back(corner);
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_TRUE(corners[0].first);
  EXPECT_NEAR(corners[0].turn, -90 * kLocoPathDeg, 1e-5);
  EXPECT_NEAR(corners[1].turn, -90 * kLocoPathDeg, 1e-5);
  EXPECT_TRUE(corners[2].last);
  EXPECT_EQ(corners[2].turn, 0.0f);  // the target has no facing

  float position[3];
  // Starts as true so that the check on point 1, which has no speed, proves the flag is
  // overwritten.
  bool hasSpeed = true;
  float speed = 0;
  target.SetSpeed(3.0f);
  // Requests are numbered through: 0 is the start, 1 the single point between, 2 the target, and 3
  // is past the end and returns false.
  ASSERT_TRUE(kc::GetRequestPoint(start, points, target, 1, position, hasSpeed, speed));
  EXPECT_EQ(position[1], 4.0f);
  EXPECT_FALSE(hasSpeed);
  ASSERT_TRUE(kc::GetRequestPoint(start, points, target, 2, position, hasSpeed, speed));
  EXPECT_TRUE(hasSpeed);
  EXPECT_EQ(speed, 3.0f);
  EXPECT_FALSE(kc::GetRequestPoint(start, points, target, 3, position, hasSpeed, speed));
}

// Random and edge curves, bends and bent paths for the NumPy model of the same rules.
TEST(OracleVectors, LocomotionPathGeometry) {
  VectorFile out("anim_locomotion_path.txt");
  OPEN_OR_SKIP(out);
  // The fixed seed keeps the curves the same from run to run. All loops draw from this one
  // generator, so an extra draw anywhere shifts the values after it. Each line holds its inputs as
  // well as its results, so the model doesn't need the generator.
  std::mt19937 rng(142);
  std::uniform_real_distribution<float> coord(-6.0f, 6.0f), angle(-7.0f, 7.0f), unit(0.0f, 1.0f);
  for (const kc::Vec2 v : {kc::Vec2{1, 0}, kc::Vec2{-1, 0}, kc::Vec2{0, -1}, kc::Vec2{0, 1}, kc::Vec2{0, 0},
                           kc::Vec2{1e-7f, 1}, kc::Vec2{-2, -2}}) {
    out.Word("dir").Floats({v.x, v.y, kc::DirectionToHeadingDegrees(v)}).End();
  }
  for (int i = 0; i < 60; ++i) {
    const kc::Vec2 v{coord(rng), coord(rng)};
    out.Word("dir").Floats({v.x, v.y, kc::DirectionToHeadingDegrees(v)}).End();
    const float a = angle(rng), b = angle(rng);
    out.Word("signed").Floats({a, b, kc::SignedAngle(a, b)}).End();
  }
  for (int i = 0; i < 40; ++i) {
    kc::Vec2 p[4];
    for (auto& q : p) q = {coord(rng), coord(rng)};
    if (i == 0) p[1] = p[0], p[2] = p[3];  // arms of length 0
    const kc::BezierPiece curve(p[0], p[1], p[2], p[3]);
    out.Word("bezier");
    for (const auto& q : p) out.Floats({q.x, q.y});
    out.Floats({curve.length});
    // Writes the table that relates arc length to curve parameter too, so the model can check the
    // stored entries as well as the points looked up through them.
    for (const auto& e : curve.table) out.Floats({e.s, e.t});
    for (int k = 0; k <= 12; ++k) {
      // Samples 0 to 10 step by tenths of the length and 11 lies at 1.1 times it, past the end.
      // Sample 12 falls at random in the last 0.9%, close to where the curve stops.
      const float d = k == 12 ? curve.length * (0.991f + 0.009f * unit(rng)) : curve.length * (k / 10.0f);
      kc::Vec2 point;
      curve.GetPoint(d, point);
      out.Floats({d, point.x, point.y, curve.GetHeading(d)});
    }
    out.End();
  }
  for (int i = 0; i < 60; ++i) {
    const kc::Vec2 a{coord(rng), coord(rng)};
    // Every third case puts b only 0.05 to 0.55 away, on both sides of the distance 0.4 passed
    // below; the others reach 0.5 to 3.5.
    const float reach = i % 3 == 0 ? 0.05f + 0.5f * unit(rng) : 3.0f * unit(rng) + 0.5f;
    const float dir = angle(rng);
    const kc::Vec2 b = a + kc::Scale(kc::HeadingDirection(dir), reach);
    // Every fourth heading is within 0.1 radians of the line from a to b, to cover approaches that
    // are nearly straight.
    const float h = i % 4 == 0 ? dir + 0.2f * (unit(rng) - 0.5f) : angle(rng);
    const kc::Vec2 q = kc::ApproachPoint(a, b, h, 0.4f);
    out.Word("approach").Floats({a.x, a.y, b.x, b.y, h, 0.4f, q.x, q.y}).End();
  }
  for (int i = 0; i < 30; ++i) {
    // Gives one to four pieces, with one point fewer between the ends.
    const int count = 1 + i % 4;
    kc::MoveTarget start = LocoPathTarget(coord(rng), coord(rng));
    kc::MoveTarget target = LocoPathTarget(coord(rng), coord(rng));
    // Facings at the start follow i % 2 and at the target i % 3, so with and without occur in all
    // four combinations.
    if (i % 2) start.SetFacing(angle(rng), 0);
    if (i % 3) target.SetFacing(angle(rng), 0);
    std::vector<kc::AimTarget> points;
    for (int k = 1; k < count; ++k) points.push_back(LocoPathAim(coord(rng), coord(rng)));
    const kc::LocomotionPath path = LocoPathBent(start, points, target);
    // The flag is written ahead of each facing because the number is written even when none was
    // set; it counts only when the flag is 1.
    out.Word("path").Int(start.hasFacing).Floats({start.facing}).Int(target.hasFacing).Floats({target.facing});
    // Counts the coordinate pairs that follow: the start, the points between and the target.
    out.Int(static_cast<int64_t>(points.size() + 2)).Floats({start.position[0], start.position[1]});
    for (const auto& p : points) out.Floats({p.position[0], p.position[1]});
    out.Floats({target.position[0], target.position[1]});
    for (const auto& piece : path) {
      // Each bent piece holds its curve as the first sub-piece. A piece left straight would have
      // none, and at() would throw instead of reading past the end.
      const auto& curve = static_cast<const kc::BezierPiece&>(*piece->subPieces.at(0));
      out.Word("piece");
      for (const auto& q : curve.p) out.Floats({q.x, q.y});
    }
    out.Word("frames");
    const float length = kc::GetPathLength(path);
    for (int k = 0; k <= 16; ++k) {
      // The step is a fifteenth of the length, so k = 15 is the very end and k = 16 lies a
      // fifteenth beyond it.
      const float d = length * (k / 15.0f);  // the last is past the end
      kc::PlanarFrame f;
      kc::GetFrameAt(path, d, f);
      out.Floats({d, f.a, f.b, f.c, f.d, f.e, f.f});
    }
    out.End();
  }
}

}  // namespace
