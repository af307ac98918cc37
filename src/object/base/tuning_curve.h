#pragma once

// A response value over a parameter from 0 to 1, shaped by five control points of a quartic
// Bezier curve instead of a table. The player's look response is two of these.

struct TuningPoint {
  float x = 0.0f;
  float y = 0.0f;
};

class TuningCurve {
 public:
  static constexpr int kPointCount = 5;

  // Every point at the origin.
  TuningCurve() = default;
  // The ten floats in storage order: x0, y0, x1, y1, ... x4, y4.
  explicit TuningCurve(const float (&values)[2 * kPointCount]);

  void Set(const float (&values)[2 * kPointCount]);
  void SetPoint(int index, TuningPoint point);  // ignored outside 0 to 4
  TuningPoint ControlPoint(int index) const;    // the origin outside 0 to 4

  // The curve's point at t by repeated linear interpolation; t is used as given (not clamped,
  // not matched against x), and a y below 0 reads 0.
  TuningPoint Point(float t) const;
  float Evaluate(float t) const { return Point(t).y; }
  float EvaluateY(float t) const { return Evaluate(t); }

 private:
  TuningPoint points_[kPointCount];
};
