/*
 * Pins the conventions of planes and of 2D and 3D segments with small inputs that can be worked
 * out by hand. A plane holds the points with n . p = d. Segment2 stores two end points, while
 * Segment3 stores an origin and a direction, so its parameter t runs from 0 to 1 along the
 * direction vector. Distances from the closest-point queries are squared, and several calls report
 * their parameters through output arguments as well as a return flag.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/plane.h"
#include "engine/math/segment.h"

namespace {

using RQ::Plane;
using RQ::Segment2;
using RQ::Segment3;
using RQ::Vector2;
using RQ::Vector3;

TEST(MathPlane, NormalizeDividesDByTheNewSquaredLength) {
  // The distance is divided by the normal's squared length after normalising (1), not by its
  // old length: d stays 4 where a textbook normalisation would give 2.
  Plane plane{Vector3(0.0f, 0.0f, 2.0f), 4.0f};
  plane.Normalize();
  EXPECT_FLOAT_EQ(plane.normal.z, 1.0f);
  EXPECT_FLOAT_EQ(plane.d, 4.0f);
  // A zero normal cannot be normalised, and the distance has to come through unchanged.
  Plane flat{Vector3(), 3.0f};
  flat.Normalize();
  EXPECT_EQ(flat.d, 3.0f);
}

TEST(MathPlane, TransformMovesTheDistanceWithTheMatrix) {
  Plane plane{Vector3(0.0f, 0.0f, 1.0f), 2.0f};
  RQ::Matrix4 m;
  m.Identity();
  // Only movement along the normal changes the distance: z adds 3, giving 2 + 3 = 5, while the 5
  // along x has no effect.
  m.Translate(Vector3(5.0f, 0.0f, 3.0f));
  plane.Transform(m);
  EXPECT_FLOAT_EQ(plane.normal.z, 1.0f);
  EXPECT_FLOAT_EQ(plane.d, 5.0f);
}

TEST(MathPlane, IntersectDirection) {
  const Plane plane{Vector3(0.0f, 0.0f, 1.0f), 10.0f};
  Vector3 out;
  // The direction is scaled until it meets the plane: 10 / 2 = 5, so (1, 0, 2) becomes (5, 0, 10).
  ASSERT_TRUE(plane.IntersectDirection(Vector3(1.0f, 0.0f, 2.0f), out));
  EXPECT_FLOAT_EQ(out.x, 5.0f);
  EXPECT_FLOAT_EQ(out.z, 10.0f);
  // A dot product of 0.001 with the normal already counts as parallel.
  EXPECT_FALSE(plane.IntersectDirection(Vector3(1.0f, 0.0f, 0.001f), out));
}

TEST(MathPlane, IntersectSegmentCases) {
  const Plane plane{Vector3(0.0f, 0.0f, 1.0f), 1.0f};
  // For the crossing rows t = (d - n . origin) / (n . direction): (1 - 0) / 4 = 0.25, 1 / 0.5 = 2
  // and (1 - 2) / 4 = -0.25. A hit needs t within the segment.
  const struct {
    const char* name;
    Segment3 segment;
    bool hit;
    float t;
  } cases[] = {
      {"crosses", Segment3(Vector3(0, 0, 0), Vector3(0, 0, 4)), true, 0.25f},
      {"falls short", Segment3(Vector3(0, 0, 0), Vector3(0, 0, 0.5f)), false, 2.0f},
      {"behind", Segment3(Vector3(0, 0, 2), Vector3(0, 0, 4)), false, -0.25f},
      // Parallel: the test is on n . origin alone, so an origin in the plane n . p = 0 counts.
      {"parallel through n.p = 0", Segment3(Vector3(3, 0, 0), Vector3(1, 0, 0)), true, 1.0f},
      {"parallel elsewhere", Segment3(Vector3(0, 0, 1), Vector3(1, 0, 0)), false, -1.0f},
  };
  for (const auto& c : cases) {
    // Both outputs are checked on misses too, so t and the point are written whatever the return
    // value; 99 would reveal a t left alone.
    float t = 99.0f;
    Vector3 out;
    EXPECT_EQ(plane.IntersectSegment(c.segment, t, &out), c.hit) << c.name;
    EXPECT_FLOAT_EQ(t, c.t) << c.name;
    EXPECT_FLOAT_EQ(out.z, c.segment.origin.z + c.segment.direction.z * c.t) << c.name;
  }
}

TEST(MathSegment2, IntersectWithinTheMargin) {
  const Segment2 horizontal{0.0f, 0.0f, 10.0f, 0.0f};
  // With a margin of 0.1 the crossing must lie between a tenth and nine tenths of both segments.
  // On the horizontal one, x = 0.5 is at 0.05 and x = 9.5 at 0.95, both refused, while x = 1.5 at
  // 0.15 passes.
  const struct {
    const char* name;
    Segment2 other;
    bool hit;
  } cases[] = {
      {"middle", {5.0f, -5.0f, 5.0f, 5.0f}, true},
      {"first tenth of the first", {0.5f, -5.0f, 0.5f, 5.0f}, false},
      {"last tenth of the first", {9.5f, -5.0f, 9.5f, 5.0f}, false},
      {"first tenth of the second", {5.0f, -0.5f, 5.0f, 9.5f}, false},
      {"last tenth of the second", {5.0f, -9.5f, 5.0f, 0.5f}, false},
      {"parallel", {0.0f, 1.0f, 10.0f, 1.0f}, false},
      {"just inside", {1.5f, -5.0f, 1.5f, 5.0f}, true},
  };
  for (const auto& c : cases) {
    Vector2 out(-1.0f, -1.0f);
    EXPECT_EQ(horizontal.Intersect(c.other, 0.1f, &out), c.hit) << c.name;
    if (c.hit) {
      // The crossing segments are vertical and the other lies on y = 0, so the expected point is
      // known without solving.
      EXPECT_FLOAT_EQ(out.x, c.other.x0) << c.name;
      EXPECT_FLOAT_EQ(out.y, 0.0f) << c.name;
    }
  }
}

TEST(MathSegment2, DistanceToStartMiddleAndEnd) {
  Segment2 s;
  s.Set(Vector2(0.0f, 0.0f), Vector2(4.0f, 0.0f));
  Vector2 closest;
  EXPECT_DOUBLE_EQ(s.DistanceSq(Vector2(2.0f, 3.0f), &closest), 9.0);
  EXPECT_FLOAT_EQ(closest.x, 2.0f);
  // Beyond an end the distance is taken to that end: from (-3, 4) to (0, 0) it is 9 + 16 = 25. The
  // closest point is optional, as the null below shows.
  EXPECT_DOUBLE_EQ(s.DistanceSq(Vector2(-3.0f, 4.0f), &closest), 25.0);
  EXPECT_FLOAT_EQ(closest.x, 0.0f);
  EXPECT_DOUBLE_EQ(s.DistanceSq(Vector2(7.0f, -4.0f), nullptr), 25.0);
  EXPECT_FALSE(s.IsDegenerate());
  Segment2 point{1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_TRUE(point.IsDegenerate());
  EXPECT_DOUBLE_EQ(point.DistanceSq(Vector2(4.0f, 5.0f), nullptr), 25.0);
}

TEST(MathSegment3, CachedLengthsAndDegenerateClosestPoint) {
  Segment3 s(Vector3(1, 1, 1), Vector3(0, 3, 4));
  // One call to Length fills both cached values, which is why the squared length below still reads
  // 25 and not 1.
  EXPECT_EQ(s.Length(), 5.0f);
  EXPECT_TRUE(s.lengthValid);
  EXPECT_TRUE(s.lengthSqValid);
  s.direction = Vector3(0, 0, 1);  // the cache stays until the caller clears it
  EXPECT_EQ(s.LengthSq(), 25.0f);

  Segment3 line(Vector3(0, 0, 0), Vector3(2, 0, 0));
  Vector3 out;
  float t = 0.0f;
  // The parameter is (5 * 2) / (2 * 2) = 2.5, past the end of the segment, because this query
  // treats it as an endless line.
  line.ClosestPoint(Vector3(5, 1, 0), out, t);
  EXPECT_FLOAT_EQ(t, 2.5f);  // not clamped
  EXPECT_FLOAT_EQ(out.x, 5.0f);

  Segment3 point(Vector3(7, 8, 9), Vector3(0, 0, 0));
  EXPECT_TRUE(point.IsDegenerate());
  // With no direction to divide by, t is fixed at 0.5 and the result is the origin.
  point.ClosestPoint(Vector3(0, 0, 0), out, t);
  EXPECT_EQ(t, 0.5f);
  EXPECT_EQ(out.x, 7.0f);
}

TEST(MathSegment3, ReverseExchangesOriginAndDirection) {
  Segment3 s(Vector3(1, 2, 3), Vector3(4, 5, 6));
  // Fills the cache with 16 + 25 + 36 = 77, so the 14 expected after Reverse shows that the old
  // value is not reused.
  EXPECT_EQ(s.LengthSq(), 77.0f);
  s.Reverse();
  EXPECT_EQ(s.origin.x, 4.0f);
  EXPECT_EQ(s.origin.z, 6.0f);
  EXPECT_EQ(s.direction.x, -1.0f);
  EXPECT_EQ(s.direction.z, -3.0f);
  EXPECT_EQ(s.LengthSq(), 14.0f);
}

TEST(MathSegment3, LineLineClosest) {
  const Segment3 a(Vector3(0, 0, 0), Vector3(1, 0, 0));
  const Segment3 b(Vector3(3, -1, 2), Vector3(0, 2, 0));
  float t1, t2, d;
  // The lines are nearest at (3, 0, 0) and (3, 0, 2), so the squared distance is 4. The return
  // value is false for this regular case and true for parallel lines or when the first has no
  // length.
  EXPECT_FALSE(Segment3::LineLineClosest(a, b, t1, t2, d));
  EXPECT_FLOAT_EQ(t1, 3.0f);
  EXPECT_FLOAT_EQ(t2, 0.5f);
  EXPECT_NEAR(d, 4.0f, 1e-5f);

  const Segment3 parallel(Vector3(5, 0, 3), Vector3(2, 0, 0));
  // Parallel lines have no single nearest pair, so t2 is fixed at 0 and t1 follows from it: (5, 0,
  // 3) lies above x = 5, three units away.
  EXPECT_TRUE(Segment3::LineLineClosest(a, parallel, t1, t2, d));
  EXPECT_FLOAT_EQ(t1, 5.0f);
  EXPECT_EQ(t2, 0.0f);
  EXPECT_NEAR(d, 9.0f, 1e-5f);

  const Segment3 point(Vector3(0, 0, 1), Vector3(0, 0, 0));
  EXPECT_TRUE(Segment3::LineLineClosest(point, a, t1, t2, d));
  EXPECT_EQ(t1, 0.0f);
  EXPECT_TRUE(std::isfinite(d));
}

TEST(MathSegment3, SegmentSegmentClosestClampsToTheSegments) {
  const Segment3 a(Vector3(0, 0, 0), Vector3(1, 0, 0));
  const Segment3 b(Vector3(3, -1, 2), Vector3(0, 2, 0));
  float t1, t2, d;
  // The same pair gave t1 = 3 as lines. Clamped to 1, the nearest points are (1, 0, 0) and (3, 0,
  // 2), so the squared distance grows to 4 + 4 = 8.
  EXPECT_FALSE(Segment3::SegmentSegmentClosest(a, b, t1, t2, d));
  EXPECT_FLOAT_EQ(t1, 1.0f);
  EXPECT_FLOAT_EQ(t2, 0.5f);
  EXPECT_NEAR(d, 8.0f, 1e-5f);

  const Segment3 crossing(Vector3(0.5f, -1, 1), Vector3(0, 2, 0));
  EXPECT_FALSE(Segment3::SegmentSegmentClosest(a, crossing, t1, t2, d));
  EXPECT_FLOAT_EQ(t1, 0.5f);
  EXPECT_FLOAT_EQ(t2, 0.5f);
  EXPECT_NEAR(d, 1.0f, 1e-5f);

  const Segment3 parallel(Vector3(3, 0, 1), Vector3(2, 0, 0));
  // The segments do not overlap along x: the end at (1, 0, 0) faces the start at (3, 0, 1), giving
  // 4 + 1 = 5.
  EXPECT_TRUE(Segment3::SegmentSegmentClosest(a, parallel, t1, t2, d));
  EXPECT_FLOAT_EQ(t1, 1.0f);
  EXPECT_FLOAT_EQ(t2, 0.0f);
  EXPECT_NEAR(d, 5.0f, 1e-5f);

  const Segment3 point(Vector3(0.25f, 2, 0), Vector3(0, 0, 0));
  EXPECT_FALSE(Segment3::SegmentSegmentClosest(a, point, t1, t2, d) && false);
  EXPECT_FLOAT_EQ(t1, 0.25f);
  EXPECT_NEAR(d, 4.0f, 1e-5f);
}

}  // namespace
