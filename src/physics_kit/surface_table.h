#pragma once

// The level's surface record table: what a surface index of a per-triangle surface map (the
// fourth value of its record) stands for. The level streamer sets it from the compartment
// database and clears it when the level goes; the table is not copied, so the records must
// live while it is set. Main thread only.

#include <cstdint>

// One 16-byte surface record, in its stored layout.
struct SurfaceTableRecord {
  uint32_t word0;
  uint8_t flags;  // bit 0 and bit 7 tested together; bits 1, 2, 3 alone
  uint8_t byte5;
  uint16_t materialId;  // the third 16-bit field
  uint32_t value;       // word 2
  uint32_t nameHash;    // word 3
};
static_assert(sizeof(SurfaceTableRecord) == 16, "a surface record is 16 bytes");

// Makes the records the current table; a count of 0 (or no records) clears it.
void SurfaceTable_Set(const SurfaceTableRecord* records, uint32_t count);
// The current table's record count; 0 without one.
uint32_t SurfaceTable_Count();

// Each answers 0 (false) without a current table or for an index past its count.
uint32_t SurfaceTable_GetWord2(uint32_t index);
uint32_t SurfaceTable_GetNameHash(uint32_t index);
uint16_t SurfaceTable_GetShort3(uint32_t index);  // the material id
bool SurfaceTable_TestFlag0Or7(uint32_t index);
bool SurfaceTable_TestFlag1(uint32_t index);
bool SurfaceTable_TestFlag2(uint32_t index);
bool SurfaceTable_TestFlag3(uint32_t index);
