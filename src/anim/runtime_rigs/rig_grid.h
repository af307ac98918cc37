#pragma once

// What the rigs need of the layers above the animation code: the AI's navigation grid (rigs
// are its nodes), the ground probe of the physics, and the game loop's in-frame flag. The AI
// installs them at start-up; without them rigs are never linked, searches find nothing, the
// probe misses and the frame loop counts as not running.

#include <cstdint>

// A node of a grid cell's doubly linked list. A cell keeps a node of its own at the head of its
// list, so a linked node always has a previous node and unlinking needs no cell.
class GridNode {
 public:
  virtual ~GridNode() = default;
  virtual uint32_t GetTypeId() const = 0;
  virtual void GetPosition(float* out3) const = 0;
  void SetGridNext(GridNode* node) { gridNext_ = node; }
  void SetGridPrev(GridNode* node) { gridPrev_ = node; }
  GridNode* GetGridNext() const { return gridNext_; }
  GridNode* GetGridPrev() const { return gridPrev_; }
  bool IsInGrid() const { return gridPrev_ != nullptr; }
  // Its previous node's next becomes its next, its next node's previous its previous, and
  // both its links become null.
  void UnlinkFromGrid() {
    if (gridPrev_ != nullptr) gridPrev_->gridNext_ = gridNext_;
    if (gridNext_ != nullptr) gridNext_->gridPrev_ = gridPrev_;
    gridNext_ = gridPrev_ = nullptr;
  }

 private:
  GridNode* gridNext_ = nullptr;
  GridNode* gridPrev_ = nullptr;
};

struct RigQuery;

// The navigation grid (the AI's): links a node at the head of the cell holding its position
// (false when no cell holds it), and fills a query's results (one cost each) with the rigs
// registered within the radius of its centre, answering the query or null when the centre
// lies in no cell.
using RigGridLinkFn = bool (*)(GridNode* node);
using RigGridVisitFn = RigQuery* (*)(RigQuery* query, float radiusSquared);
// A ray down from `from` over `reach` against the collision filter; true with the point hit.
using RigProbeGroundFn = bool (*)(const float* from3, float reach, uint32_t filter, float* hit3);
// Whether the game's frame loop runs (not while a level is built or torn down).
using RigInFrameLoopFn = bool (*)();

// Each layer installs its own; null takes one out.
void RigGrid_Install(RigGridLinkFn link, RigGridVisitFn visit);
void RigGrid_InstallGroundProbe(RigProbeGroundFn probe);
void RigGrid_InstallFrameLoopFlag(RigInFrameLoopFn inFrameLoop);
bool RigGrid_IsInstalled();
bool RigGrid_FrameLoopFlagInstalled();

// Unlinks the node first when it is linked, then links it into the cell of its position.
bool RigGrid_Relink(GridNode* node);
RigQuery* RigGrid_Visit(RigQuery* query, float radiusSquared);
bool RigGrid_ProbeGround(const float* from3, float reach, uint32_t filter, float* hit3);
bool RigGrid_InFrameLoop();
