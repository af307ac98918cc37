// The stream slot table (partition, slots handed out, released, reused and freed, the shared
// released queue and the two pending requests, the registry the session start records it
// in) and the sound banks' stage (the six steps, the sound folder and its cuts, the bank files
// found in a real data root and kept inside it, the stream info, the read poll, the small
// functions).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/audio_system.h"
#include "audio/playing_sound_table.h"
#include "audio/sound_banks.h"
#include "audio/sound_events.h"
#include "audio/sound_session.h"
#include "platform/async_file.h"
#include "platform/host_file.h"
#include "platform/thread.h"
#include "support/data_root.h"

namespace stream_banks_test {
namespace {

constexpr uintptr_t kBlockBase = 0x10000;

// A table over a 100,000-byte block (never touched: the table hands out addresses only).
class StreamTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.SetBlock(kBlockBase, 100000);
    table.Reset();
  }
  void TearDown() override { table.Reset(); }

  uintptr_t Acquire(uint32_t key, uint32_t* size = nullptr, uint32_t* slotId = nullptr) {
    uint32_t ignoredSize = 0;
    uint32_t ignoredId = 0;
    return table.Acquire("music/theme", key, key + 1000, size != nullptr ? size : &ignoredSize,
                         slotId != nullptr ? slotId : &ignoredId);
  }

  PlayingSoundTable table;
};

TEST_F(StreamTableTest, PartitionCutsAlignedEqualSlotsAndKeepsItsCountsInRange) {
  struct Case {
    int32_t count;
    uint32_t alignment;
    int32_t slots;
    uint32_t slotSize;
  };
  const Case cases[] = {
      {4, 2048, 4, 24576},
      {3, 2048, 3, 32768},
      {1, 1, 1, 100000},
      {7, 2048, 4, 24576},  // at most four
      {-2, 2048, 0, 24576},  // none: the slot size is left as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    table.Partition(c.count, c.alignment);
    EXPECT_EQ(table.SlotCount(), c.slots);
    EXPECT_EQ(table.SlotSize(), c.slotSize);
    for (int32_t i = 0; i < c.slots; ++i) {
      EXPECT_EQ(table.Slot(i).buffer, kBlockBase + static_cast<uintptr_t>(i) * c.slotSize);
      EXPECT_EQ(table.Slot(i).bufferSize, c.slotSize);
    }
  }
  // An alignment of 0 would divide by zero: nothing changes, not even the queues.
  table.Partition(2, 2048);
  PlayingSoundTable_Get().Request("voice", 9, 0);
  table.Partition(4, 0);
  EXPECT_EQ(table.SlotCount(), 2);
  EXPECT_EQ(table.SlotSize(), 49152u);
  EXPECT_EQ(PlayingSoundTable_PendingCount(), 1);
  EXPECT_EQ(table.Constant(), 110u);
}

TEST_F(StreamTableTest, ReleasedSlotsAreReusedOldestFirstOnlyWhenEveryOneIsReleased) {
  table.Partition(3, 2048);
  uint32_t size = 0;
  EXPECT_EQ(Acquire(1, &size), kBlockBase);
  EXPECT_EQ(size, 32768u);
  EXPECT_EQ(Acquire(2), kBlockBase + 32768);
  EXPECT_EQ(Acquire(3), kBlockBase + 65536);
  EXPECT_EQ(table.Slot(0).user, 1001u);
  EXPECT_STREQ(table.Slot(1).name, "music/theme");

  // Two in use and one released: nothing is handed out.
  EXPECT_EQ(table.Release(2, 21), 1);
  EXPECT_EQ(Acquire(4, &size), 0u);
  EXPECT_EQ(size, 0u);
  // Released twice: the queue does not take it again, so it is never handed out twice.
  EXPECT_EQ(table.Release(2, 21), 1);
  EXPECT_EQ(table.Release(3, 31), 2);
  EXPECT_EQ(table.Release(1, 11), 3);
  EXPECT_EQ(table.Release(77, 5), 3) << "no slot has the key";

  // All three released: the oldest released slot (key 2's) is taken again.
  uint32_t slotId = 0;
  EXPECT_EQ(Acquire(5, &size, &slotId), kBlockBase + 32768);
  EXPECT_EQ(slotId, 21u);
  EXPECT_EQ(size, 32768u);
  EXPECT_EQ(table.Slot(1).key, 5u);
  EXPECT_EQ(table.Slot(1).state, StreamSlotRecord::kStateInUse);
  EXPECT_EQ(PlayingSoundTable_ReleasedCount(), 2);

  // Free takes the slot's id out of the queue and answers it; an unknown key answers -1.
  EXPECT_EQ(table.Free(3), 31);
  EXPECT_EQ(PlayingSoundTable_ReleasedCount(), 1);
  EXPECT_EQ(PlayingSoundTable_ReleasedAt(0), 11u);
  EXPECT_EQ(table.Slot(2).state, StreamSlotRecord::kStateFree);
  EXPECT_EQ(table.Slot(2).key, StreamSlotRecord::kFree);
  EXPECT_EQ(table.Slot(2).slotId, StreamSlotRecord::kFree);
  EXPECT_EQ(table.Slot(2).user, 0u);
  EXPECT_STREQ(table.Slot(2).name, "");
  EXPECT_EQ(table.Free(3), -1);
  EXPECT_EQ(table.Free(StreamSlotRecord::kFree), -1) << "a free slot's marker names no stream";
  // The freed slot is the first free one.
  EXPECT_EQ(Acquire(6), kBlockBase + 65536);
}

TEST_F(StreamTableTest, NamesKeepFiveHundredElevenCharacters) {
  table.Partition(1, 1);
  const std::string longName(600, 'n');
  uint32_t size = 0;
  uint32_t slotId = 0;
  ASSERT_NE(table.Acquire(longName.c_str(), 1, 0, &size, &slotId), 0u);
  EXPECT_EQ(std::strlen(table.Slot(0).name), 511u);
  ASSERT_EQ(table.Request(longName.c_str(), 2, 0), 1);
  StreamSlotRecord popped;
  ASSERT_TRUE(table.PopRequest(&popped));
  EXPECT_EQ(std::strlen(popped.name), 511u);
}

TEST_F(StreamTableTest, TwoRequestsArePendingAndAThirdDropsTheOldest) {
  EXPECT_EQ(table.Request("a", 1, 10), 1);
  EXPECT_EQ(table.Request("b", 2, 20), 1);
  EXPECT_EQ(table.Request("b again", 2, 21), 0) << "its key is pending";
  EXPECT_EQ(table.Request("c", 3, 30), 1);
  EXPECT_EQ(PlayingSoundTable_PendingCount(), 2);
  StreamSlotRecord popped;
  ASSERT_TRUE(table.PopRequest(&popped));
  EXPECT_STREQ(popped.name, "b");
  EXPECT_EQ(popped.key, 2u);
  EXPECT_EQ(popped.user, 20u);
  EXPECT_EQ(popped.slotId, StreamSlotRecord::kFree);
  EXPECT_EQ(popped.bufferSize, 0u);
  ASSERT_TRUE(table.PopRequest(&popped));
  EXPECT_STREQ(popped.name, "c");
  EXPECT_FALSE(table.PopRequest(&popped));
  // Reset empties the requests and the released queue.
  table.Partition(1, 1);
  Acquire(1);
  table.Release(1, 4);
  table.Request("d", 4, 0);
  table.Reset();
  EXPECT_EQ(PlayingSoundTable_ReleasedCount(), 0);
  EXPECT_EQ(PlayingSoundTable_PendingCount(), 0);
}

TEST(StreamTableRegistry, TheSessionStartRecordsTheTableOnceWhenSoundIsOn) {
  StreamTableRegistry_Clear();
  SoundSession_SetSoundOff(true);
  SoundSession_Reset();
  EXPECT_EQ(StreamTableRegistry_Count(), 0) << "sound off";
  SoundEvents_LevelEnd();
  SoundSession_SetSoundOff(false);
  for (int session = 0; session < 2; ++session) {
    SoundSession_Reset();
    SoundEvents_LevelEnd();
  }
  ASSERT_EQ(StreamTableRegistry_Count(), 1);
  EXPECT_EQ(StreamTableRegistry_At(0), &PlayingSoundTable_Get());
  // Three places: a fourth table is not recorded.
  PlayingSoundTable others[3];
  for (PlayingSoundTable& other : others) StreamTableRegistry_Record(&other);
  EXPECT_EQ(StreamTableRegistry_Count(), kStreamTableRegistryPlaces);
  EXPECT_EQ(StreamTableRegistry_At(2), &others[1]);
  EXPECT_EQ(StreamTableRegistry_At(3), nullptr);
  StreamTableRegistry_Clear();
}

// ---- the sound banks ----

int32_t gLevelKind = 0;
std::string gRegistryFolder;
std::string gFolderName;
const SoundBankLevelSource kTestLevel{
    [] { return gLevelKind; },
    [] { return gRegistryFolder.empty() ? nullptr : gRegistryFolder.c_str(); },
    [] { return gFolderName.empty() ? nullptr : gFolderName.c_str(); }};

class SoundBanksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLevelKind = 0;
    gRegistryFolder.clear();
    gFolderName.clear();
    SoundBank_InstallLevelSource(kTestLevel);
    SoundBank_ResetAll();
  }
  void TearDown() override {
    SoundBank_InstallLevelSource({});
    SoundBank_ResetAll();
    SoundBank_SetReadHandle(-1);
  }
  static std::string Folder(std::size_t size) {
    std::string out(size + 16, '#');
    SoundBank_GetSoundFolder(size, out.data());
    return out.c_str();
  }
  static std::string BankFile(std::size_t size = 64) {
    std::string out(size + 16, '#');
    SoundBank_GetBankFileName(out.data(), size);
    return out.c_str();
  }
};

TEST_F(SoundBanksTest, TheStageTakesSixUpdatesAndEndsOnTheSeventhCall) {
  gFolderName = "levels/a";
  SoundBank_ResetSteps();
  for (int call = 1; call <= 6; ++call) {
    EXPECT_TRUE(SoundBank_Step()) << call;
    EXPECT_EQ(SoundBank_StepIndex(), call);
  }
  EXPECT_FALSE(SoundBank_Step());
  EXPECT_FALSE(SoundBank_Step());
  SoundBank_SelectBank(1);
  *SoundBank_State() = 5;
  SoundBank_ResetAll();
  EXPECT_EQ(SoundBank_StepIndex(), 0);
  EXPECT_EQ(SoundBank_BankIndex(), 0);
  EXPECT_EQ(*SoundBank_State(), 0);
}

TEST_F(SoundBanksTest, TheSoundFolderComesFromTheLevelAndIsCutToFit) {
  const std::string longFolder(600, 'f');
  struct Case {
    const char* what;
    int32_t kind;
    std::string registry;
    std::string folder;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"a level's folder", 1, "reg/x", "levels/a", 512, "levels/a/sound/"},
      {"kind 3: the name registry's", 3, "reg/x", "levels/a", 512, "reg/x/sound/"},
      {"kind 3 without a registry string", 3, "", "levels/a", 512, ""},
      {"no folder", 1, "", "", 512, ""},
      {"600 characters into 512: the first 504", 1, "", longFolder, 512,
       std::string(504, 'f') + "/sound/"},
      {"room for the suffix alone", 1, "", "levels/a", 8, "/sound/"},
      {"no room for the suffix", 1, "", "levels/a", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gLevelKind = c.kind;
    gRegistryFolder = c.registry;
    gFolderName = c.folder;
    const std::string folder = Folder(c.size);
    EXPECT_EQ(folder, c.expected);
    EXPECT_LT(folder.size(), c.size);
  }
  SoundBank_InstallLevelSource({});
  EXPECT_EQ(Folder(512), "") << "no level source";
}

TEST_F(SoundBanksTest, ABankFileIsNamedOnlyWhenItExistsInsideTheDataRoot) {
  TemporaryDataRoot root;
  root.Write("levels/a/sound/Scr.abk", "bank");
  root.Write("levels/b/sound/a.abk", "bank");
  const std::string deep(245, 'd');
  root.Write(deep + "/sound/Scr.abk", "bank");
  struct Case {
    const char* what;
    std::string folder;
    int32_t bank;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"the script bank", "levels/a", 0, 64, "Scr.abk"},
      {"the level bank, missing there", "levels/a", 1, 64, ""},
      {"the level bank", "levels/b", 1, 64, "a.abk"},
      {"bank 2 has no file", "levels/a", 2, 64, ""},
      {"cut to the out text", "levels/a", 0, 4, "Scr"},
      {"a folder that climbs out and back", "levels/../levels/a", 0, 64, ""},
      {"a folder that climbs out", "../x", 0, 64, ""},
      {"an absolute folder", root.PathOf("levels/a"), 0, 64, ""},
      {"a path past 255 characters", deep, 0, 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gLevelKind = 1;
    gFolderName = c.folder;
    SoundBank_SelectBank(c.bank);
    EXPECT_EQ(BankFile(c.size), c.expected);
  }
}

TEST_F(SoundBanksTest, StreamInfoPollAndTheSmallFunctions) {
  for (int32_t bank : {0, 1, 2}) {
    SoundBank_SelectBank(bank);
    EXPECT_EQ(SoundBank_StreamInfo(), bank == 1 ? 28 : -1) << bank;
  }
  // No read known: still running as far as the loader can tell.
  SoundBank_SetReadHandle(-1);
  void* buffer = reinterpret_cast<void*>(0x1234);
  uint32_t size = 99;
  EXPECT_TRUE(SoundBank_PollRead(&buffer, &size));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(SoundBank_ReadHandle(), -1);

  uint32_t word = 7;
  EXPECT_EQ(SoundBank_EmptyQuery(5, &word), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(SoundBank_SecondArgument(1, 2), 2u);
  uint32_t pair[2] = {3, 4};
  SoundBank_ClearPair(pair);
  EXPECT_EQ(pair[0], 0u);
  EXPECT_EQ(pair[1], 0u);
}

// A bounded wait for the device threads (generous: it ends as soon as the read has).
bool WaitFinished(int32_t handle) {
  for (int i = 0; i < 200000; ++i) {
    if (ASYNCFILE_status(handle) != 0) return true;
    THREAD_sleepms(1);
  }
  return false;
}

TEST_F(SoundBanksTest, TheReadPollHandsOverAFinishedReadAndForgetsIt) {
  TemporaryDataRoot root;
  ASYNCFILE_init(6, 0);
  root.Write("levels/a/sound/a.abk", std::string(300, 'b'));
  struct Case {
    const char* what;
    const char* file;
    uint32_t size;
    bool answer;
  };
  // The answer as the bank loader's table has it: true unless the release succeeded.
  const Case cases[] = {
      {"a bank that was read", "levels/a/sound/a.abk", 300, false},
      {"a bank that could not be opened", "levels/a/sound/missing.abk", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t handle = ASYNCFILE_load(c.file, 0);
    ASSERT_GE(handle, 256);
    SoundBank_SetReadHandle(handle);
    ASSERT_TRUE(WaitFinished(handle));
    void* buffer = nullptr;
    uint32_t size = 77;
    EXPECT_EQ(SoundBank_PollRead(&buffer, &size), c.answer);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(buffer != nullptr, c.size != 0);
    EXPECT_EQ(SoundBank_ReadHandle(), -1);
    EXPECT_EQ(ASYNCFILE_status(handle), -1) << "the request went back";
    if (buffer != nullptr) HOSTFILE_free(buffer);
  }
  ASYNCFILE_shutdown();
}

}  // namespace
}  // namespace stream_banks_test
