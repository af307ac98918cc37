#include "render/relocation_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rtc/rtc_block.h"
#include "system/memory_manager.h"

namespace {

std::vector<void*> gFreed;
void CountingFree(void* block) { gFreed.push_back(block); }

// A saved one-entry block: key 7 holds the 4 bytes "blob".
std::vector<uint8_t> OneEntryBlock() {
  std::vector<uint8_t> bytes(40, 0);
  const uint32_t header[] = {2, 40, 1, 1};
  std::memcpy(bytes.data(), "RTC\0L\0\0\0", 8);
  std::memcpy(bytes.data() + 8, header, sizeof header);
  const uint32_t entry[] = {7, 36, 4};
  std::memcpy(bytes.data() + 24, entry, sizeof entry);
  std::memcpy(bytes.data() + 36, "blob", 4);
  return bytes;
}

class RelocationHolder : public testing::TestWithParam<void (*)()> {
 protected:
  void SetUp() override {
    RelocationTables_ReleaseBlock();
    gFreed.clear();
  }
  void TearDown() override { RelocationTables_ReleaseBlock(); }
};

// The load step and the module's shutdown both hand the held block back once, leave the
// holder empty and ready for the next level's block.
TEST_P(RelocationHolder, ReleaseFreesTheHeldBlockOnceAndEmptiesTheHolder) {
  RtcBlock* holder = RelocationTables_GetHolder();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->data(), nullptr);

  std::vector<uint8_t> first = OneEntryBlock();
  std::vector<uint8_t> second = OneEntryBlock();
  holder->Attach(first.data(), static_cast<uint32_t>(first.size()), CountingFree);
  // A holder that holds a block keeps it and ignores the next.
  holder->Attach(second.data(), static_cast<uint32_t>(second.size()), CountingFree);
  ASSERT_TRUE(holder->FixupAfterLoad());
  RtcRecord record;
  record.key = 7;
  ASSERT_TRUE(holder->Find(&record));
  EXPECT_EQ(record.blob, first.data() + 36);

  GetParam()();
  EXPECT_EQ(gFreed, std::vector<void*>{first.data()});
  EXPECT_EQ(holder->data(), nullptr);
  EXPECT_FALSE(holder->Find(&record));

  // Releasing an empty holder frees nothing.
  RelocationTables_ReleaseBlock();
  RelocationTables_Shutdown();
  EXPECT_EQ(gFreed.size(), 1u);

  holder->Attach(second.data(), static_cast<uint32_t>(second.size()), CountingFree);
  EXPECT_EQ(holder->data(), second.data());
  GetParam()();
  EXPECT_EQ(gFreed, (std::vector<void*>{first.data(), second.data()}));
}

INSTANTIATE_TEST_SUITE_P(Releases, RelocationHolder,
                         testing::Values(&RelocationTables_ReleaseBlock, &RelocationTables_Shutdown),
                         [](const testing::TestParamInfo<void (*)()>& info) {
                           return info.index == 0 ? "LoadStep" : "Shutdown";
                         });

// A block from the SYSTEM pool goes back there through the module's own free callback (the
// leak checker sees a block that is not returned).
TEST(RelocationTables, ReleaseBlockReturnsAPoolBlockThroughTheFreeCallback) {
  const std::vector<uint8_t> bytes = OneEntryBlock();
  void* block = PoolAlloc(kPoolSystem, "RelocationTest", static_cast<int32_t>(bytes.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, bytes.data(), bytes.size());
  RtcBlock* holder = RelocationTables_GetHolder();
  holder->Attach(block, static_cast<uint32_t>(bytes.size()), RelocationTables_FreeBuffer);
  ASSERT_TRUE(holder->FixupAfterLoad());
  EXPECT_EQ(holder->GetCount(), 1u);
  RelocationTables_ReleaseBlock();
  EXPECT_EQ(holder->data(), nullptr);
  EXPECT_EQ(holder->GetCount(), 0u);
}

}  // namespace
