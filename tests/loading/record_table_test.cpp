// The record table the data-type handlers share: what the handlers' own tests do not reach
// (an entry that never ends, records counted at their begin, the cap on the room, the one
// refusal line per summary, the room its pool can hold, records that stay where they are and
// the key order of the tables looked up by bisection).

#include "loading/resourcemanager/record_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

struct TableRecord {
  uint32_t id = 0;
  int32_t value = 7;
};

struct KeyedRecord {
  uint32_t nameHash = 0;
};

TEST(RecordTable, AnEntryThatNeverEndsLeavesItsPlaceResetForTheNext) {
  MemoryManager_Startup();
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
  MemoryManager_Startup();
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
  MemoryManager_Startup();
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

// 16 KB records from the 307,200-byte SWAP pool, which nothing else here uses: 18 fit in it.
struct WideRecord {
  uint32_t id = 0;
  uint8_t bytes[16380] = {};
};
constexpr int32_t kWideRecordsInSwap = 18;

TEST(RecordTable, ASummaryItsPoolCannotHoldIsRefusedAndTheRecordsStay) {
  MemoryManager_Startup();
  static_assert(sizeof(WideRecord) == 16384, "the sizes below");
  RecordTable<WideRecord> table("WideType", kPoolSwap);
  ASSERT_TRUE(table.AddRecords(10));
  WideRecord* first = table.BeginCounted(1);
  ASSERT_NE(first, nullptr);
  first->bytes[0] = 5;
  // The whole pool could not hold 19: nothing is added, and what was read stays.
  const RQ::TypeSummaryCount tooMany{kWideRecordsInSwap - 9, -1};
  EXPECT_FALSE(table.AddRoom(&tooMany));
  EXPECT_EQ(table.Capacity(), 10);
  const RQ::TypeSummaryCount fits{kWideRecordsInSwap - 10, -1};
  EXPECT_TRUE(table.AddRoom(&fits));
  EXPECT_EQ(table.Capacity(), kWideRecordsInSwap);
  EXPECT_EQ(table.Find(1), first) << "a later summary moves no record";
  EXPECT_EQ(first->bytes[0], 5);
  // Every record of both blocks is there to fill.
  for (uint32_t key = 2; key <= static_cast<uint32_t>(kWideRecordsInSwap); ++key) {
    ASSERT_NE(table.BeginCounted(key), nullptr) << key;
  }
  EXPECT_EQ(table.Count(), kWideRecordsInSwap);
  EXPECT_EQ(table.Find(kWideRecordsInSwap)->id, static_cast<uint32_t>(kWideRecordsInSwap));
  table.Release();
  EXPECT_EQ(table.Capacity(), 0);
  EXPECT_TRUE(table.AddRecords(kWideRecordsInSwap)) << "a release gives the pool back";
  table.Release();

  // With the real pools, a block the pool cannot give right now is refused the same way.
  if (GetMemoryManager().GetBacking() == MemoryManager::Backing::kPools) {
    void* taken = PoolAlloc(kPoolSwap, "RecordTableTest", 200 * 1024);
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(table.AddRecords(8));
    EXPECT_EQ(table.Capacity(), 0);
    PoolFree(kPoolSwap, taken);
    EXPECT_TRUE(table.AddRecords(8));
  }
}

struct SignedRecord {
  int32_t model = 0;
  int32_t read = 0;  // the order it was read in
};

// Keys across two blocks, out of order, negative ones and one key twice.
TEST(RecordTable, TheKeyOrderIsTheKeysOwnAndLeavesTheRecordsWhereTheyAre) {
  MemoryManager_Startup();
  RecordTable<SignedRecord, &SignedRecord::model> table("SignedType");
  const int32_t models[] = {900, -5, 40, -5, 7};
  table.AddRecords(2);
  table.AddRecords(3);
  std::vector<const SignedRecord*> places;
  for (int32_t i = 0; i < 5; ++i) {
    SignedRecord* record = table.BeginCounted(static_cast<uint32_t>(models[i]));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->model, models[i]) << "the entry key's bits";
    record->read = i;
    places.push_back(record);
  }
  EXPECT_FALSE(table.InKeyOrder());
  EXPECT_EQ(table.Ordered(0), places[0]) << "in the order read until sorted";
  const SignedRecord* firstOfTwo = table.Find(static_cast<uint32_t>(-5));
  EXPECT_EQ(firstOfTwo, places[1]);

  table.SortByKey();
  ASSERT_TRUE(table.InKeyOrder());
  const struct {
    int32_t model;
    int32_t read;
  } expected[] = {{-5, 1}, {-5, 3}, {7, 4}, {40, 2}, {900, 0}};
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_NE(table.Ordered(i), nullptr) << i;
    EXPECT_EQ(table.Ordered(i)->model, expected[i].model) << i;
    EXPECT_EQ(table.Ordered(i)->read, expected[i].read) << i;
    EXPECT_EQ(table.At(i), places[static_cast<size_t>(i)]) << "no record moved";
  }
  EXPECT_EQ(table.Ordered(5), nullptr);
  EXPECT_EQ(table.Ordered(-1), nullptr);
  // The bisection finds what the walk finds: the first read of a key, and nothing between.
  EXPECT_EQ(table.Find(static_cast<uint32_t>(-5)), firstOfTwo);
  for (int32_t model : {900, 40, 7}) {
    ASSERT_NE(table.Find(static_cast<uint32_t>(model)), nullptr) << model;
    EXPECT_EQ(table.Find(static_cast<uint32_t>(model))->model, model);
  }
  for (int32_t model : {-6, 0, 8, 901}) {
    EXPECT_EQ(table.Find(static_cast<uint32_t>(model)), nullptr) << model;
  }

  // A record counted after the sort leaves the order: it is found all the same.
  table.AddRecords(1);
  ASSERT_NE(table.BeginCounted(3), nullptr);
  EXPECT_FALSE(table.InKeyOrder());
  EXPECT_EQ(table.Ordered(5), table.At(5));
  ASSERT_NE(table.Find(3), nullptr);
  EXPECT_EQ(table.Find(3)->model, 3);
  table.SortByKey();
  EXPECT_EQ(table.Ordered(2)->model, 3);
  table.Release();
  EXPECT_FALSE(table.InKeyOrder());
  EXPECT_EQ(table.Find(3), nullptr);
}

TEST(RecordTable, AReleaseLetsTheNextLevelBeToldOfARefusalAgain) {
  MemoryManager_Startup();
  RecordTable<TableRecord> table("TableType");
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  for (int level = 0; level < 2; ++level) {
    EXPECT_TRUE(table.Full()) << "no room before a summary";
    EXPECT_EQ(table.Begin(0x40u + static_cast<uint32_t>(level)), nullptr);
    table.Release();
  }
  const std::string said = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(said,
            "TableType - record 00000040 refused: only 0 announced\n"
            "TableType - record 00000041 refused: only 0 announced\n");
}

TEST(RecordTable, EachSummaryTakesOneBlockOfAFewAtMost) {
  MemoryManager_Startup();
  RecordTable<TableRecord> table("TableType");
  const RQ::TypeSummaryCount one{1, -1};
  for (int32_t summary = 0; summary < kRecordTableMostBlocks; ++summary) {
    ASSERT_TRUE(table.AddRoom(&one)) << summary;
    ASSERT_NE(table.BeginCounted(static_cast<uint32_t>(100 + summary)), nullptr);
  }
  EXPECT_FALSE(table.AddRoom(&one));
  EXPECT_EQ(table.Capacity(), kRecordTableMostBlocks);
  // A summary that adds nothing takes no block.
  const RQ::TypeSummaryCount none{0, -1};
  EXPECT_TRUE(table.AddRoom(&none));
  // Records are found across the blocks, first and last of a key.
  EXPECT_EQ(table.IndexOf(100 + kRecordTableMostBlocks - 1), kRecordTableMostBlocks - 1);
  EXPECT_EQ(table.At(3)->id, 103u);
  EXPECT_EQ(table.At(kRecordTableMostBlocks), nullptr);
}

}  // namespace
