#include "ai/nav_regions.h"

namespace {

int32_t gFreeSearchNodes = 0;
int32_t gScratchNodes = 0;

}  // namespace

void NavSearchNodes_Reset() { gFreeSearchNodes = kNavRegionSearchNodes; }
int32_t NavSearchNodes_FreeCount() { return gFreeSearchNodes; }
void NavRegions_OpenAll() {}
void NavRegions_Free() { NavRegions_OpenAll(); }
void NavRegions_DecayCosts(float /*dt*/) {}
void NavScratchList_Clear() { gScratchNodes = 0; }
int32_t NavScratchList_Count() { return gScratchNodes; }
