#include "loading/resourcemanager/record_table.h"

#include <algorithm>

#include "platform/print.h"

int32_t RecordTable_Room(int32_t n, int32_t capacity) {
  return std::max(0, std::min(n, kRecordTableMostRecords - capacity));
}

void RecordTable_WarnRefused(const char* typeName, uint32_t entryKey, int32_t room) {
  PRINT_print(kPrintChannelGeneral, "%s - record %08x refused: only %d announced\n",
              typeName != nullptr ? typeName : "", entryKey, room);
}
