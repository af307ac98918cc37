#pragma once

// The planar path a soldier's root follows on a move: straight pieces between the request's
// points, each bent into a cubic curve so that the heading turns smoothly at the corners, and
// the queries and angle helpers the planner makes on it. Headings are measured from +y toward
// -x: the direction of heading h is (-sin h, cos h).

#include <cstdint>
#include <memory>
#include <vector>

#include "anim/anim_math.h"

namespace Kesta {
namespace Character {

constexpr float kLocoPi = 3.14159265358979f;
constexpr float kLocoTwoPi = 6.28318530717959f;

// One end of a move request.
class MoveTarget {
 public:
  MoveTarget() = default;
  explicit MoveTarget(const float position[3]);

  // Wraps the angle into [0, 2 pi); stores the mode with it.
  void SetFacing(float angle, uint32_t mode);
  void SetSpeed(float speed);

  void GetPosition(float out[3]) const;
  float GetFacing() const { return facing; }
  uint32_t GetMode() const { return mode; }
  float GetSpeed() const { return speed; }
  bool HasFacing() const { return hasFacing != 0; }
  bool HasSpeed() const { return hasSpeed != 0; }

  float position[3] = {0.0f, 0.0f, 0.0f};
  float facing = 0.0f;
  uint32_t mode = 0;
  float speed = 0.0f;
  uint8_t hasFacing = 0;
  uint8_t hasSpeed = 0;
};

// A point passed on the way, with an optional speed.
class AimTarget {
 public:
  AimTarget() = default;
  explicit AimTarget(const float position[3]);
  void SetValue(float value);

  float position[3] = {0.0f, 0.0f, 0.0f};
  float speed = 0.0f;
  uint8_t hasSpeed = 0;
};

class PathPiece {
 public:
  virtual ~PathPiece() = default;
  virtual float GetLength() const = 0;
  // The length used to place a distance measured on the straight polyline.
  virtual float GetChordLength() const { return GetLength(); }
  virtual void GetPoint(float distance, Vec2& out) const = 0;
  virtual float GetHeading(float distance) const = 0;
};

class BezierPiece : public PathPiece {
 public:
  struct ArcEntry {
    float s;  // normalised arc length
    float t;  // curve parameter
  };
  BezierPiece(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);

  float GetLength() const override { return length; }
  void GetPoint(float distance, Vec2& out) const override;
  float GetHeading(float distance) const override;

  // The curve at parameter t, by repeated interpolation of the control points.
  Vec2 Evaluate(float t) const;
  // The point at normalised arc length u (clamped to [0, 1]).
  Vec2 PointAtFraction(float u) const;

  Vec2 p[4];
  float length = 0.0f;
  float invLength = 0.0f;
  ArcEntry table[11] = {};

 private:
  void BuildArcTable();
};

class LinePiece : public PathPiece {
 public:
  LinePiece(Vec2 start, Vec2 end) : start(start), end(end) {}

  float GetLength() const override;
  float GetChordLength() const override { return Distance(start, end); }
  void GetPoint(float distance, Vec2& out) const override;
  float GetHeading(float distance) const override;

  // The heading of end - start, in radians.
  float OwnHeading() const;
  bool UsesSubPieces() const { return curved != 0 && !subPieces.empty(); }

  Vec2 start;
  Vec2 end;
  uint8_t curved = 0;
  uint8_t startFixed = 0;
  uint8_t endFixed = 0;
  float startHeading = 0.0f;
  float endHeading = 0.0f;
  std::vector<std::unique_ptr<PathPiece>> subPieces;
};

using LocomotionPath = std::vector<std::unique_ptr<LinePiece>>;

// A planar frame {a, b, c, d, e, f}: x axis (a, b), y axis (c, d), translation (e, f).
struct PlanarFrame {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, e = 0.0f, f = 0.0f;
};
Vec2 TransformPoint(const PlanarFrame& frame, Vec2 p);
Vec2 TransformDirection(const PlanarFrame& frame, Vec2 v);
// The frame that applies `first`, then `then`.
PlanarFrame Compose(const PlanarFrame& first, const PlanarFrame& then);
// The inverse of a frame; a singular frame gives the identity.
PlanarFrame Inverse(const PlanarFrame& frame);
inline Vec2 FrameXAxis(const PlanarFrame& frame) { return {frame.a, frame.b}; }
inline Vec2 FrameYAxis(const PlanarFrame& frame) { return {frame.c, frame.d}; }
// The frame of a soldier standing at `position` with heading h.
PlanarFrame HeadingFrame(float heading, Vec2 position);

// Path queries.
float GetPathLength(const LocomotionPath& path);
float GetLengthOfFirstPieces(const LocomotionPath& path, size_t count);
void GetPointAt(const LocomotionPath& path, float distance, Vec2& out);
float GetHeadingAt(const LocomotionPath& path, float distance);
void GetFrameAt(const LocomotionPath& path, float distance, PlanarFrame& out);
void GetPieceStart(const LocomotionPath& path, size_t index, Vec2& out);
// A distance measured on the straight polyline, carried onto the bent path.
float MapPolylineDistance(const LocomotionPath& path, float distance);

// Angles.
float DegreesToRadians(float degrees);
float RadiansToDegrees(float radians);
float DirectionToHeadingDegrees(Vec2 direction);
float DirectionToHeading(Vec2 direction);
float WrapDegrees(float angle);
float WrapRadians(float angle);
// b - a, in (-180, 180] and (-pi, pi].
float SignedAngleDegrees(float a, float b);
float SignedAngle(float a, float b);
Vec2 HeadingDirection(float heading);
inline Vec2 Perpendicular(Vec2 v) { return {v.y, -v.x}; }
inline float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline Vec2 Scale(Vec2 v, float s) { return {v.x * s, v.y * s}; }
inline Vec2 Normalized(Vec2 v) {
  Normalize(v);
  return v;
}

// Building, in the order the planner calls them.
LocomotionPath BuildPath(const float start[3], const std::vector<AimTarget>& points, const float target[3]);
void ComputePieceHeadings(LocomotionPath& path, const MoveTarget& start, const MoveTarget& target);
void BendPiece(LinePiece& piece);
// A point on the line through a with heading h, at most about r from it, used to shorten a
// curve's arm where the next point is close.
Vec2 ApproachPoint(Vec2 a, Vec2 b, float heading, float r);

// The request as a polyline.
float PolylineLength(const float start[3], const std::vector<AimTarget>& points, const float target[3]);
bool GetRequestPoint(const MoveTarget& start, const std::vector<AimTarget>& points, const MoveTarget& target,
                     size_t index, float position[3], bool& hasSpeed, float& speed);

// Corners 0..n of a path of n pieces, with the turn at each.
struct PathCornerIterator {
  const LocomotionPath* path = nullptr;
  const MoveTarget* start = nullptr;
  const MoveTarget* target = nullptr;
  size_t next = 0;
};
struct PathCorner {
  size_t index = 0;
  bool first = false;
  bool last = false;
  float turn = 0.0f;
};
bool NextCorner(PathCornerIterator& it, PathCorner& out);

}  // namespace Character
}  // namespace Kesta
