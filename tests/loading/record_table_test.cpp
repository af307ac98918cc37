// The record table the data-type handlers share: what the handlers' own tests do not reach
// (an entry that never ends, records counted at their begin, the cap on the room, the one
// refusal line per summary).

#include "loading/resourcemanager/record_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/print.h"

namespace {

struct TableRecord {
  uint32_t id = 0;
  int32_t value = 7;
};

struct KeyedRecord {
  uint32_t nameHash = 0;
};

TEST(RecordTable, AnEntryThatNeverEndsLeavesItsPlaceResetForTheNext) {
  RecordTable<TableRecord> table("TableType");
  const RQ::TypeSummaryCount two{2, -1};
  table.AddRoom(&two);
  TableRecord* first = table.Begin(10);
  ASSERT_NE(first, nullptr);
  first->value = 99;
  // Its end never came: the next entry takes the same place, with the defaults again.
  TableRecord* second = table.Begin(11);
  ASSERT_EQ(second, first);
  EXPECT_EQ(second->id, 11u);
  EXPECT_EQ(second->value, 7);
  EXPECT_EQ(table.Open(10), nullptr) << "only the open entry's fields reach a record";
  EXPECT_FALSE(table.Complete(10));
  EXPECT_TRUE(table.Complete(11));
  EXPECT_FALSE(table.Complete(11)) << "counted once";
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Find(10), nullptr);
  EXPECT_EQ(table.Find(11), second);
}

TEST(RecordTable, RecordsCountedAtTheirBeginAreFoundWhileOpen) {
  RecordTable<KeyedRecord, &KeyedRecord::nameHash> table("KeyedType");
  table.AddRecords(2);
  KeyedRecord* a = table.BeginCounted(5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(table.Find(5), a);
  EXPECT_EQ(table.Open(5), a);
  EXPECT_TRUE(table.Complete(5));
  EXPECT_EQ(table.Count(), 1) << "not counted again at its end";
  KeyedRecord* b = table.BeginCounted(5);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(table.Find(5), a);
  EXPECT_EQ(table.FindLast(5), b);
  // A release forgets the open record: a late field of the entry finds nothing.
  table.Release();
  EXPECT_EQ(table.Open(5), nullptr);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Capacity(), 0);
}

TEST(RecordTable, RoomIsCappedAndARefusalIsSaidOncePerSummary) {
  RecordTable<TableRecord> table("TableType");
  const RQ::TypeSummaryCount none{-3, -1};
  table.AddRoom(&none);
  table.AddRoom(nullptr);
  EXPECT_EQ(table.Capacity(), 0);
  table.AddRecords(kRecordTableMostRecords - 1);
  table.AddRecords(5);
  EXPECT_EQ(table.Capacity(), kRecordTableMostRecords);
  table.Release();

  PRINT_setchannel(kPrintChannelGeneral, true);
  const RQ::TypeSummaryCount one{1, -1};
  std::string said;
  for (int summary = 0; summary < 2; ++summary) {
    table.AddRoom(&one);
    testing::internal::CaptureStdout();
    ASSERT_NE(table.Begin(static_cast<uint32_t>(summary)), nullptr);
    table.Complete(static_cast<uint32_t>(summary));
    EXPECT_EQ(table.Begin(0x20u + static_cast<uint32_t>(summary)), nullptr);
    EXPECT_EQ(table.Begin(0x30u), nullptr);
    said += testing::internal::GetCapturedStdout();
  }
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(said,
            "TableType - record 00000020 refused: only 1 announced\n"
            "TableType - record 00000021 refused: only 2 announced\n");
}

}  // namespace
