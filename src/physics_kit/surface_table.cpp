/*
 * Keeps a borrowed pointer to the current surface records, with their count, and answers look-ups
 * by index. The getters go through SurfaceRecordAt, which gives null without a table or past its
 * end, and turn that null into 0 or false. The pointer and count are file-wide state without a
 * lock, changed only by SurfaceTable_Set.
 */
#include "physics_kit/surface_table.h"

namespace {

const SurfaceTableRecord* gSurfaceRecords = nullptr;
uint32_t gSurfaceRecordCount = 0;

const SurfaceTableRecord* SurfaceRecordAt(uint32_t index) {
  return gSurfaceRecords != nullptr && index < gSurfaceRecordCount ? gSurfaceRecords + index
                                                                   : nullptr;
}

bool SurfaceFlagsHave(uint32_t index, uint8_t mask) {
  const SurfaceTableRecord* record = SurfaceRecordAt(index);
  return record != nullptr && (record->flags & mask) != 0;
}

}  // namespace

// Pointer and count are cleared together, so null records passed with a count of 5 leave
// SurfaceTable_Count at 0.
void SurfaceTable_Set(const SurfaceTableRecord* records, uint32_t count) {
  if (records == nullptr || count == 0) {
    gSurfaceRecords = nullptr;
    gSurfaceRecordCount = 0;
    return;
  }
  gSurfaceRecords = records;
  gSurfaceRecordCount = count;
}

uint32_t SurfaceTable_Count() { return gSurfaceRecordCount; }

uint32_t SurfaceTable_GetWord2(uint32_t index) {
  const SurfaceTableRecord* record = SurfaceRecordAt(index);
  return record != nullptr ? record->value : 0;
}

uint32_t SurfaceTable_GetNameHash(uint32_t index) {
  const SurfaceTableRecord* record = SurfaceRecordAt(index);
  return record != nullptr ? record->nameHash : 0;
}

uint16_t SurfaceTable_GetShort3(uint32_t index) {
  const SurfaceTableRecord* record = SurfaceRecordAt(index);
  return record != nullptr ? record->materialId : 0;
}

// Either bit of 0x81 is enough: flags of 0x80 answer true, flags of 0x02 false.
bool SurfaceTable_TestFlag0Or7(uint32_t index) { return SurfaceFlagsHave(index, 0x81); }
bool SurfaceTable_TestFlag1(uint32_t index) { return SurfaceFlagsHave(index, 0x02); }
bool SurfaceTable_TestFlag2(uint32_t index) { return SurfaceFlagsHave(index, 0x04); }
bool SurfaceTable_TestFlag3(uint32_t index) { return SurfaceFlagsHave(index, 0x08); }
