/*
 * Runs the fixed, growing and bump allocators, the block caches, the resource releaser and the
 * file loader on the manager that SetUp starts before each test. The allocator tests fill their
 * storage, check that the next request gives null or a new block, then hand items back and look at
 * the counters. Where a result depends on the backing, the test asks GetBacking first, because
 * only the pools backing can run out or report on a freed block.
 */
#include "system/pool_allocators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "system/block_cache.h"
#include "system/memory_manager.h"

// These run on the program's manager, in whichever backing this build gives it.
namespace {

class ProgramPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager_Startup(); }
};

TEST_F(ProgramPoolsTest, StaticAllocatorHandsOutItsCapacity) {
  static_allocator_base allocator(3, 12);
  EXPECT_EQ(allocator.capacity(), 3u);
  EXPECT_EQ(allocator.item_size(), 12u);
  std::set<void*> items;
  for (int i = 0; i < 3; ++i) {
    void* item = allocator.allocate();
    ASSERT_NE(item, nullptr);
    // Fills the whole item. The links between free items lie in the items themselves, so a write
    // past 12 bytes or an overlap would spoil the next allocate.
    std::memset(item, 0xAB, 12);
    items.insert(item);
  }
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(allocator.allocate(), nullptr) << "past the capacity";
  // Any of the three would do: with the rest still out, the one given back is the only item
  // allocate can return.
  void* back = *items.begin();
  allocator.deallocate(back);
  EXPECT_EQ(allocator.allocate(), back);
  // Resizing starts afresh although all three items are still out: the count comes first, then the
  // item size, and five new items follow.
  EXPECT_TRUE(allocator.set_size(5, 4));
  EXPECT_EQ(allocator.item_size(), sizeof(void*)) << "a free item holds a pointer";
  for (int i = 0; i < 5; ++i) EXPECT_NE(allocator.allocate(), nullptr);
  EXPECT_EQ(allocator.allocate(), nullptr);
}

TEST_F(ProgramPoolsTest, StaticAllocatorOverACallersBuffer) {
  alignas(16) uint8_t buffer[100];
  static_allocator_base allocator(buffer, sizeof buffer, 16);
  // 100 / 16 = 6 whole items; the last 4 bytes stay unused.
  EXPECT_EQ(allocator.capacity(), 6u);
  for (int i = 0; i < 6; ++i) {
    auto* item = static_cast<uint8_t*>(allocator.allocate());
    ASSERT_GE(item, buffer);
    ASSERT_LE(item + 16, buffer + sizeof buffer);
  }
  EXPECT_EQ(allocator.allocate(), nullptr);
}

TEST_F(ProgramPoolsTest, GrowingAllocatorAddsAndReturnsBlocks) {
  growing_allocator_base allocator(2, 24);
  std::vector<void*> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(allocator.allocate());
    ASSERT_NE(items.back(), nullptr);
    std::memset(items.back(), i, 24);
  }
  // Blocks hold 2 items, so the fifth item needs a third block: 3 x 2 = 6 in total, 5 of them
  // used.
  EXPECT_EQ(allocator.total(), 6u);
  EXPECT_EQ(allocator.used(), 5u);
  EXPECT_EQ(std::set<void*>(items.begin(), items.end()).size(), 5u);
  for (void* item : items) allocator.deallocate(item);
  EXPECT_EQ(allocator.total(), 0u) << "the last item back returns every block";

  for (int i = 0; i < 5; ++i) allocator.allocate();
  // The five items are never handed back one by one. The release takes them all back and leaves
  // one block of 2, so pointers from before it must not be used again.
  allocator.release(growing_allocator_base::kKeepOneBlock);
  EXPECT_EQ(allocator.total(), 2u);
  EXPECT_EQ(allocator.used(), 0u);
  EXPECT_NE(allocator.allocate(), nullptr);
  EXPECT_NE(allocator.allocate(), nullptr);
  EXPECT_EQ(allocator.total(), 2u) << "the kept block serves again";
}

TEST_F(ProgramPoolsTest, QuickMallocHeapHandsOutAlignedPiecesUntilFull) {
  QuickMallocHeap heap(256);
  ASSERT_EQ(heap.capacity(), 256u);
  auto* a = static_cast<uint8_t*>(heap.Alloc(3, 1));
  // The 3 bytes before it leave the next free byte unaligned, so this piece must skip ahead to a
  // multiple of 16.
  auto* b = static_cast<uint8_t*>(heap.Alloc(16, 16));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_GE(b, a + 3);
  EXPECT_EQ(heap.Alloc(300, 1), nullptr);
  // What is left after b, counted from a as the start of the heap. If a is itself on a multiple of
  // 16, b is a + 16 and 256 - 32 = 224 bytes remain. The refused 300 bytes must not have used up
  // any of them.
  EXPECT_NE(heap.Alloc(static_cast<uint32_t>(256 - (b + 16 - a)), 1), nullptr) << "exactly full";
  EXPECT_EQ(heap.Alloc(1, 1), nullptr);
}

TEST_F(ProgramPoolsTest, BlockCachesServeTheirSizeAndPassOthersOn) {
  EXPECT_EQ(BlockCache::Get(6), nullptr);
  BlockCacheRecord* cache = BlockCache::Get(1);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->enabled, 0) << "never created: disabled";
  EXPECT_EQ(BlockCache::Pop(cache), nullptr);
  // A disabled cache still serves through Alloc, which passes the request on, while Pop on it
  // gives null.
  void* passed = BlockCache::Alloc(1, kPoolGame, "test", 24, 0, 0, 0);
  ASSERT_NE(passed, nullptr);
  BlockCache::Free(passed);

  // Both numbers are raised: 24 bytes become 32 and 3 blocks become 4. The requests below
  // therefore ask for 32 bytes to be served from the range.
  ASSERT_TRUE(BlockCache::Create(1, kPoolGame, 24, 3));
  EXPECT_EQ(cache->blockSize, 32u);
  EXPECT_EQ(cache->blockCount, 4u);
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(BlockCache::Alloc(1, kPoolGame, "test", 32, 0, 0, 0));
    ASSERT_GE(static_cast<uint8_t*>(blocks.back()), cache->rangeStart);
    ASSERT_LT(static_cast<uint8_t*>(blocks.back()), cache->rangeEnd);
  }
  EXPECT_EQ(cache->blocksInUse, 4u);
  void* overflow = BlockCache::Alloc(1, kPoolGame, "test", 32, 0, 0, 0);
  EXPECT_TRUE(overflow < static_cast<void*>(cache->rangeStart) ||
              overflow >= static_cast<void*>(cache->rangeEnd))
      << "an empty cache passes the request on";
  void* otherSize = BlockCache::Alloc(1, kPoolGame, "test", 24, 0, 0, 0);
  EXPECT_TRUE(otherSize < static_cast<void*>(cache->rangeStart) ||
              otherSize >= static_cast<void*>(cache->rangeEnd));
  // Free gets no cache index, so it has to tell from the pointer alone whether a block belongs to
  // a cache or was passed on.
  for (void* block : blocks) BlockCache::Free(block);
  BlockCache::Free(overflow);
  BlockCache::Free(otherSize);
  // Four blocks went out and four came back; the two passed-on blocks must not lower the count.
  EXPECT_EQ(cache->blocksInUse, 0u);
  // A record whose check word disagrees counts as disabled.
  cache->checkWord += 1;
  // All four blocks are free again and the size matches, so only the check word can send this
  // request outside the range.
  void* afterDamage = BlockCache::Alloc(1, kPoolGame, "test", 32, 0, 0, 0);
  EXPECT_TRUE(afterDamage < static_cast<void*>(cache->rangeStart) ||
              afterDamage >= static_cast<void*>(cache->rangeEnd));
  BlockCache::Free(afterDamage);
}

TEST_F(ProgramPoolsTest, GamePoolReleaserReturnsResourceBlocks) {
  EXPECT_EQ(GetGamePoolReleaser(), nullptr);
  CreateGamePoolReleaser();
  GamePoolReleaser* releaser = GetGamePoolReleaser();
  ASSERT_NE(releaser, nullptr);
  void* data = PoolAlloc(kPoolGame, "resource", 5000);
  ASSERT_NE(data, nullptr);
  // Visit frees the block it is given and leaves a null alone. The test must not free data itself
  // afterwards.
  releaser->Visit(nullptr, data);
  releaser->Visit(nullptr, nullptr);
  if (GetMemoryManager().GetBacking() == MemoryManager::Backing::kPools) {
    EXPECT_EQ(GetMemoryManager().BlockSize(data), -1) << "freed";
  }
  FreeGamePoolReleaser();
  EXPECT_EQ(GetGamePoolReleaser(), nullptr);
}

class PoolLoadFileTest : public ProgramPoolsTest {
 protected:
  // The base SetUp has to be called by hand, as this override replaces it and the manager would
  // otherwise not be started.
  void SetUp() override {
    ProgramPoolsTest::SetUp();
    root_ = std::make_unique<TemporaryDataRoot>();
  }
  void TearDown() override { root_.reset(); }

  void Write(const std::string& bytes) { root_->Write(path_, bytes); }

  std::unique_ptr<TemporaryDataRoot> root_;
  std::string path_ = "poolfile.bin";
};

TEST_F(PoolLoadFileTest, LoadsTheWholeFile) {
  std::string bytes(20000, '\0');
  // 13 is odd, so the bytes repeat only after 256: a chunk loaded at a wrong offset shows up
  // unless it is off by a multiple of 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  Write(bytes);
  // Starts at a value that is not the answer, so the load must have written it. The empty file
  // below likewise has to replace 20000 with 0.
  uint32_t size = 1;
  auto* block = static_cast<char*>(PoolLoadFile(kPoolSystem, path_.c_str(), &size, kHeapFromTop));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(std::string(block, size), bytes);
  PoolFreeIfSet(kPoolSystem, block);
  PoolFreeIfSet(kPoolSystem, nullptr);

  Write("");
  block = static_cast<char*>(PoolLoadFile(kPoolSystem, path_.c_str(), &size, 0));
  EXPECT_NE(block, nullptr) << "an empty file loads as an empty block";
  EXPECT_EQ(size, 0u);
  PoolFreeIfSet(kPoolSystem, block);
}

TEST_F(PoolLoadFileTest, MissingFileAndFullPool) {
  uint32_t size = 7;
  EXPECT_EQ(PoolLoadFile(kPoolSystem, "/nonexistent/agfx/file.ini", &size, 0), nullptr);
  EXPECT_EQ(size, 0u);
  // Writing a file inside it is what makes the folder exist.
  root_->Write("folder/inside", "");
  EXPECT_EQ(PoolLoadFile(kPoolSystem, "folder", &size, 0), nullptr) << "a folder is no file";
  if (GetMemoryManager().GetBacking() != MemoryManager::Backing::kPools) {
    GTEST_SKIP() << "the runtime does not run out";
  }
  Write(std::string(60000, 'x'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(PoolLoadFile(kPoolGui, path_.c_str(), &size, 0), nullptr);
  // Ends the capture before the checks, so that their own failure messages are printed normally.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(size, 60000u) << "the size is known although the block is not";
  EXPECT_NE(printed.find("from the 'GUI' pool"), std::string::npos);
}

}  // namespace
