#pragma once

// The least navigation grid the rigs need until the AI's regions exist: uniform square cells
// over the ground plane, each a doubly linked list of nodes headed by a node of its own, and a
// visit that fills a rig search with the registered rigs within a straight distance of its
// centre. Main thread only.

#include <cstdint>

class GridNode;
struct RigQuery;

constexpr float kRigGridCellSize = 16.0f;
constexpr int32_t kRigGridCellsPerSide = 128;  // +-1024 around the origin

// Installs the grid as the rigs' link and visit; Uninstall empties every cell and removes it.
void RigGridCells_Install();
void RigGridCells_Uninstall();
// The cell of a position, or -1 outside the grid.
int32_t RigGridCells_CellOf(float x, float y);
bool RigGridCells_Link(GridNode* node);
RigQuery* RigGridCells_Visit(RigQuery* query, float radiusSquared);
// The nodes linked in the cell (a walk of its list), for tests.
uint32_t RigGridCells_CountInCell(int32_t cell);
