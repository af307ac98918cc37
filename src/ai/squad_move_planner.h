#pragma once

// What the tactical squad behaviour steers by: the planner (the squad's order position, its
// facing and the path it steps along) and the formation grid the members are laid out on
// around it. Main thread only.

#include <cstdint>

#include "ai/ai_path.h"
#include "engine/math/vector.h"

struct SquadMovePlanner {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  // The target of the last path computed; valid once a path was found.
  RQ::Vector3 lastGoal{0.0f, 0.0f, 0.0f};
  uint8_t hasPath = 0;
  // Heading, radians.
  float facing = 0.0f;
  // The squad's spread radius at the last layout.
  float spacingRadius = 0.0f;
  // Written and read through its list B.
  CAIPath path;
};

// A cell of the 5 x 5 grid: column across the facing, row along it (2 farthest ahead).
struct SquadFormationCell {
  int8_t column;
  int8_t row;
};

struct SquadFormationSlot {
  SquadFormationCell cell{0, 0};
  RQ::Vector3 point{0.0f, 0.0f, 0.0f};
};

constexpr int32_t kSquadFormationCells = 25;
// The layout of an order code: wide (1, 9, 10) or staggered (8); the cells in priority order.
const SquadFormationCell* SquadFormation_Layout(int32_t orderCode);

// The candidate's replacement: the nearest reachable point from the centre within the cost;
// false keeps the candidate.
using SquadFormationSnap = bool (*)(const RQ::Vector3& centre, const RQ::Vector3& candidate,
                                    float maximumCost, RQ::Vector3* out);
// The slots for `wanted` members (at most 25): each cell of the layout in turn, at spacing
// radius x 0.4 per cell turned by the facing, snapped, projected back into its cell (rounded
// half away from zero, clamped to -2..2) and kept when no slot holds that cell yet. The count.
int32_t SquadFormation_Collect(const RQ::Vector3& centre, float facing, float spacingRadius,
                               int32_t orderCode, int32_t wanted, SquadFormationSnap snap,
                               SquadFormationSlot* out);
// The navigation's snap (NavRegions_FindNearestReachablePoint).
bool SquadFormation_NavSnap(const RQ::Vector3& centre, const RQ::Vector3& candidate,
                            float maximumCost, RQ::Vector3* out);

// The point `distance` further along list B of the path (by 2D length) than `from`'s nearest
// point on it; the last waypoint when the path is shorter; `fallback` for an empty list.
RQ::Vector3 SquadPath_PointAlong(const CAIPath& path, const RQ::Vector3& from, float distance,
                                 const RQ::Vector3& fallback);
