/*
 * Keeps linked nodes in a fixed array of 128 by 128 list heads and answers rig searches by walking
 * the cells that a search circle overlaps. Install hands the link and visit functions to the rig
 * grid; until then linking fails and a visit finds nothing. A node stays in the cell it was last
 * linked into, so one that moves must be linked again to be found at its new place.
 */
#include "ai/rig_grid_cells.h"

#include <algorithm>
#include <cmath>

#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/runtime_rigs.h"

namespace {

// A cell's own head node: never a rig, so a linked node always has a previous node.
class RigCellHead final : public GridNode {
 public:
  uint32_t GetTypeId() const override { return 0; }
  void GetPosition(float* out3) const override { out3[0] = out3[1] = out3[2] = 0.0f; }
};

constexpr int32_t kRigGridCellCount = kRigGridCellsPerSide * kRigGridCellsPerSide;
constexpr float kRigGridHalfExtent = 0.5f * kRigGridCellSize * kRigGridCellsPerSide;

// Fixed storage: the heads live as long as the program, the lists only while installed.
RigCellHead gRigCells[kRigGridCellCount];
bool gRigCellsInstalled = false;

// The column or row of a coordinate, clamped into the grid.
int32_t RigGridClampedIndex(float v) {
  const float at = std::floor((v + kRigGridHalfExtent) / kRigGridCellSize);
  // The negated test also sends NaN to 0, and both limits are checked before the cast, since
  // casting a float outside the range of int32_t is undefined.
  if (!(at >= 0.0f)) return 0;
  if (at >= static_cast<float>(kRigGridCellsPerSide)) return kRigGridCellsPerSide - 1;
  return static_cast<int32_t>(at);
}

}  // namespace

int32_t RigGridCells_CellOf(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return -1;
  if (x < -kRigGridHalfExtent || x >= kRigGridHalfExtent || y < -kRigGridHalfExtent || y >= kRigGridHalfExtent) {
    return -1;
  }
  // Cells run row by row: (0, 0) gives 1024 / 16 = 64 both ways, so its cell is 64 * 128 + 64 =
  // 8256.
  return RigGridClampedIndex(y) * kRigGridCellsPerSide + RigGridClampedIndex(x);
}

bool RigGridCells_Link(GridNode* node) {
  if (node == nullptr) return false;
  float p[3];
  node->GetPosition(p);
  const int32_t cell = RigGridCells_CellOf(p[0], p[1]);
  if (cell < 0) return false;
  if (!gRigCellsInstalled) return false;
  RigCellHead& head = gRigCells[cell];
  // Unlinking comes before the head's first node is read: a node linked again into its own cell
  // could otherwise become its own successor and close the list into a loop. The failures above
  // return earlier, so they leave the node in its old cell.
  node->UnlinkFromGrid();
  GridNode* first = head.GetGridNext();
  node->SetGridNext(first);
  node->SetGridPrev(&head);
  if (first != nullptr) first->SetGridPrev(node);
  head.SetGridNext(node);
  return true;
}

RigQuery* RigGridCells_Visit(RigQuery* query, float radiusSquared) {
  if (query == nullptr) return nullptr;
  if (RigGridCells_CellOf(query->centre[0], query->centre[1]) < 0) return nullptr;
  query->count = 0;
  if (!gRigCellsInstalled || !(radiusSquared >= 0.0f)) return query;
  const float radius = std::sqrt(radiusSquared);
  // With centre 10 and squared radius 100, x runs from 0 to 20 and covers columns 64 and 65; ends
  // beyond the grid clamp to its edge.
  const int32_t x0 = RigGridClampedIndex(query->centre[0] - radius), x1 = RigGridClampedIndex(query->centre[0] + radius);
  const int32_t y0 = RigGridClampedIndex(query->centre[1] - radius), y1 = RigGridClampedIndex(query->centre[1] + radius);
  const uint32_t capacity = std::min(query->capacity, kRigQueryCapacity);
  for (int32_t cy = y0; cy <= y1; ++cy) {
    for (int32_t cx = x0; cx <= x1; ++cx) {
      for (GridNode* n = gRigCells[cy * kRigGridCellsPerSide + cx].GetGridNext(); n != nullptr; n = n->GetGridNext()) {
        if (n->GetTypeId() != RigName::kRuntimeRig) continue;
        float p[3];
        n->GetPosition(p);
        const float dx = p[0] - query->centre[0], dy = p[1] - query->centre[1], dz = p[2] - query->centre[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > radiusSquared) continue;
        // A full result ends the visit, so it holds the first matches in cell order, not the
        // nearest ones.
        if (query->count >= capacity) return query;
        query->results[query->count] = static_cast<CRuntimeRig*>(n);
        query->costs[query->count] = std::sqrt(d2);
        ++query->count;
      }
    }
  }
  return query;
}

uint32_t RigGridCells_CountInCell(int32_t cell) {
  if (cell < 0 || cell >= kRigGridCellCount) return 0;
  uint32_t n = 0;
  for (GridNode* node = gRigCells[cell].GetGridNext(); node != nullptr; node = node->GetGridNext()) ++n;
  return n;
}

void RigGridCells_Install() {
  gRigCellsInstalled = true;
  RigGrid_Install(RigGridCells_Link, RigGridCells_Visit);
}

void RigGridCells_Uninstall() {
  RigGrid_Install(nullptr, nullptr);
  if (!gRigCellsInstalled) return;
  gRigCellsInstalled = false;
  // Nodes still linked lose their links with the cells.
  for (RigCellHead& head : gRigCells) {
    while (GridNode* n = head.GetGridNext()) n->UnlinkFromGrid();
  }
}
