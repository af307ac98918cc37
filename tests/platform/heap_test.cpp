/*
 * Exercises a heap allocator that hands out blocks from memory the caller supplies, and checks its
 * results together with its internal state. A fixture builds one heap over a byte vector; the
 * tests allocate and free through it, then ask the heap to verify its own structure, so damage
 * shows up in the test that caused it. Further tests cover the table of heap ids without the
 * fixture. The last part runs seeded random traffic against a map of the live blocks, comparing
 * contents, order and alignment with what the heap returned.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kId = 2;

// The alignment must not be 0, since it is the divisor here.
bool IsAligned(const void* address, uintptr_t alignment) {
  return reinterpret_cast<uintptr_t>(address) % alignment == 0;
}

class HeapTest : public ::testing::Test {
 protected:
  // Init returns the size of the first free block, and 0 when it could make no heap. Later tests
  // use the stored value as the baseline for a fully free heap.
  explicit HeapTest(std::size_t bytes = 1 << 20) : memory_(bytes) {
    firstFree_ = heaps_.Init(kId, "TEST", memory_.data(), memory_.size(), HeapInitOptions{});
  }

  void* Alloc(int32_t size, uint32_t alignment = 0, int32_t offset = 0, uint32_t flags = 0) {
    // The heap id and the option flags travel in one word, so the flags are or-ed onto the id.
    // Flags of 0 from a test still address this heap, because the id is added here.
    return heaps_.Alloc("test", size, alignment, offset, kId | flags);
  }

  void ExpectSound() {
    const char* problem = heaps_.CheckInvariants(kId);
    // The message is streamed only when the check fails, so a null problem is not printed.
    EXPECT_EQ(problem, nullptr) << problem;
  }

  // Declared before the heap table: the memory exists before Init runs in the constructor body,
  // and is released only after the table has been destroyed.
  std::vector<uint8_t> memory_;
  PlatformHeaps heaps_;
  uint32_t firstFree_ = 0;
};

TEST_F(HeapTest, FreshHeapIsOneFreeBlockInsideItsRange) {
  // The heap's own bookkeeping may cost less than 1024 bytes of the range: of 1048576 bytes, more
  // than 1047552 must stay free.
  ASSERT_GT(firstFree_, memory_.size() - 1024);
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
  EXPECT_EQ(heaps_.FreeBytes(kId), firstFree_);
  ExpectSound();
  PlatformHeap* heap = heaps_.Get(kId);
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(heap->name, "TEST");
  EXPECT_GE(reinterpret_cast<uint8_t*>(heap->high) + sizeof(HeapBlockHeader),
            memory_.data());
  EXPECT_LE(reinterpret_cast<uint8_t*>(heap->high) + sizeof(HeapBlockHeader),
            memory_.data() + memory_.size());
}

struct AllocCase {
  const char* name;
  int32_t size;
  uint32_t alignment;
  int32_t offset;
  uint32_t flags;
  bool served;
  // Refused rows carry 0 here, which is harmless because the loop moves on before the alignment
  // check would divide by it.
  uintptr_t alignedTo;  // (payload + offset) is a multiple of this
};

TEST_F(HeapTest, AllocationArgumentsAndAlignment) {
  const AllocCase cases[] = {
      {"alignment 3 is refused", 16, 3, 0, 0, false, 0},
      {"negative size is refused", -1, 0, 0, 0, false, 0},
      {"negative offset is refused", 16, 16, -1, 0, false, 0},
      {"offset past the size is refused", 16, 16, 17, 0, false, 0},
      {"alignment 0 means the default 16", 24, 0, 0, 0, true, 16},
      {"alignment 64", 100, 64, 0, 0, true, 64},
      {"alignment 64 from the top", 100, 64, 0, kHeapFromTop, true, 64},
      {"offset moves the aligned point", 40, 64, 8, 0, true, 64},
      {"odd offset from the top", 40, 32, 3, kHeapFromTop, true, 32},
      {"block alignment flag without alignment", 10, 0, 0, kHeapBlockAlignment, true, 128},
      {"alignment 4 is still a multiple of 4", 5, 4, 0, 0, true, 4},
      {"zero bytes", 0, 0, 0, 0, true, 16},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* block = Alloc(c.size, c.alignment, c.offset, c.flags);
    if (!c.served) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    // The aligned address is payload plus offset, not the payload itself. With alignment 64 and
    // offset 8 the payload lies at 56 modulo 64.
    EXPECT_TRUE(IsAligned(static_cast<uint8_t*>(block) + c.offset, c.alignedTo));
    EXPECT_EQ(HEAP_blockheap(block), kId);
    EXPECT_EQ(HEAP_requestedsize(block), static_cast<uint32_t>(c.size));
    EXPECT_GE(HEAP_usablesize(block), static_cast<std::size_t>(c.size));
    // Writing each requested byte before the check would expose a payload that overlaps a header
    // or free-list link. The blocks stay allocated, so later cases run beside them.
    std::memset(block, 0xA5, static_cast<std::size_t>(c.size));
    ExpectSound();
  }
  EXPECT_EQ(heaps_.Alloc("test", 16, 0, 0, kId + 1), nullptr) << "a heap id with no heap";
}

TEST_F(HeapTest, SmallRequestTakesTheMinimumPayload) {
  // A freed block must hold its free-list links, so the smallest payload is their size.
  void* first = Alloc(1);
  void* second = Alloc(1);
  ASSERT_TRUE(first && second);
  // Payload and header, rounded to the 16-byte step of the payloads.
  const std::size_t stride = (kHeapMinimumPayload + kHeapHeaderSize + 15) / 16 * 16;
  EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first),
            static_cast<std::ptrdiff_t>(stride));
  EXPECT_GE(HEAP_usablesize(first), kHeapMinimumPayload);
  ExpectSound();
}

TEST_F(HeapTest, FreeingMiddleThenFirstOfThreeMergesThem) {
  void* a = Alloc(200);
  void* b = Alloc(200);
  void* c = Alloc(200);
  ASSERT_TRUE(a && b && c);
  // After this the free blocks are the hole at b and the rest of the heap above c. Freeing a then
  // has to join the hole at b, which keeps the count at two.
  EXPECT_TRUE(heaps_.Free(b));
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 2u);
  EXPECT_TRUE(heaps_.Free(a));
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 2u) << "a and b form one block below c";
  ExpectSound();
  // Only the merged block below c holds a request as large as a and b together.
  const auto span = static_cast<int32_t>(static_cast<uint8_t*>(c) - static_cast<uint8_t*>(a) -
                                         kHeapHeaderSize - 16);
  void* both = Alloc(span);
  EXPECT_LE(both, a);
  EXPECT_LE(static_cast<uint8_t*>(both) + span, static_cast<uint8_t*>(c) - kHeapHeaderSize);
  ExpectSound();
}

TEST_F(HeapTest, TopThenBottomLeavesOneFreeBlockBetween) {
  void* top = Alloc(1000, 0, 0, kHeapFromTop);
  void* bottom = Alloc(1000);
  ASSERT_TRUE(top && bottom);
  EXPECT_LT(bottom, top);
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
  ExpectSound();
  EXPECT_TRUE(heaps_.Free(top));
  EXPECT_TRUE(heaps_.Free(bottom));
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
  EXPECT_GE(heaps_.FreeBytes(kId), firstFree_) << "alignment gaps are reclaimed";
  ExpectSound();
}

TEST_F(HeapTest, LargestBlockFlagSkipsTheFirstFit) {
  void* hole = Alloc(4000);
  // The small block stays allocated to separate the hole from the rest of the heap. Without it,
  // freeing the hole would merge both and there would be no choice to observe.
  void* keep = Alloc(64);
  ASSERT_TRUE(hole && keep);
  ASSERT_TRUE(heaps_.Free(hole));
  // First fit takes the low hole; the largest free block is the rest of the heap.
  void* firstFit = Alloc(100);
  EXPECT_LT(firstFit, keep);
  void* largest = Alloc(100, 0, 0, kHeapLargestBlock);
  EXPECT_GT(largest, keep);
  ExpectSound();
}

TEST_F(HeapTest, StrayAndSecondFreesAreRefusedWithoutDamage) {
  auto* block = static_cast<uint8_t*>(Alloc(256));
  ASSERT_NE(block, nullptr);
  // Freeing null counts as success, unlike freeing an address that is not a live block.
  EXPECT_TRUE(heaps_.Free(nullptr));
  EXPECT_FALSE(heaps_.Free(block + 64)) << "inside a block";
  EXPECT_TRUE(heaps_.Free(block));
  EXPECT_FALSE(heaps_.Free(block)) << "second free";
  EXPECT_EQ(heaps_.RequestedSize(block), -1);
  ExpectSound();
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
}

TEST_F(HeapTest, OutOfMemoryHookSeesTheRequestAndMayRetry) {
  // The hook captures nothing, so everything it needs or records goes through the context pointer
  // to this struct.
  struct Seen {
    PlatformHeaps* heaps;
    void* spare;
    int calls;
    const char* owner;
    int32_t size;
    uint32_t flags;
  } seen{&heaps_, nullptr, 0, "unset", 0, 0};
  // Takes all but about 4096 bytes, so the request for 100000 bytes below cannot be served until
  // the hook releases this block.
  seen.spare = Alloc(static_cast<int32_t>(firstFree_ - 4096));
  ASSERT_NE(seen.spare, nullptr);
  heaps_.SetOutOfMemoryHook(
      [](void* context, const char* owner, int32_t size, uint32_t flags) {
        auto* s = static_cast<Seen*>(context);
        ++s->calls;
        s->owner = owner;
        s->size = size;
        s->flags = flags;
        if (s->spare == nullptr) return 0;
        s->heaps->Free(s->spare);
        // Clearing the pointer makes the next call decline with 0 instead of freeing the same
        // block again. A result of 1 asks the heap to try the allocation once more.
        s->spare = nullptr;
        return 1;
      },
      &seen);
  void* big = Alloc(100000, 0, 0, kHeapFromTop);
  EXPECT_NE(big, nullptr) << "served after the hook freed memory";
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.owner, nullptr);
  EXPECT_EQ(seen.size, 100000);
  // The hook receives the whole flag word, heap id included.
  EXPECT_EQ(seen.flags, kId | kHeapFromTop);
  EXPECT_EQ(Alloc(static_cast<int32_t>(firstFree_)), nullptr) << "hook declines: null";
  EXPECT_EQ(seen.calls, 2);
  ExpectSound();
}

TEST_F(HeapTest, FreeAllReturnsEveryBlockInUse) {
  std::vector<void*> blocks;
  // Every third block comes from the top and the others from the bottom, with sizes from 16 to 359
  // bytes. Freeing every fourth one leaves holes at both ends, so FreeAll has to join used and
  // free blocks into one.
  for (int i = 0; i < 50; ++i) blocks.push_back(Alloc(16 + i * 7, 0, 0, i % 3 ? 0 : kHeapFromTop));
  for (std::size_t i = 0; i < blocks.size(); i += 4) heaps_.Free(blocks[i]);
  EXPECT_TRUE(heaps_.FreeAll(kId));
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
  ExpectSound();
}

TEST_F(HeapTest, OwnerWordFollowsThePayloadWithoutTouchingTheNextBlock) {
  auto* block = static_cast<uint8_t*>(Alloc(13, 0, 0, kHeapOwnerWord));
  auto* next = static_cast<uint8_t*>(Alloc(8));
  ASSERT_TRUE(block && next);
  // The pattern in the neighbour reveals an owner word that spills over the end of the 13-byte
  // block.
  std::memset(next, 0x5A, 8);
  EXPECT_EQ(HEAP_getowner(block), 0u);
  HEAP_setowner(block, 0x1234567890ABCDEFull);
  EXPECT_EQ(HEAP_getowner(block), 0x1234567890ABCDEFull);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(next[i], 0x5A);
  HEAP_setowner(next, 99);  // no owner word: ignored
  EXPECT_EQ(HEAP_getowner(next), 0u);
  ExpectSound();
  EXPECT_TRUE(heaps_.Free(block));
  ExpectSound();
}

TEST(HeapTableTest, IdsAndRamHeap) {
  PlatformHeaps heaps;
  // Asking for an id does not reserve it: the loop below gets 2 again, and an id counts as taken
  // only once Init has made its heap.
  EXPECT_EQ(heaps.NewId(), 2u);
  EXPECT_EQ(heaps.Get(64), nullptr);
  ASSERT_GT(heaps.CreateRam(1 << 20), 0u);
  ASSERT_NE(heaps.Get(0), nullptr);
  EXPECT_STREQ(heaps.Get(0)->name, "RAM");
  // Flags 0 choose the default heap, heap 0.
  void* block = heaps.Alloc("test", 64, 0, 0, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HEAP_blockheap(block), 0u);

  std::vector<std::vector<uint8_t>> ranges;
  for (uint32_t id = heaps.NewId(); id < kHeapCount; id = heaps.NewId()) {
    // Growing the outer vector moves the inner ones, which keep their buffers, so the ranges given
    // to earlier heaps stay valid.
    ranges.emplace_back(4096);
    ASSERT_GT(heaps.Init(id, "H", ranges.back().data(), 4096, HeapInitOptions{}), 0u);
  }
  EXPECT_EQ(heaps.NewId(), kHeapCount) << "all ids taken";
  EXPECT_EQ(ranges.size(), kHeapCount - 2);
  // Runs while the ranges still exist, since they are destroyed before the heap table.
  heaps.DeleteAll();
  EXPECT_EQ(heaps.Get(0), nullptr);
  EXPECT_EQ(heaps.NewId(), 2u);
}

TEST(HeapTableTest, RangeTooSmallMakesNoHeap) {
  PlatformHeaps heaps;
  uint8_t tiny[200];
  EXPECT_EQ(heaps.Init(3, "TINY", tiny, sizeof tiny, HeapInitOptions{}), 0u);
  EXPECT_EQ(heaps.Get(3), nullptr);
}

// Random allocations and frees against a shadow model: every live block keeps its bytes,
// blocks never overlap, alignment holds, and the heap's invariants hold throughout.
class HeapStressTest : public HeapTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // A range of 4 MiB gives the random traffic more room than the fixture's default. The seed comes
  // from the parameter interface, because the fixture already supplies the test base class.
  HeapStressTest() : HeapTest(4 << 20) {}
};

TEST_P(HeapStressTest, RandomTrafficKeepsContentsAndInvariants) {
  struct Live {
    int32_t size;
    uint8_t seed;
  };
  // The generator yields the same sequence for a seed on every platform, and plain remainders are
  // used instead of library distributions, whose results may differ.
  std::mt19937 random(GetParam());
  // Ordered by address, so comparing each block with the end of the one before is enough to find
  // an overlap.
  std::map<uint8_t*, Live> live;
  // Repeated entries are weights: 0 is drawn three times in nine.
  const uint32_t alignments[] = {0, 0, 0, 4, 8, 16, 32, 64, 256};
  const uint32_t flagChoices[] = {0, 0, kHeapFromTop, kHeapLargestBlock, kHeapBlockAlignment};

  auto checkAll = [&] {
    uint8_t* previousEnd = nullptr;
    for (auto& [block, info] : live) {
      ASSERT_GE(block, previousEnd) << "blocks overlap";
      for (int32_t i = 0; i < info.size; ++i) {
        // The pattern wraps at 256: with seed 250, byte 10 holds 4.
        ASSERT_EQ(block[i], static_cast<uint8_t>(info.seed + i)) << "block contents changed";
      }
      previousEnd = block + info.size;
    }
    const char* problem = heaps_.CheckInvariants(kId);
    ASSERT_EQ(problem, nullptr) << problem;
  };

  for (int step = 0; step < 6000; ++step) {
    // An empty map forces an allocation, as picking a victim would otherwise divide by zero. The
    // 55 percent share lets the number of live blocks grow over the run.
    const bool allocate = live.empty() || random() % 100 < 55;
    if (allocate) {
      int32_t size = static_cast<int32_t>(random() % 100 < 5 ? random() % 60000 : random() % 700);
      const uint32_t alignment = alignments[random() % std::size(alignments)];
      const uint32_t flags = flagChoices[random() % std::size(flagChoices)];
      int32_t offset = 0;
      // The offset may equal the size but not pass it. The added 1 allows that and also avoids a
      // zero divisor when the size is 0.
      if (alignment != 0 && random() % 4 == 0) offset = static_cast<int32_t>(random() % (size + 1));
      auto* block = static_cast<uint8_t*>(Alloc(size, alignment, offset, flags));
      if (block == nullptr) continue;  // full for now
      // An explicit alignment decides alone, even when it is below 16. Otherwise the flag gives
      // 128 and the default is 16.
      uintptr_t mask = alignment != 0 ? alignment : (flags & kHeapBlockAlignment ? 128 : 16);
      ASSERT_TRUE(IsAligned(block + offset, mask)) << "step " << step;
      const auto seed = static_cast<uint8_t>(random());
      for (int32_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(seed + i);
      ASSERT_TRUE(live.emplace(block, Live{size, seed}).second) << "address handed out twice";
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      ASSERT_TRUE(heaps_.Free(it->first));
      live.erase(it);
    }
    // A full check reads every live byte, so it runs only on every 250th step, and once more after
    // the loop.
    if (step % 250 == 0) checkAll();
  }
  checkAll();
  // Once the last block is gone, everything must have merged into a single free block no smaller
  // than the initial one.
  for (auto& entry : live) ASSERT_TRUE(heaps_.Free(entry.first));
  ExpectSound();
  EXPECT_EQ(heaps_.FreeBlockCount(kId), 1u);
  EXPECT_GE(heaps_.FreeBytes(kId), firstFree_);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeapStressTest, ::testing::Values(1u, 2u, 3u, 20240613u));

}  // namespace
