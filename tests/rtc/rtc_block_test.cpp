/*
 * Exercises RtcBlock in both of its roles: built in memory through Reserve, Add and Pack, and
 * loaded from raw bytes through Create or Attach followed by FixupAfterLoad. SavedImage turns a
 * small built block into bytes, and Attached puts such bytes into a new block for the loading
 * tests. Lookups must work while building and after a successful fixup, and must fail once
 * RelocateForSave has run or while a loaded block is not fixed up. The byte offsets in the checks
 * rest on one layout: a 24-byte header, 12-byte entries of key, blob offset and blob size, then
 * the blobs.
 */
#include "rtc/rtc_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loading/generated_archive.h"
#include "support/data_root.h"
#include "system/memory_manager.h"

#include <fstream>
#include <iterator>

namespace {

std::string Blob(const RtcRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.blob), record.size);
}

// Walks the indexes upward until GetEntry refuses one, so the keys come out in table order. The
// loop ends only because GetEntry fails past the last entry.
std::vector<int32_t> Keys(const RtcBlock& block) {
  std::vector<int32_t> keys;
  RtcRecord record;
  for (int32_t i = 0; block.GetEntry(i, &record); ++i) keys.push_back(record.key);
  return keys;
}

// Copies the four bytes out, so the offset needs no alignment; the value is read in the host's
// byte order.
uint32_t WordAt(const uint8_t* bytes, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes + offset, 4);
  return value;
}

TEST(RtcBlock, AddsKeepKeysSortedAsSignedAndRefuseDuplicates) {
  RtcBlock block;
  ASSERT_TRUE(block.Reserve(2));
  // The keys arrive as -5, 3, 1, so the last one has to go in front of 3. Compared as unsigned, -5
  // would be 0xFFFFFFFB and land at the end.
  EXPECT_TRUE(block.Add(-5, "minus", 5));
  EXPECT_TRUE(block.Add(3, "three", 5));
  EXPECT_TRUE(block.Add(1, "one", 3));  // grows the table
  EXPECT_EQ(Keys(block), (std::vector<int32_t>{-5, 1, 3}));
  EXPECT_FALSE(block.Add(3, "again", 5));
  EXPECT_EQ(block.GetCount(), 3u);
  RtcRecord record{3};
  ASSERT_TRUE(block.Find(&record));
  EXPECT_EQ(Blob(record), "three");
  // A fresh record drops the pointer found for key 3, so the null blob and zero size below belong
  // to this failed search.
  record = RtcRecord{2};
  EXPECT_FALSE(block.Find(&record));
  EXPECT_EQ(record.blob, nullptr);
  EXPECT_EQ(record.size, 0u);
  // A table of capacity 0 grows to one entry instead of writing past itself.
  RtcBlock empty;
  ASSERT_TRUE(empty.Reserve(0));
  EXPECT_TRUE(empty.Add(INT32_MIN, "x", 1));
  EXPECT_TRUE(empty.Add(INT32_MAX, "y", 1));
  EXPECT_EQ(Keys(empty), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
}

TEST(RtcBlock, PackingLaysTheBlobsAfterTheTableInKeyOrder) {
  RtcBlock block;
  ASSERT_TRUE(block.Reserve(8));
  // The reserved table counts before anything is added: 24 + 8 * 12 = 120. After Pack the table
  // has 3 entries and the 60 blob bytes are included, 24 + 36 + 60, which comes to 120 again.
  EXPECT_EQ(block.GetTotalBytes(), 24u + 96u);
  const std::string a(10, 'a'), b(20, 'b'), c(30, 'c');
  ASSERT_TRUE(block.Add(30, c.data(), 30));
  ASSERT_TRUE(block.Add(10, a.data(), 10));
  ASSERT_TRUE(block.Add(20, b.data(), 20));
  ASSERT_TRUE(block.Pack());
  EXPECT_EQ(block.GetTotalBytes(), 120u);
  EXPECT_EQ(block.length(), 120u);
  const uint8_t* bytes = block.data();
  EXPECT_EQ(WordAt(bytes, 20), 3u);  // capacity = count
  // The blobs start behind the 3-entry table at 24 + 36 = 60 and follow key order, not the order
  // of the adds: key 10 takes 10 bytes at 60, key 20 takes 20 at 70, key 30 starts at 90.
  EXPECT_EQ(WordAt(bytes, 24 + 4), 60u);
  EXPECT_EQ(WordAt(bytes, 36 + 4), 70u);
  EXPECT_EQ(WordAt(bytes, 48 + 4), 90u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 60), 60), a + b + c);
  EXPECT_FALSE(block.Add(40, "late", 4));  // packed blocks take no more
  EXPECT_FALSE(block.Reserve(10));
}

TEST(RtcBlock, GrowingAfterAddsKeepsTheBlobBytesInTheTotal) {
  RtcBlock block;
  ASSERT_TRUE(block.Reserve(1));
  for (int32_t key = 0; key < 5; ++key) ASSERT_TRUE(block.Add(key, "12345", 5));
  ASSERT_TRUE(block.Pack());
  // The table grew from one entry to five while blobs were already added; the total must still
  // hold every blob: 24 + 60 + 25 = 109.
  EXPECT_EQ(block.GetTotalBytes(), 24u + 5 * 12 + 5 * 5);
  RtcRecord record{4};
  ASSERT_TRUE(block.Find(&record));
  EXPECT_EQ(Blob(record), "12345");
}

// A saved block as a file would hold it, in a SYSTEM-pool block of its own.
std::vector<uint8_t> SavedImage(bool bigEndianTag) {
  RtcBlock block;
  block.Reserve(4);
  block.Add(7, "seven", 5);
  block.Add(-1, "minus one", 9);
  // An empty blob is a legal entry: it must survive the save and be found again with size 0.
  block.Add(100, "", 0);
  EXPECT_TRUE(block.RelocateForSave(bigEndianTag));
  EXPECT_EQ(block.data()[4], bigEndianTag ? 'B' : 'L');
  RtcRecord record{7};
  EXPECT_FALSE(block.Find(&record));  // relocated: offsets only
  return std::vector<uint8_t>(block.data(), block.data() + block.length());
}

// Holds a block filled with a copy of the image. Without a length the block is as long as the
// image; with one, the block is told the shorter length although the memory behind it is whole, so
// a check that trusts the header over the length shows up.
struct Attached {
  RtcBlock block;
  explicit Attached(const std::vector<uint8_t>& image, uint32_t length = UINT32_MAX) {
    block.Create(static_cast<uint32_t>(image.size()));
    std::memcpy(block.data(), image.data(), image.size());
    if (length != UINT32_MAX) {
      // Re-attach with a shorter length, as from a shorter read.
      auto* copy = static_cast<uint8_t*>(PoolAlloc(kPoolSystem, "test", static_cast<int32_t>(image.size())));
      std::memcpy(copy, image.data(), image.size());
      // The block must be emptied first, because Attach leaves a block that already holds memory
      // as it is.
      block.Release();
      block.Attach(copy, length, nullptr);
    }
  }
};

TEST(RtcBlock, ASavedBlockAttachedAndFixedUpGivesTheSameBlobs) {
  for (bool big : {false, true}) {
    Attached loaded(SavedImage(big));
    RtcRecord record{7};
    EXPECT_FALSE(loaded.block.Find(&record)) << "un-fixed blocks answer nothing";
    ASSERT_TRUE(loaded.block.FixupAfterLoad());
    EXPECT_EQ(loaded.block.data()[4], 'L');
    EXPECT_FALSE(loaded.block.FixupAfterLoad());  // runs once
    for (auto [key, text] : {std::pair<int32_t, const char*>{7, "seven"}, {-1, "minus one"}, {100, ""}}) {
      record = RtcRecord{key};
      ASSERT_TRUE(loaded.block.Find(&record)) << key;
      EXPECT_EQ(Blob(record), text);
      // The blob must lie inside the loaded block itself, so a fixup that left a bare offset in
      // place of an address fails here.
      EXPECT_GE(record.blob, loaded.block.data());
      EXPECT_LE(record.blob + record.size, loaded.block.data() + loaded.block.length());
    }
    EXPECT_EQ(loaded.block.GetVersion(), 2u);
  }
}

TEST(RtcBlock, DamagedLoadedBlocksAreRefusedAndAnswerNothing) {
  const std::vector<uint8_t> good = SavedImage(false);
  // Each damage patches one field by its byte position: version at 8, total at 12, count at 16,
  // capacity at 20. The entries of the good image start at 24 (key -1), 36 (key 7) and 48 (key
  // 100). Writing 0xFFFFFFF0 at 36 makes the second key -16, below -1; writing 7 at 48 repeats the
  // second key.
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    uint32_t length;  // UINT32_MAX: the image's own
  } cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[2] = 'X'; }, UINT32_MAX},
      {"version", [](std::vector<uint8_t>& b) { b[8] = 3; }, UINT32_MAX},
      {"native tag", [](std::vector<uint8_t>& b) { b[4] = 'N'; }, UINT32_MAX},
      {"count above capacity", [](std::vector<uint8_t>& b) { b[16] = 4; }, UINT32_MAX},
      {"capacity past the total", [](std::vector<uint8_t>& b) { b[20] = 9; b[16] = 3; }, UINT32_MAX},
      {"huge capacity", [](std::vector<uint8_t>& b) { std::memset(&b[20], 0xFF, 4); }, UINT32_MAX},
      {"total past the length", [](std::vector<uint8_t>& b) { b[12] += 1; }, UINT32_MAX},
      {"length cut short", [](std::vector<uint8_t>&) {}, 40},
      {"blob inside the table", [](std::vector<uint8_t>& b) { b[28] = 4; }, UINT32_MAX},
      {"blob past the total", [](std::vector<uint8_t>& b) { b[32] = 200; }, UINT32_MAX},
      {"keys not ascending", [](std::vector<uint8_t>& b) { b[36] = 0xF0; b[37] = 0xFF; b[38] = 0xFF; b[39] = 0xFF; }, UINT32_MAX},
      {"duplicate keys", [](std::vector<uint8_t>& b) { b[48] = 7; }, UINT32_MAX},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good;
    c.damage(image);
    Attached loaded(image, c.length);
    EXPECT_FALSE(loaded.block.FixupAfterLoad()) << c.name;
    RtcRecord record{7};
    EXPECT_FALSE(loaded.block.Find(&record)) << c.name;
    EXPECT_FALSE(loaded.block.GetEntry(0, &record)) << c.name;
  }
}

// Blocks the generator writes from its own reading of the layout.
TEST(RtcBlock, GeneratedBlocksLoadByTheirTagAndDamagedOnesAreRefused) {
  struct Case {
    const char* name;
    const char* description;
    bool loads;
  } cases[] = {
      {"little", R"({"tag": "L", "entries": [{"key": 9, "data": {"text": "nine"}}, {"key": -3, "data": {"pattern": 300}}]})", true},
      {"big", R"({"tag": "B", "capacity": 4, "entries": [{"key": 9, "data": {"text": "nine"}}]})", true},
      {"native", R"({"tag": "N", "entries": [{"key": 9, "data": {"text": "nine"}}]})", false},
      {"unsorted", R"({"keep_order": true, "entries": [{"key": 9, "data": {"text": "nine"}}, {"key": 1, "data": {"text": "x"}}]})", false},
      {"cut", R"({"cut": 30, "entries": [{"key": 9, "data": {"text": "nine"}}]})", false},
      {"blob offset", R"({"entry": {"index": 0, "offset": 4000}, "entries": [{"key": 9, "data": {"text": "nine"}}]})", false},
      {"version", R"({"version": 1, "entries": [{"key": 9, "data": {"text": "nine"}}]})", false},
  };
  for (const Case& c : cases) {
    TemporaryDataRoot root;
    ASSERT_TRUE(generated::Write(std::string(R"({"block.rtc": {"rtc": )") + c.description + "}}", root.path()));
    std::ifstream file(root.PathOf("block.rtc"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    RtcBlock block;
    // The block gets at least a header's worth of bytes, even when the written file is shorter.
    ASSERT_TRUE(block.Create(static_cast<uint32_t>(std::max<std::size_t>(image.size(), kRtcHeaderSize)))) << c.name;
    std::memcpy(block.data(), image.data(), image.size());
    if (image.size() < kRtcHeaderSize) continue;
    EXPECT_EQ(block.FixupAfterLoad(), c.loads) << c.name;
    RtcRecord record{9};
    EXPECT_EQ(block.Find(&record), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(Blob(record), "nine") << c.name;
      EXPECT_EQ(block.data()[4], 'L');
    }
  }
}

int gFreed = 0;
// Counts its calls and gives the memory back to the pool that PoolAlloc took it from; the two
// pools have to match.
void FreeToPool(void* block) {
  ++gFreed;
  PoolFree(kPoolSystem, block);
}

TEST(RtcBlock, EmptyHandlesAnswerNothingAndReleaseUsesTheFreeCallbackOnce) {
  RtcBlock empty;
  RtcRecord record{1};
  EXPECT_FALSE(empty.Find(&record));
  EXPECT_EQ(empty.GetCount(), 0u);
  EXPECT_EQ(empty.GetTotalBytes(), 0u);
  EXPECT_FALSE(empty.Add(1, "x", 1));
  EXPECT_FALSE(empty.FixupAfterLoad());
  const std::vector<uint8_t> image = SavedImage(false);
  auto* copy = static_cast<uint8_t*>(PoolAlloc(kPoolSystem, "test", static_cast<int32_t>(image.size())));
  std::memcpy(copy, image.data(), image.size());
  gFreed = 0;
  {
    RtcBlock block;
    block.Attach(copy, static_cast<uint32_t>(image.size()), FreeToPool);
    block.Attach(nullptr, 0, nullptr);  // a second attach leaves it alone
    EXPECT_EQ(block.data(), copy);
    ASSERT_TRUE(block.FixupAfterLoad());
    block.Release();
    EXPECT_EQ(gFreed, 1);
    EXPECT_EQ(block.data(), nullptr);
  }
  // The destructor has now run on a block that was already released, and must not call the
  // callback a second time.
  EXPECT_EQ(gFreed, 1);
}

}  // namespace
