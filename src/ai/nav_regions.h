#pragma once

// The navigation regions of a level: convex-ish polygons in the ground plane joined by portals,
// with a BSP over them, decoded from the level's navigation section. The image is read once
// through checked accessors and never written; the open flags, cost multipliers and the search
// node holding each region live in side arrays. A region heads a list of occupants (the rigs).
// Also the search-node pools of the path search and its scratch list. Main thread only.

#include <cstdint>
#include <string>

#include "engine/math/vector.h"

class GridNode;
struct NavRegionSection;

constexpr int32_t kNavRegionSearchNodes = 2000;
constexpr uint32_t kNavNoPortal = 0xFFFF;

// One region as decoded from its record: polygon vertex count n (walls + portals), where its
// vertex indices and portals start in the decoded arrays.
struct NavRegionRecord {
  int32_t index = 0;
  uint8_t wallCount = 0;
  uint8_t portalCount = 0;
  uint32_t firstVertexIndex = 0;
  uint32_t firstPortal = 0;
  uint32_t VertexCount() const { return uint32_t{wallCount} + portalCount; }
};

struct NavPortal {
  uint16_t neighbour = 0;  // low 14 bits of the record
  uint8_t first = 0;       // indices into the region's vertex list
  uint8_t second = 0;
};

// ---- the region set ----

// Checks the section whole and publishes it; a bad one publishes nothing (the previous set is
// freed) and answers false with the reason. An empty section is an empty set.
bool NavRegions_Load(const NavRegionSection& section, std::string* error);
// Installs NavRegions_Load as the property database's navigation loader.
void NavRegions_InstallLoader();
void NavRegions_Free();
void NavRegions_OpenAll();
void NavRegions_CloseRegion(int32_t index);
// dt in ticks: each multiplier above 1.0 falls by dt x 0.01; any value not above 1.0 is 1.0.
void NavRegions_DecayCosts(float dt);

int32_t NavRegions_Count();
const NavRegionRecord* NavRegions_Region(int32_t index);  // null out of range
bool NavRegions_IsOpen(const NavRegionRecord* region);
float NavRegions_Cost(const NavRegionRecord* region);
void NavRegions_SetCost(const NavRegionRecord* region, float cost);
// The search node holding a region (the path search's word), null when none.
void* NavRegions_SearchNode(const NavRegionRecord* region);
void NavRegions_SetSearchNode(const NavRegionRecord* region, void* node);

// BSP point location: a region index, or -1 (no BSP, or a leaf outside the set).
int32_t NavRegions_Locate(const float* p3);
// The nearest open region, the point moved onto it; null with the point untouched when none.
const NavRegionRecord* NavRegions_FindNearestRegion(float* p3);
using NavRegionCallback = void (*)(int32_t index, void* context);
void NavRegions_ForEachInBox(const float* min3, const float* max3, NavRegionCallback callback,
                             void* context);
// Closes every region overlapping the box.
void NavRegions_CloseBox(const float* min3, const float* max3);
// Shape kinds 0 (stored corners) and 1 (box query) close their box; other kinds close nothing.
void NavRegions_CloseShapeBox(uint32_t shapeKind, const float* min3, const float* max3);
bool NavRegions_CanWalkStraight(const float* from3, const NavRegionRecord* fromRegion,
                                const float* to3, const NavRegionRecord* toRegion);
// 1 inside (out = point), 2 off the data (out = the closest boundary point), -2 no region.
int32_t NavRegions_ProjectPoint(const float* p3, float* out3, const NavRegionRecord** outRegion);
// The spawners' placement: the point moved onto the nearest open region; false (placed
// untouched) when there is none.
bool NavRegions_PlaceOnNearestRegion(const RQ::Vector3& point, RQ::Vector3* placed);

// ---- occupants ----

// Links the occupant at the head of the nearest region of its position; false when none (or
// the region heads could not be made).
bool NavRegions_AttachOccupant(GridNode* occupant);
// Unlinks and attaches again at its current position.
bool NavRegions_RelinkOccupant(GridNode* occupant);
// The first occupant of a region, null when none.
GridNode* NavRegions_FirstOccupant(const NavRegionRecord* region);
// Test seam: the next region-head allocation fails.
void NavRegions_FailNextHeadAllocation();

// ---- one region ----

bool NavRegion_ContainsPoint(const NavRegionRecord* region, const float* p3);
// The squared distance to the closest boundary point (3D), FLT_MAX with out untouched when no
// edge gives one.
float NavRegion_ClosestPoint(const NavRegionRecord* region, const float* p3, float* out3);
void NavRegion_Centroid(const NavRegionRecord* region, float* out3);
bool NavRegion_OverlapsBox(const NavRegionRecord* region, const float* min3, const float* max3);
// The portal leading to the neighbour, or kNavNoPortal.
uint32_t NavRegion_FindPortalTo(const NavRegionRecord* region, const NavRegionRecord* neighbour);
const NavPortal* NavRegion_Portal(const NavRegionRecord* region, uint32_t portal);
const NavRegionRecord* NavRegion_PortalNeighbour(const NavRegionRecord* region, uint32_t portal);
void NavRegion_PortalEndpoints(const NavRegionRecord* region, uint32_t portal, float* a3,
                               float* b3);
// The first portal the 2D segment crosses, skipping the one leading to `exclude`.
const NavRegionRecord* NavRegion_FindCrossedPortal(const NavRegionRecord* region,
                                                   const float* from3, const float* to3,
                                                   const NavRegionRecord* exclude);
bool NavRegion_SegmentEndsOnPortal(const NavRegionRecord* region, const float* to3,
                                   uint32_t portal);
// The vertex i of the region's polygon.
void NavRegion_Vertex(const NavRegionRecord* region, uint32_t i, float* out3);

// ---- the search's pools and scratch list ----

// The 2,000 region search nodes back on their free list, and the single rig search node.
void NavSearchNodes_Reset();
int32_t NavSearchNodes_FreeCount();
// The nodes still listed in the scratch list released.
void NavScratchList_Clear();
int32_t NavScratchList_Count();
