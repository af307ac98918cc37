/*
 * Builds a planar path through a request's points and answers the length, point, heading and frame
 * at a distance along it. BuildPath makes straight pieces, ComputePieceHeadings gives their ends
 * headings, and BendPiece, which reads those headings and so must come after it, adds a Bezier
 * curve to a piece. The distance queries share LocoWalk, which finds the piece that holds a
 * distance. Headings are 0 along +y and grow counterclockwise; heights are ignored.
 */
#include "anim/locomotion/locomotion_path.h"

#include <algorithm>
#include <cmath>

namespace Kesta {
namespace Character {

namespace {

// Shorter pieces are dropped: one over their length overflows.
constexpr float kLocoMinPieceLength = 1e-6f;
// The distance that ApproachPoint keeps from the line or the far point when BendPiece shortens a
// curve's handles.
constexpr float kLocoApproachRadius = 0.4f;

float LocoClampUnit(float v) { return std::min(1.0f, std::max(-1.0f, v)); }

Vec2 LocoPlanar(const float p[3]) { return {p[0], p[1]}; }

// Walks pieces by `length` until the distance left is used up or they run out; the piece
// where the walk stops, with the distance left before its own length was taken off.
template <typename Pieces, typename LengthOf>
const PathPiece* LocoWalk(const Pieces& pieces, float distance, LengthOf length, float& left, size_t* index = nullptr) {
  // With pieces of 3 and 4, distance 5 stops on the second with left 2, and distance 3 still stops
  // on the first. Distance 10 runs out on the second with left 7, more than its length, so the
  // pieces must cope with that. No pieces gives null, with left and index untouched.
  const PathPiece* found = nullptr;
  for (size_t i = 0; i < pieces.size(); ++i) {
    found = pieces[i].get();
    left = distance;
    if (index != nullptr) *index = i;
    distance -= length(*found);
    if (distance <= 0.0f) break;
  }
  return found;
}

template <typename Pieces>
void LocoPointAt(const Pieces& pieces, float distance, Vec2& out) {
  float left = 0.0f;
  const PathPiece* piece = LocoWalk(pieces, distance, [](const PathPiece& p) { return p.GetLength(); }, left);
  // A path without pieces answers the origin.
  if (piece == nullptr) {
    out = {};
    return;
  }
  piece->GetPoint(left, out);
}

template <typename Pieces>
float LocoHeadingAt(const Pieces& pieces, float distance) {
  float left = 0.0f;
  const PathPiece* piece = LocoWalk(pieces, distance, [](const PathPiece& p) { return p.GetLength(); }, left);
  return piece != nullptr ? piece->GetHeading(left) : 0.0f;
}

}  // namespace

MoveTarget::MoveTarget(const float p[3]) { std::copy(p, p + 3, position); }

void MoveTarget::SetFacing(float angle, uint32_t newMode) {
  // Kept from 0 up to but not including a full turn.
  facing = WrapRadians(angle);
  mode = newMode;
  hasFacing = 1;
}

void MoveTarget::SetSpeed(float newSpeed) {
  speed = newSpeed;
  hasSpeed = 1;
}

void MoveTarget::GetPosition(float out[3]) const { std::copy(position, position + 3, out); }

AimTarget::AimTarget(const float p[3]) { std::copy(p, p + 3, position); }

void AimTarget::SetValue(float value) {
  speed = value;
  hasSpeed = 1;
}

// ---- Bezier piece ----

BezierPiece::BezierPiece(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) : p{p0, p1, p2, p3} { BuildArcTable(); }

Vec2 BezierPiece::Evaluate(float t) const {
  const Vec2 a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t), c = Lerp(p[2], p[3], t);
  return Lerp(Lerp(a, b, t), Lerp(b, c, t), t);
}

// Pairs eleven curve parameters with the share of the length reached there, because equal steps of
// t are not equal distances. The length is the sum of ten chords, so it comes out slightly short
// on a bent curve.
void BezierPiece::BuildArcTable() {
  Vec2 previous = Evaluate(0.0f);
  float sum = 0.0f;
  for (int k = 0; k <= 10; ++k) {
    const float t = k == 10 ? 1.0f : static_cast<float>(k) * 0.1f;
    const Vec2 point = Evaluate(t);
    if (k > 0) sum += Distance(previous, point);
    previous = point;
    table[k] = {sum, t};
  }
  length = sum;
  // A curve of no length gets 0 here, so every distance maps to its start instead of dividing by
  // zero.
  invLength = length > 0.0f ? 1.0f / length : 0.0f;
  for (auto& entry : table) entry.s *= invLength;
  // Set outright so that the search in PointAtFraction finds an entry for a fraction of 1 despite
  // rounding.
  table[10].s = 1.0f;
}

Vec2 BezierPiece::PointAtFraction(float u) const {
  u = std::min(1.0f, std::max(0.0f, u));
  for (int k = 1; k <= 10; ++k) {
    if (table[k].s < u) continue;
    const float span = table[k].s - table[k - 1].s;
    // Interpolates between two entries: with shares 0.2 and 0.3 at t 0.3 and 0.4, a fraction of
    // 0.25 gives t 0.35. Entries with equal shares use the earlier t.
    const float f = span != 0.0f ? (u - table[k - 1].s) / span : 0.0f;
    float t = table[k - 1].t + (table[k].t - table[k - 1].t) * f;
    t = std::min(1.0f, std::max(0.0f, t));
    return Evaluate(t);
  }
  return {};
}

void BezierPiece::GetPoint(float distance, Vec2& out) const { out = PointAtFraction(distance * invLength); }

float BezierPiece::GetHeading(float distance) const {
  const float u = distance * invLength;
  const Vec2 a = PointAtFraction(u);
  // The heading is that of the chord to the point one hundredth of the length further on.
  if (u <= 0.99f) return DirectionToHeading(PointAtFraction(u + 0.01f) - a);
  // Past the end there is nothing ahead: look back and turn round.
  return WrapRadians(DirectionToHeading(PointAtFraction(u - 0.01f) - a) + kLocoPi);
}

// ---- Line piece ----

float LinePiece::OwnHeading() const { return DirectionToHeading(end - start); }

float LinePiece::GetLength() const {
  // A bent piece is as long as its curve, which is more than the straight distance between its
  // ends.
  if (!UsesSubPieces()) return Distance(start, end);
  float sum = 0.0f;
  for (const auto& piece : subPieces) sum += piece->GetLength();
  return sum;
}

void LinePiece::GetPoint(float distance, Vec2& out) const {
  if (UsesSubPieces()) return LocoPointAt(subPieces, distance, out);
  const Vec2 along = end - start;
  const float length = Length(along);
  // A piece of no length answers its start, which avoids the division below.
  if (length <= 0.0f) {
    out = start;
    return;
  }
  // A distance past the end stays at the end, as happens on the last piece when a walk runs out.
  out = start + Scale(along, std::min(distance, length) / length);
}

float LinePiece::GetHeading(float distance) const {
  if (UsesSubPieces()) return LocoHeadingAt(subPieces, distance);
  return OwnHeading();
}

// ---- Frames ----

Vec2 TransformPoint(const PlanarFrame& m, Vec2 p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// Leaves out the translation, which must not move a direction.
Vec2 TransformDirection(const PlanarFrame& m, Vec2 v) { return {m.a * v.x + m.c * v.y, m.b * v.x + m.d * v.y}; }

// The result applies first and then the second frame. A shift by (1, 0) followed by a quarter turn
// takes the origin to (0, 1); in the other order it would go to (1, 0).
PlanarFrame Compose(const PlanarFrame& first, const PlanarFrame& then) {
  PlanarFrame r;
  r.a = then.a * first.a + then.c * first.b;
  r.b = then.b * first.a + then.d * first.b;
  r.c = then.a * first.c + then.c * first.d;
  r.d = then.b * first.c + then.d * first.d;
  r.e = then.a * first.e + then.c * first.f + then.e;
  r.f = then.b * first.e + then.d * first.f + then.f;
  return r;
}

PlanarFrame Inverse(const PlanarFrame& m) {
  const float det = m.a * m.d - m.b * m.c;
  // A frame that cannot be inverted gives a default-constructed one rather than infinities.
  if (det == 0.0f || !std::isfinite(det)) return {};
  PlanarFrame r;
  r.a = m.d / det;
  r.b = -m.b / det;
  r.c = -m.c / det;
  r.d = m.a / det;
  // Uses the inverted axes just computed, so these two lines must stay after them.
  r.e = -(r.a * m.e + r.c * m.f);
  r.f = -(r.b * m.e + r.d * m.f);
  return r;
}

PlanarFrame HeadingFrame(float heading, Vec2 position) {
  const float c = std::cos(heading), s = std::sin(heading);
  // The y axis points along the heading and the x axis to its right, so a local (0, 1) lies one
  // unit ahead.
  return {c, s, -s, c, position.x, position.y};
}

// ---- Path queries ----

float GetPathLength(const LocomotionPath& path) { return GetLengthOfFirstPieces(path, path.size()); }

float GetLengthOfFirstPieces(const LocomotionPath& path, size_t count) {
  float sum = 0.0f;
  // A count beyond the path's size adds up the whole path.
  for (size_t i = 0; i < count && i < path.size(); ++i) sum += path[i]->GetLength();
  return sum;
}

void GetPointAt(const LocomotionPath& path, float distance, Vec2& out) { LocoPointAt(path, distance, out); }

float GetHeadingAt(const LocomotionPath& path, float distance) { return LocoHeadingAt(path, distance); }

void GetFrameAt(const LocomotionPath& path, float distance, PlanarFrame& out) {
  Vec2 point;
  GetPointAt(path, distance, point);
  out = HeadingFrame(GetHeadingAt(path, distance), point);
}

void GetPieceStart(const LocomotionPath& path, size_t index, Vec2& out) {
  if (path.empty()) {
    out = {};
  } else if (index < path.size()) {
    out = path[index]->start;
  } else {
    // An index equal to the number of pieces names the last corner, which lets callers treat n
    // pieces as n + 1 corners. Larger indices give the same point.
    out = path.back()->end;
  }
}

// Converts a distance along the straight lines into one along the bent path by stretching it
// evenly within each piece. If the first piece has chord 4 and length 5, and the second chord 2
// and length 3, distance 5 is 1 into the second and becomes 5 + 1.5 = 6.5.
float MapPolylineDistance(const LocomotionPath& path, float distance) {
  float left = 0.0f;
  size_t index = 0;
  const PathPiece* piece =
      LocoWalk(path, distance, [](const PathPiece& p) { return p.GetChordLength(); }, left, &index);
  if (piece == nullptr) return distance;
  const float chord = piece->GetChordLength();
  const float scale = chord > 0.0f ? piece->GetLength() / chord : 1.0f;
  return GetLengthOfFirstPieces(path, index) + left * scale;
}

// ---- Angles ----

float DegreesToRadians(float degrees) { return degrees * (kLocoPi / 180.0f); }

float RadiansToDegrees(float radians) { return radians * (180.0f / kLocoPi); }

float DirectionToHeadingDegrees(Vec2 v) {
  if (v.x == 0.0f && v.y == 0.0f) return 0.0f;
  Normalize(v);
  // A unit vector can pass 1 by rounding, and acos turns that into NaN.
  float angle = std::acos(LocoClampUnit(v.y)) * (180.0f / kLocoPi);
  // acos covers only half the circle, so directions to the right are mirrored: (-1, 0) gives 90
  // and (1, 0) gives 270.
  if (v.x > 0.0f) angle = 360.0f - angle;
  // A tiny angle subtracted from 360 can round back to 360, which must read as 0.
  return angle == 360.0f ? 0.0f : angle;
}

float DirectionToHeading(Vec2 v) { return DegreesToRadians(DirectionToHeadingDegrees(v)); }

namespace {
float LocoWrap(float angle, float turn) {
  float r = angle - turn * std::trunc(angle / turn);
  // -30 degrees becomes 330. An input of -360 reaches 360 here, and the next line turns that into
  // 0, so the result stays below a full turn.
  if (angle < 0.0f) r += turn;
  return r >= turn ? 0.0f : r;
}
float LocoSigned(float a, float b, float turn) {
  float d = LocoWrap(b, turn) - LocoWrap(a, turn);
  // The shorter way from a to b: 350 to 10 gives -340, then 20, while 10 to 350 gives -20. An
  // exact half turn comes out positive in both directions.
  if (d < 0.0f) d += turn;
  if (d > turn * 0.5f) d -= turn;
  return d;
}
}  // namespace

float WrapDegrees(float angle) { return LocoWrap(angle, 360.0f); }
float WrapRadians(float angle) { return LocoWrap(angle, kLocoTwoPi); }
float SignedAngleDegrees(float a, float b) { return LocoSigned(a, b, 360.0f); }
float SignedAngle(float a, float b) { return LocoSigned(a, b, kLocoTwoPi); }

// The reverse of DirectionToHeading, as a unit vector.
Vec2 HeadingDirection(float heading) { return {-std::sin(heading), std::cos(heading)}; }

// ---- Building ----

LocomotionPath BuildPath(const float start[3], const std::vector<AimTarget>& points, const float target[3]) {
  std::vector<Vec2> corners;
  corners.push_back(LocoPlanar(start));
  for (const auto& point : points) corners.push_back(LocoPlanar(point.position));
  corners.push_back(LocoPlanar(target));
  LocomotionPath path;
  for (size_t i = 0; i + 1 < corners.size(); ++i) {
    // The next piece starts at its own corner, so a dropped one leaves a gap smaller than this
    // limit. When all corners coincide the path is empty.
    if (Distance(corners[i], corners[i + 1]) < kLocoMinPieceLength) continue;
    path.push_back(std::make_unique<LinePiece>(corners[i], corners[i + 1]));
  }
  return path;
}

void ComputePieceHeadings(LocomotionPath& path, const MoveTarget& start, const MoveTarget& target) {
  for (size_t i = 0; i < path.size(); ++i) {
    LinePiece& piece = *path[i];
    const float own = piece.OwnHeading();
    // A fixed end keeps its stored heading; BendPiece ignores that value and uses the line's own
    // heading there.
    if (!piece.startFixed) {
      if (i == 0) {
        piece.startHeading = start.HasFacing() ? start.facing : own;
      } else {
        const float previous = path[i - 1]->OwnHeading();
        // Half the turn at the joint. The end of the piece before gets the same value, so the
        // curves meet without a kink unless an end is fixed: lines at 0 and 90 degrees both use
        // 45.
        piece.startHeading = WrapRadians(previous + SignedAngle(previous, own) * 0.5f);
      }
    }
    if (!piece.endFixed) {
      if (i + 1 == path.size()) {
        piece.endHeading = target.HasFacing() ? target.facing : own;
      } else {
        piece.endHeading = WrapRadians(own + SignedAngle(own, path[i + 1]->OwnHeading()) * 0.5f);
      }
    }
    piece.curved = 1;
  }
}

Vec2 ApproachPoint(Vec2 a, Vec2 b, float heading, float r) {
  const float dist = Distance(a, b);
  const float g = WrapRadians(DirectionToHeading(b - a));
  const float h = WrapRadians(heading);
  float delta = h - g;
  if (delta < 0.0f) delta += kLocoTwoPi;
  if (delta > kLocoPi) delta -= kLocoTwoPi;
  const float alpha = std::fabs(delta);
  const float beta = std::atan(r / dist);
  // The heading points close enough at b for the ray to pass within r of it. The answer is where
  // the ray leaves the circle of radius r around b: from (0, 0) to (0, 2) with heading 0 and r 0.4
  // that is (0, 2.4).
  if (alpha < beta) {
    float phi = std::asin(LocoClampUnit(dist * std::sin(alpha) / r)) + alpha;
    if (delta < 0.0f) phi = -phi;
    phi = WrapRadians(phi + g);
    return b + Scale(HeadingDirection(phi), r);
  }
  // Otherwise the point lies on the ray where it is r away from the line through a and b: at 30
  // degrees and r 0.4, 0.8 along. At beta this meets the case above, and at a right angle the
  // plain step of r below.
  if (alpha < kLocoPi * 0.5f) return a + Scale(HeadingDirection(h), r / std::sin(alpha));
  return a + Scale(HeadingDirection(h), r);
}

void BendPiece(LinePiece& piece) {
  // With both ends fixed the piece stays a straight line.
  if (piece.startFixed && piece.endFixed) return;
  const Vec2 s = piece.start, e = piece.end;
  const float own = piece.OwnHeading();
  const float h0 = piece.startFixed ? own : piece.startHeading;
  const float h1 = piece.endFixed ? own : piece.endHeading;
  const float arm = Distance(s, e) / 3.0f;
  Vec2 p1 = s + Scale(HeadingDirection(h0), arm);
  // The second handle reaches back from the end, hence the half turn added to the heading.
  Vec2 p2 = e + Scale(HeadingDirection(h1 + kLocoPi), arm);
  const Vec2 q = ApproachPoint(s, e, h0, kLocoApproachRadius);
  // The handle is shortened when the approach point is nearer. On a piece 3 long the arm is 1: a
  // start heading square to the line cuts it to 0.4, while one along the line gives a point 3.4
  // away and the arm stays.
  if (Distance(q, s) < arm) p1 = q;
  const Vec2 q2 = ApproachPoint(e, s, h1 + kLocoPi, kLocoApproachRadius);
  if (Distance(e, q2) < arm) p2 = q2;
  // Bending a piece again replaces its curve instead of adding a second one.
  piece.subPieces.clear();
  piece.subPieces.push_back(std::make_unique<BezierPiece>(s, p1, p2, e));
}

// ---- The request as a polyline ----

float PolylineLength(const float start[3], const std::vector<AimTarget>& points, const float target[3]) {
  // Follows the same corners as BuildPath without making pieces, so it can be asked before a path
  // exists.
  Vec2 previous = LocoPlanar(start);
  float sum = 0.0f;
  for (const auto& point : points) {
    sum += Distance(previous, LocoPlanar(point.position));
    previous = LocoPlanar(point.position);
  }
  return sum + Distance(previous, LocoPlanar(target));
}

bool GetRequestPoint(const MoveTarget& start, const std::vector<AimTarget>& points, const MoveTarget& target,
                     size_t index, float position[3], bool& hasSpeed, float& speed) {
  // Numbers the start, the points between and the target in one row: with two points, 0 is the
  // start, 1 and 2 are the points, 3 is the target, and 4 fails with the outputs untouched.
  if (index == 0 || index == points.size() + 1) {
    const MoveTarget& end = index == 0 ? start : target;
    end.GetPosition(position);
    hasSpeed = end.HasSpeed();
    speed = end.speed;
    return true;
  }
  if (index > points.size() + 1) return false;
  const AimTarget& point = points[index - 1];
  std::copy(point.position, point.position + 3, position);
  hasSpeed = point.hasSpeed != 0;
  speed = point.speed;
  return true;
}

// Steps through the n + 1 corners of n pieces. The numbers match those of GetRequestPoint only
// when BuildPath dropped no piece.
bool NextCorner(PathCornerIterator& it, PathCorner& out) {
  const LocomotionPath& path = *it.path;
  const size_t n = path.size();
  const size_t i = it.next;
  if (i > n) return false;
  out.index = i;
  out.first = i == 0;
  out.last = i == n;
  out.turn = 0.0f;
  // Measured between piece starts, so the turn at a corner is that of the straight lines even when
  // the pieces are bent.
  auto lineHeading = [&path](size_t from) {
    Vec2 a, b;
    GetPieceStart(path, from, a);
    GetPieceStart(path, from + 1, b);
    return DirectionToHeading(b - a);
  };
  // An empty path still yields one corner, both first and last, with a turn of 0.
  if (n == 0) {
    // No line to turn onto.
  } else if (out.first) {
    // The turn from the soldier's facing onto the first line, positive to the left; without a
    // facing it stays 0.
    if (it.start->HasFacing()) out.turn = SignedAngle(it.start->facing, lineHeading(0));
  } else if (out.last) {
    if (it.target->HasFacing()) out.turn = SignedAngle(lineHeading(n - 1), it.target->facing);
  } else {
    out.turn = SignedAngle(lineHeading(i - 1), lineHeading(i));
  }
  it.next = i + 1;
  return true;
}

}  // namespace Character
}  // namespace Kesta
