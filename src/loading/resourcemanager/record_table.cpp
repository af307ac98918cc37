/*
 * The parts of RecordTable that do not depend on the record type: room arithmetic, pool blocks and
 * the refusal message.
 */
#include "loading/resourcemanager/record_table.h"

#include <algorithm>
#include <limits>

#include "platform/print.h"
#include "system/memory_manager.h"

int32_t RecordTable_Room(int32_t n, int32_t capacity) {
  // With 65000 records already there, a request for 1000 gets 536; a negative n gets 0.
  return std::max(0, std::min(n, kRecordTableMostRecords - capacity));
}

bool RecordTable_PoolHolds(uint32_t pool, int64_t records, size_t recordBytes) {
  // Negative counts are turned away before the unsigned cast, which would make them huge.
  if (pool >= kPoolCount || records < 0) return false;
  return static_cast<uint64_t>(records) * recordBytes <= GetPoolDefinition(pool).Bytes();
}

void* RecordTable_TakeBlock(uint32_t pool, const char* typeName, int32_t records,
                            size_t recordBytes) {
  const uint64_t bytes = static_cast<uint64_t>(records) * recordBytes;
  // PoolAlloc is given a signed 32-bit size, so a larger product must not reach that cast.
  if (records <= 0 || bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return nullptr;
  }
  return PoolAlloc(pool, typeName != nullptr ? typeName : "", static_cast<int32_t>(bytes), 0, 16);
}

void RecordTable_ReturnBlock(uint32_t pool, void* block) { PoolFree(pool, block); }

void RecordTable_WarnRefused(const char* typeName, uint32_t entryKey, int32_t room) {
  PRINT_print(kPrintChannelGeneral, "%s - record %08x refused: only %d announced\n",
              typeName != nullptr ? typeName : "", entryKey, room);
}
