#pragma once

// The navigation regions, the search-node pools of the path search and the search's scratch
// list, as the AI frame and its level steps reach them. TODO(pending): the regions, their
// costs and the path search come with the navigation regions and the path search; until
// then a level has no region, so reopening, freeing and the cost decay touch nothing, and the
// node pools keep only their free counts. Main thread only.

#include <cstdint>

constexpr int32_t kNavRegionSearchNodes = 2000;

// The 2,000 region search nodes back on their free list, and the single rig search node.
void NavSearchNodes_Reset();
int32_t NavSearchNodes_FreeCount();
// Every region open again.
void NavRegions_OpenAll();
// The level's region data freed (every region reopened first).
void NavRegions_Free();
// dt in ticks: each region's cost factor above 1.0 falls by dt x 0.01, never below 1.0.
void NavRegions_DecayCosts(float dt);
// The nodes still listed in the scratch list released.
void NavScratchList_Clear();
int32_t NavScratchList_Count();
