/*
 * Holds four function pointers that the layers above install and forwards each animation-side
 * request to the matching one. A forwarder tests its pointer first, so a call made before
 * installation answers false or null instead of jumping through null.
 */
#include "anim/runtime_rigs/rig_grid.h"

namespace {
RigGridLinkFn gRigGridLink = nullptr;
RigGridVisitFn gRigGridVisit = nullptr;
RigProbeGroundFn gRigProbeGround = nullptr;
RigInFrameLoopFn gRigInFrameLoop = nullptr;
}  // namespace

void RigGrid_Install(RigGridLinkFn link, RigGridVisitFn visit) {
  gRigGridLink = link;
  gRigGridVisit = visit;
}
void RigGrid_InstallGroundProbe(RigProbeGroundFn probe) { gRigProbeGround = probe; }
void RigGrid_InstallFrameLoopFlag(RigInFrameLoopFn inFrameLoop) { gRigInFrameLoop = inFrameLoop; }
bool RigGrid_IsInstalled() { return gRigGridLink != nullptr && gRigGridVisit != nullptr; }
bool RigGrid_FrameLoopFlagInstalled() { return gRigInFrameLoop != nullptr; }

bool RigGrid_Relink(GridNode* node) {
  if (node == nullptr) return false;
  // The old cell lets go before the callback writes new links; with no callback installed the node
  // ends up in no cell.
  node->UnlinkFromGrid();
  return gRigGridLink != nullptr && gRigGridLink(node);
}

RigQuery* RigGrid_Visit(RigQuery* query, float radiusSquared) {
  return gRigGridVisit != nullptr ? gRigGridVisit(query, radiusSquared) : nullptr;
}

bool RigGrid_ProbeGround(const float* from3, float reach, uint32_t filter, float* hit3) {
  return gRigProbeGround != nullptr && gRigProbeGround(from3, reach, filter, hit3);
}

bool RigGrid_InFrameLoop() { return gRigInFrameLoop != nullptr && gRigInFrameLoop(); }
