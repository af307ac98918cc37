/*
 * Stores five control points and evaluates the quartic curve they shape, working on a copy so that
 * evaluation leaves them unchanged.
 */
#include "object/base/tuning_curve.h"

TuningCurve::TuningCurve(const float (&values)[2 * kPointCount]) { Set(values); }

void TuningCurve::Set(const float (&values)[2 * kPointCount]) {
  for (int i = 0; i < kPointCount; ++i) points_[i] = TuningPoint{values[2 * i], values[2 * i + 1]};
}

void TuningCurve::SetPoint(int index, TuningPoint point) {
  if (index >= 0 && index < kPointCount) points_[index] = point;
}

TuningPoint TuningCurve::ControlPoint(int index) const {
  if (index < 0 || index >= kPointCount) return TuningPoint{};
  return points_[index];
}

TuningPoint TuningCurve::Point(float t) const {
  TuningPoint work[kPointCount];
  for (int i = 0; i < kPointCount; ++i) work[i] = points_[i];
  // Each level blends neighbours into one point fewer, from 5 down to 1. Overwriting work[i] works
  // because the next step reads only work[i + 1] onwards.
  for (int level = kPointCount - 1; level > 0; --level) {
    for (int i = 0; i < level; ++i) {
      work[i].x = work[i].x + (work[i + 1].x - work[i].x) * t;
      work[i].y = work[i].y + (work[i + 1].y - work[i].y) * t;
    }
  }
  if (work[0].y < 0.0f) work[0].y = 0.0f;
  return work[0];
}
