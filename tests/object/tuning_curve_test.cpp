#include <gtest/gtest.h>

#include "object/base/tuning_curve.h"
#include "support/oracle_vector_file.h"

namespace {

struct TuningCurveCase {
  const char* label;
  float points[10];
  float t;
  float x;
  float y;
};

// Ends, a curve below zero, the symmetric hump and a t outside 0..1 (used as given).
const TuningCurveCase kTuningCurveCases[] = {
    {"start is the first point", {0.5f, 0.25f, 1, 2, 3, 4, 5, 6, 7, 8}, 0.0f, 0.5f, 0.25f},
    {"end is the last point", {0.5f, 0.25f, 1, 2, 3, 4, 5, 6, 7, 8}, 1.0f, 7.0f, 8.0f},
    {"negative end raised to 0", {0, 1, 0, 1, 0, 1, 0, 1, 2, -3}, 1.0f, 2.0f, 0.0f},
    {"all below zero", {0, -1, 0.25f, -1, 0.5f, -1, 0.75f, -1, 1, -1}, 0.37f, 0.37f, 0.0f},
    {"hump at the middle", {0, 0, 0, 1, 0, 1, 0, 1, 0, 0}, 0.5f, 0.0f, 0.875f},
    {"straight line past its end", {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1}, 2.0f,
     2.0f, 2.0f},
};

TEST(TuningCurve, EvaluatesControlPointTable) {
  for (const TuningCurveCase& c : kTuningCurveCases) {
    SCOPED_TRACE(c.label);
    const TuningCurve curve(c.points);
    const TuningPoint p = curve.Point(c.t);
    EXPECT_NEAR(p.x, c.x, 1e-6f);
    EXPECT_NEAR(p.y, c.y, 1e-6f);
    EXPECT_EQ(curve.EvaluateY(c.t), p.y);
    EXPECT_EQ(curve.Evaluate(c.t), p.y);
  }
}

TEST(TuningCurve, SetPointIgnoresIndexesOutsideTheFive) {
  TuningCurve curve;
  curve.SetPoint(4, TuningPoint{1.0f, 1.0f});
  curve.SetPoint(5, TuningPoint{9.0f, 9.0f});
  curve.SetPoint(-1, TuningPoint{9.0f, 9.0f});
  EXPECT_EQ(curve.ControlPoint(4).y, 1.0f);
  EXPECT_EQ(curve.ControlPoint(5).y, 0.0f);
  EXPECT_EQ(curve.Point(1.0f).x, 1.0f);
  EXPECT_EQ(curve.Point(0.0f).x, 0.0f);
}

// Only the result's y is raised to 0: x keeps its sign, and a hump that dips below zero on the
// way still reads its true value where it comes back up.
TEST(TuningCurve, OnlyTheResultsYIsRaisedToZero) {
  const float allBelow[10] = {0, -1, 0.25f, -1, 0.5f, -1, 0.75f, -1, 1, -1};
  const TuningCurve below(allBelow);
  for (int i = -4; i <= 14; ++i) {
    const float t = static_cast<float>(i) / 10.0f;
    EXPECT_EQ(below.Evaluate(t), 0.0f) << t;
  }
  // (-2,-4), (-2,4), (-2,4), (-2,4), (-2,-4): x is -2 everywhere; at t = 0.5 y is
  // -4/16 + 4 * (4/16 + 6/16 + 4/16) - 4/16 = 3.0.
  const float dip[10] = {-2, -4, -2, 4, -2, 4, -2, 4, -2, -4};
  const TuningCurve curve(dip);
  EXPECT_FLOAT_EQ(curve.Point(0.5f).x, -2.0f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 3.0f);
  EXPECT_EQ(curve.Evaluate(0.0f), 0.0f);
  EXPECT_EQ(curve.Point(0.0f).x, -2.0f);
  // A point's y of 0 stays 0 (no sign games with -0.0 that a caller could see as below).
  EXPECT_FALSE(curve.Evaluate(1.0f) < 0.0f);
}

// Curves and parameters for the Python check, which evaluates the curve in Bernstein form.
TEST(OracleVectors, TuningCurve) {
  VectorFile file("tuning_curve.txt");
  OPEN_OR_SKIP(file);
  const float curves[][10] = {
      {0, 0, 0.4f, 0.2f, 0.7f, 0.55f, 0.99f, 0.95f, 1, 1},
      {0, 0, 0.4f, 1.3f, 0.7f, -0.8f, 0.99f, 2.5f, 1, 1},
      {-1, 3, 2, -2, 0.5f, 4, -3, -1, 1, 0.25f},
  };
  const float ts[] = {-0.5f, 0.0f, 0.1f, 0.33f, 0.5f, 0.77f, 0.999f, 1.0f, 1.25f};
  for (const auto& points : curves) {
    const TuningCurve curve(points);
    for (float t : ts) {
      const TuningPoint p = curve.Point(t);
      file.Word("curve").Floats(points, 10).Floats({t, p.x, p.y}).End();
    }
  }
}

}  // namespace
