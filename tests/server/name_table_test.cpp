// The statistics name table: filled from a generated level stream through its registered data
// type, read in turn from the current mission's place, and copied into the profile block.

#include "server/data/name_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/resource_manager.h"
#include "engine/resource_types.h"
#include "game_data_fixture.h"
#include "platform/file_blocking.h"

namespace {

using gamedata::GameDataTest;
using gamedata::Level;

// Gives each test a fresh global name table, registered as a stream data type, on top of the game
// data fixture. Tests put entries in through ReadNameStream, which runs a generated stream through
// the resource manager, and then check the table through Table(). Teardown undoes the setup in
// reverse order.
class NameTableTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    RQ::ResourceTypes_Init();
    // Comes after ResourceTypes_Init because the table is entered in that registry.
    CreateNameTable();
    ASSERT_NE(GetNameTable(), nullptr);
  }
  void TearDown() override {
    // Also runs after a test that has already deleted the table, so a second delete has to be
    // harmless.
    DeleteNameTable();
    RQ::ResourceTypes_Shutdown();
    GameDataTest::TearDown();
  }

  // A stream of one "NameTableType" entry whose fields are the given key pairs, each written
  // (second, first) as the stream holds them, plus a field of another key.
  void ReadNameStream(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    // The foreign field comes first, so a reader that took any field for a name pair would give a
    // wrong count.
    std::string fields = R"({"key": "Other", "type": 4, "i32": [1, 2]})";
    for (const auto& pair : pairs) {
      // The pair {30, 1} is written as [1, 30] and is expected back as keys[0] = 30, keys[1] = 1.
      fields += ", {\"key\": \"#fe11d138\", \"type\": 5, \"u32\": [" +
                std::to_string(pair.second) + ", " + std::to_string(pair.first) + "]}";
    }
    data_.Generate(R"({"level_a.str": {"stream": {"entries": [{"name": "Names", )"
                   R"("type": "NameTableType", "fields": [)" + fields + "]}]}}}");
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    // Reading advances only through Update. The bound of 100000 passes, at least 2 s of sleep,
    // turns a stuck read into a failure instead of a hang.
    for (int i = 0; !RQ::ResourceManager::IsDone(reader) && i < 100000; ++i) {
      RQ::ResourceManager::Update(reader);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // Not an ASSERT, so the reader is destroyed and the file closed even when the read did not
    // finish.
    EXPECT_TRUE(RQ::ResourceManager::IsDone(reader));
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
  }

  // Valid only while the table exists; after DeleteNameTable this would dereference null.
  NameTable& Table() { return *GetNameTable(); }
};

TEST_F(NameTableTest, TheDataTypeIsRegisteredUnderItsName) {
  const uint32_t* key = nullptr;
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("NameTableType").value, &key), GetNameTable());
  DeleteNameTable();
  EXPECT_EQ(GetNameTable(), nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey("NameTableType").value, &key), nullptr);
  NameTable_ResetReadCounter();  // without a table: nothing to do
}

TEST_F(NameTableTest, AStreamFillsTheTableSortedByTheFirstKey) {
  // 0xF0000000 must sort last, which holds only for an unsigned comparison; as a signed number it
  // would come first.
  ReadNameStream({{30, 1}, {0xF0000000u, 2}, {10, 3}, {20, 4}});
  ASSERT_EQ(Table().Count(), 4);
  const uint32_t firstKeys[] = {10, 20, 30, 0xF0000000u};
  const uint32_t secondKeys[] = {3, 4, 1, 2};
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Table().Entry(i).keys[0], firstKeys[i]) << i;
    EXPECT_EQ(Table().Entry(i).keys[1], secondKeys[i]) << i;
    EXPECT_EQ(Table().Entry(i).met, 0);
    EXPECT_EQ(Table().Entry(i).second, 1);
    EXPECT_EQ(Table().Entry(i).words[0], 0);
  }
  EXPECT_EQ(Table().ReadIndex(), 0) << "no campaign mission is current";
}

TEST_F(NameTableTest, ReadingStartsAtTheCurrentMissionsNames) {
  LoadGameXml({Level("1_102", "#d75d02b1", 2), Level("1_203", "#d75d02b1", 3),
               Level("1_301", "#d75d02b1", 2)});
  BuildCampaignMissionTables();
  const struct {
    const char* level;
    uint16_t readIndex;
  } cases[] = {{"1_102", 3}, {"1_203", 6 + 12}, {"1_301", 3}};
  for (const auto& c : cases) {
    // The mission is made current before the stream is read, since the read index is checked right
    // after loading. Going from 18 back to 3 shows that it is set anew, not added up.
    GetLevelList().MakeCurrentByName(c.level);
    ReadNameStream({{5, 5}});
    EXPECT_EQ(Table().ReadIndex(), c.readIndex) << c.level;
  }
}

TEST_F(NameTableTest, NextEntryWalksOnAndStaysOnTheLastEntry) {
  EXPECT_EQ(Table().NextEntry(), nullptr) << "an empty table";
  ReadNameStream({{1, 0}, {2, 0}, {3, 0}});
  std::vector<uint32_t> read;
  // Five calls on three entries: the last two repeat entry 3, and the counter stays at 3.
  for (int i = 0; i < 5; ++i) read.push_back(Table().NextEntry()->keys[0]);
  EXPECT_EQ(read, (std::vector<uint32_t>{1, 2, 3, 3, 3}));
  EXPECT_EQ(Table().ReadCounter(), 3);
  NameTable_ResetReadCounter();
  EXPECT_EQ(Table().NextEntry()->keys[0], 1u);
}

TEST_F(NameTableTest, EntriesAreFoundFlaggedAndCopiedIntoTheProfileBlock) {
  ReadNameStream({{7, 70}, {8, 80}, {9, 90}});
  // Both keys must match: 8 is present, but paired with 80.
  EXPECT_EQ(Table().Find(8, 81), nullptr);
  ASSERT_NE(Table().Find(8, 80), nullptr);
  EXPECT_TRUE(Table().SetSecondFlag(8, 80, 0));
  EXPECT_FALSE(Table().SetSecondFlag(1, 1, 0));
  EXPECT_EQ(Table().Find(8, 80)->second, 0);

  // {4, 40} is not in the table. It must not be added, so stored[3] stays zero below.
  const NameTableKeyPair met[] = {{9, 90}, {4, 40}};
  Table().FinishMission(met, 2, Settings());
  EXPECT_EQ(Table().Find(9, 90)->met, 1);
  EXPECT_EQ(Table().Find(7, 70)->met, 0);
  NameTableEntry stored[NameTable::kCapacity];
  std::memcpy(stored, Settings().profileBlock, sizeof stored);
  EXPECT_EQ(stored[2].keys[0], 9u);
  EXPECT_EQ(stored[2].met, 1);
  // The flag cleared through SetSecondFlag reaches the profile block too.
  EXPECT_EQ(stored[1].second, 0);
  EXPECT_EQ(stored[3].keys[0], 0u) << "unused entries are zero";

  // The same zero entry is added 57 times after the three read ones, so AddEntry must accept
  // duplicates and refuse only when full.
  NameTableEntry extra = {};
  while (Table().Count() < NameTable::kCapacity) ASSERT_TRUE(Table().AddEntry(extra));
  EXPECT_FALSE(Table().AddEntry(extra)) << "60 entries at most";
}

}  // namespace
