/*
 * Checks the pool memory manager from its table of pools up to the program's global new and
 * delete. ManagerTest gives a test a heap table and a started manager of its own, so pool contents
 * and ids do not carry over between tests; the derived fixtures only choose the backing or add a
 * parameter. Requests are followed into small-object items or the pool's heap, and blocks are then
 * resized, freed by pool or by address, and compared with the free counts. Cases that end the
 * process, or that start the program's single manager, run their statements in a child and report
 * through its exit status and standard error.
 */
#include "system/memory_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_callbacks.h"
#include "platform/print.h"

namespace {

using Backing = MemoryManager::Backing;

// Asks the program's own manager, whose backing comes from the environment or the build.
// ManagerTest's managers are given theirs directly, so tests using the fixture do not depend on
// this answer.
bool ProgramUsesPools() { return GetMemoryManager().GetBacking() == Backing::kPools; }

// A manager of its own over its own heap table, so that every test starts fresh.
class ManagerTest : public ::testing::Test {
 protected:
  // The result of Startup is kept rather than asserted, because GoogleTest's fatal assertions
  // cannot be used in a constructor.
  explicit ManagerTest(Backing backing = Backing::kPools) : manager_(heaps_, backing) {
    started_ = manager_.Startup();
  }

  // Alignment comes before flags here but after them in MemoryManager::Alloc, so that tests can
  // leave out the flags. The last argument, the offset, stays 0; a test that needs one calls the
  // manager directly.
  void* Alloc(uint32_t pool, int32_t size, uint32_t alignment = 0, uint32_t flags = 0) {
    return manager_.Alloc(pool, "test", size, flags, alignment, 0);
  }

  // A pool without a small-object allocator has a null SOA, as has GAME with the runtime's
  // backing; the answer is then false, not a failure.
  bool InSoa(uint32_t pool, const void* block) {
    SOA* soa = manager_.Soa(pool);
    return soa != nullptr && soa->Contains(block);
  }

  // CheckInvariants gives null for a sound heap and a text otherwise. The message is streamed only
  // when the expectation fails, so a null text is not printed.
  void ExpectPoolHeapsSound() {
    for (uint32_t pool = 0; pool < kPoolCount; ++pool) {
      const char* problem = heaps_.CheckInvariants(manager_.HeapId(pool));
      EXPECT_EQ(problem, nullptr) << PoolName(pool) << ": " << problem;
    }
  }

  // Declared before manager_, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the heap table outlives the manager.
  PlatformHeaps heaps_;
  MemoryManager manager_;
  bool started_ = false;
};

// Reads only the table of definitions and needs no started manager. A changed pool size or item
// count has to be changed here too.
TEST(PoolTableTest, SmallObjectArenasAndBudgets) {
  // The arena sizes of the seven configured pools, and DEBUG's empty one.
  const std::map<uint32_t, uint32_t> arenaBytes = {
      {kPoolDebug, 16},       {kPoolAi, 25'616},     {kPoolAnim, 179'472}, {kPoolGame, 38'608},
      {kPoolGui, 4'496},      {kPoolPhysics, 90'832}, {kPoolRender, 92'368},
      {kPoolSystem, 12'464}};
  // The sum of bytes32 is compared exactly, while the sum of Bytes() only has to stay below the
  // RAM heap's size.
  uint64_t bytes32 = 0;
  uint64_t bytes = 0;
  for (uint32_t pool = 0; pool < kPoolCount; ++pool) {
    const PoolDefinition& definition = GetPoolDefinition(pool);
    bytes32 += definition.bytes32;
    bytes += definition.Bytes();
    EXPECT_EQ(definition.alignment, 16u);
    auto expected = arenaBytes.find(pool);
    // A pool left out of the map must have no small-object table. DEBUG is in the map, because it
    // has a table whose arena takes 16 bytes though it serves no request.
    if (expected == arenaBytes.end()) {
      EXPECT_EQ(definition.soa, nullptr) << definition.name;
      continue;
    }
    ASSERT_NE(definition.soa, nullptr) << definition.name;
    EXPECT_EQ(SOA::ArenaBytes(*definition.soa, 16), expected->second) << definition.name;
  }
  EXPECT_EQ(bytes32, 54'424'576u);
  EXPECT_LT(bytes, kRamHeapBytes) << "the pools fit in the RAM heap";
  EXPECT_STREQ(PoolName(kPoolGui), "GUI");
  // kPoolCount is one past the last pool, and its name stands for the heap the pools are carved
  // from.
  EXPECT_STREQ(PoolName(kPoolCount), "RAM");
}

TEST_F(ManagerTest, StartupCarvesEveryPoolFromTheRamHeap) {
  ASSERT_TRUE(started_);
  EXPECT_TRUE(manager_.Enabled());
  EXPECT_TRUE(manager_.Startup()) << "a second start-up changes nothing";
  std::vector<uint32_t> ids;
  for (uint32_t pool = 0; pool < kPoolCount; ++pool) {
    const uint32_t id = manager_.HeapId(pool);
    ASSERT_NE(heaps_.Get(id), nullptr) << PoolName(pool);
    EXPECT_STREQ(heaps_.Get(id)->name, PoolName(pool));
    ids.push_back(id);
    // 1000 bytes go past the small-object items in every pool, so the block lies directly in the
    // pool's heap and HEAP_blockheap can be compared with the pool's id.
    void* block = Alloc(pool, 1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HEAP_blockheap(block), id);
    EXPECT_TRUE(manager_.IsPoolAddress(block));
    EXPECT_EQ(manager_.Soa(pool) != nullptr, GetPoolDefinition(pool).soa != nullptr);
  }
  // Only the two ends are compared with fixed numbers; the loop has already matched each id with
  // its pool by name.
  EXPECT_EQ(ids.front(), 2u) << "pool heaps take ids from 2 upward";
  EXPECT_EQ(ids.back(), 14u);
  ExpectPoolHeapsSound();
}

// One request and where it should be served. A non-zero itemSize is the size of the item expected,
// and it also selects which checks the loop makes.
struct RouteCase {
  const char* what;
  uint32_t pool;
  int32_t size;
  uint32_t alignment;
  uint32_t flags;
  int32_t itemSize;  // 0: from the pool's heap
};

TEST_F(ManagerTest, RequestsGoToTheSmallObjectAllocatorOrTheHeap) {
  // Item sizes are multiples of 16 and a request is rounded up: 17 becomes 32, 40 becomes 48 and
  // 500 becomes 512. ANIM's 100 would need 112, a class without items, and goes to the heap
  // instead of to a larger class.
  const RouteCase cases[] = {
      {"17 bytes take a 32-byte item", kPoolGame, 17, 0, 0, 32},
      {"145 bytes are above GAME's maximum", kPoolGame, 145, 0, 0, 0},
      {"144 bytes are GAME's largest items", kPoolGame, 144, 0, 0, 144},
      {"alignment 32 skips the items", kPoolGame, 16, 32, 0, 0},
      {"alignment 16", kPoolGame, 16, 16, 0, 16},
      {"alignment 8", kPoolGame, 16, 8, 0, 16},
      {"alignment 4", kPoolGame, 16, 4, 0, 16},
      {"block alignment flag without alignment", kPoolGame, 16, 0, kHeapBlockAlignment, 0},
      {"top-end flag still tries the items", kPoolGame, 40, 0, kHeapFromTop, 48},
      {"zero bytes take the smallest item", kPoolGame, 0, 0, 0, 16},
      {"DEBUG's allocator serves nothing", kPoolDebug, 16, 0, 0, 0},
      {"pools without allocator", kPoolExtern, 16, 0, 0, 0},
      {"an empty class is not borrowed from: ANIM has no 112", kPoolAnim, 100, 0, 0, 0},
      {"PHYSICS 512", kPoolPhysics, 500, 0, 0, 512},
  };
  // Each block is freed before the next case, so no case finds a class used up by an earlier one.
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    void* block = Alloc(c.pool, c.size, c.alignment, c.flags);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(InSoa(c.pool, block), c.itemSize != 0);
    if (c.itemSize != 0) {
      // An item reports the size of its class and a heap block the size asked for: 17 bytes in
      // GAME give 32, while 145 bytes give 145.
      EXPECT_EQ(manager_.BlockSize(block), c.itemSize);
    } else {
      EXPECT_EQ(HEAP_blockheap(block), manager_.HeapId(c.pool));
      EXPECT_EQ(manager_.BlockSize(block), c.size);
    }
    // Alignment 0 means no demand, and must be kept out of the remainder below.
    if (c.alignment != 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    }
    EXPECT_TRUE(manager_.FreeByAddress(block));
  }
  ExpectPoolHeapsSound();
}

// GAME has 128 items of 16 bytes. The 129th request is served by the pool's heap although larger
// items are free, so a full class does not borrow either.
TEST_F(ManagerTest, FullClassSpillsToTheHeapUntilAnItemIsFreed) {
  std::vector<void*> items;
  for (int i = 0; i < 128; ++i) {
    items.push_back(Alloc(kPoolGame, 16));
    ASSERT_TRUE(InSoa(kPoolGame, items.back())) << i;
  }
  void* spilled = Alloc(kPoolGame, 16);
  EXPECT_FALSE(InSoa(kPoolGame, spilled));
  EXPECT_EQ(HEAP_blockheap(spilled), manager_.HeapId(kPoolGame));
  // Both frees name the same pool, once for an item and once for a heap block; Free has to tell
  // them apart by address.
  EXPECT_TRUE(manager_.Free(kPoolGame, items[40]));
  EXPECT_EQ(Alloc(kPoolGame, 16), items[40]) << "the item just freed comes back first";
  EXPECT_TRUE(manager_.Free(kPoolGame, spilled));
}

TEST_F(ManagerTest, FreeByAddressFindsTheItemsClass) {
  SOA* soa = manager_.Soa(kPoolPhysics);
  ASSERT_NE(soa, nullptr);
  // Classes are numbered from 0 in steps of 16 bytes, so 304 / 16 - 1 is class 18. The request of
  // 290 bytes below rounds up to 304 and takes one item of that class.
  const uint32_t free304 = soa->FreeItems(304 / 16 - 1);
  void* item = Alloc(kPoolPhysics, 290);
  ASSERT_TRUE(InSoa(kPoolPhysics, item));
  EXPECT_EQ(soa->FreeItems(304 / 16 - 1), free304 - 1);
  EXPECT_TRUE(manager_.FreeByAddress(item));
  EXPECT_EQ(soa->FreeItems(304 / 16 - 1), free304);
  EXPECT_TRUE(manager_.Free(kPoolGame, nullptr));
  EXPECT_TRUE(manager_.FreeByAddress(nullptr));
  // The item is already free at this point, yet the call returns false instead of ending the
  // process: the pool number is refused before the address is looked at.
  EXPECT_FALSE(manager_.Free(kPoolCount, item)) << "no such pool";
  EXPECT_EQ(Alloc(kPoolCount, 16), nullptr);
}

TEST_F(ManagerTest, ExhaustedPoolPrintsTheLineAndReturnsNull) {
  testing::internal::CaptureStdout();
  // The whole GUI pool has 51,200 bytes, so 60,000 cannot fit even while it is empty. Running out
  // is not fatal here: the caller gets null and one line goes to standard output.
  void* block = Alloc(kPoolGui, 60000);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(printed, "Out of memory allocating 60000 bytes from the 'GUI' pool for '(null)'\n");
  // Small requests still come from the GUI pool's items and heap.
  EXPECT_NE(Alloc(kPoolGui, 16), nullptr);
  EXPECT_NE(Alloc(kPoolGui, 4000), nullptr);
}

// Walks one block from the heap to an item and back to a larger block, with the contents checked
// after each move. Only the first 50 bytes are followed, since the shrink to 50 drops the rest.
TEST_F(ManagerTest, ReallocCopiesTheSmallerSize) {
  auto* old = static_cast<uint8_t*>(Alloc(kPoolSystem, 300));
  ASSERT_FALSE(InSoa(kPoolSystem, old));
  for (int i = 0; i < 300; ++i) old[i] = static_cast<uint8_t>(i);
  auto* shrunk = static_cast<uint8_t*>(manager_.Realloc("test", old, 50, 0));
  ASSERT_TRUE(InSoa(kPoolSystem, shrunk)) << "50 bytes fit a SYSTEM item";
  for (int i = 0; i < 50; ++i) ASSERT_EQ(shrunk[i], i);
  // RequestedSize gives -1 for an address that is not a block in use.
  EXPECT_EQ(heaps_.RequestedSize(old), -1) << "the old block was freed";
  auto* grown = static_cast<uint8_t*>(manager_.Realloc("test", shrunk, 1000, 0));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(grown[i], i);
  EXPECT_EQ(manager_.Realloc("test", grown, 100'000'000, 0), nullptr);
  EXPECT_EQ(grown[49], 49) << "a failed realloc keeps the old block";
  // With a null block Realloc is a plain allocation, and it draws from SYSTEM. The block alignment
  // flag sends the same 24 bytes past the items to the heap, as it does in Alloc.
  void* fresh = manager_.Realloc("test", nullptr, 24, 0);
  EXPECT_TRUE(InSoa(kPoolSystem, fresh));
  EXPECT_FALSE(InSoa(kPoolSystem, manager_.Realloc("test", nullptr, 24, kHeapBlockAlignment)));
}

// After Disable both kinds of free report success but change nothing. The heap block keeps its
// 5000 bytes, and the item still answers with its class size, 20 rounded up to 32.
TEST_F(ManagerTest, AfterSwitchOffPoolFreesAreIgnored) {
  void* item = Alloc(kPoolSystem, 20);
  void* block = Alloc(kPoolGame, 5000);
  manager_.Disable();
  EXPECT_FALSE(manager_.Enabled());
  EXPECT_TRUE(manager_.FreeByAddress(block));
  EXPECT_TRUE(manager_.Free(kPoolSystem, item));
  EXPECT_EQ(heaps_.RequestedSize(block), 5000) << "still in use, not handed to the runtime";
  EXPECT_EQ(manager_.BlockSize(item), 32);
}

// Neither manager is started, so both backings must refuse; the runtime could have served the
// request, but the manager's state comes first.
TEST(ManagerLifecycleTest, NothingIsServedBeforeStartup) {
  PlatformHeaps heaps;
  for (Backing backing : {Backing::kPools, Backing::kRuntime}) {
    MemoryManager manager(heaps, backing);
    EXPECT_FALSE(manager.Enabled());
    EXPECT_EQ(manager.Alloc(kPoolGame, "test", 16, 0, 0, 0), nullptr);
  }
}

// The count a benchmark reads around a frame: every block a thread asks a started manager for,
// whichever backing serves it, and only that thread's.
TEST(ManagerCountTest, EachThreadCountsTheBlocksItAsksAStartedManagerFor) {
  // Both backings have to count alike, so the same steps run for each with a new heap table and
  // manager. The counter belongs to the thread and not to the manager, which is why differences
  // are compared.
  for (Backing backing : {Backing::kPools, Backing::kRuntime}) {
    SCOPED_TRACE(backing == Backing::kPools ? "pools" : "runtime");
    PlatformHeaps heaps;
    MemoryManager manager(heaps, backing);
    const uint64_t beforeStartup = PoolAllocCallsOnThisThread();
    EXPECT_EQ(manager.Alloc(kPoolGame, "test", 16, 0, 0, 0), nullptr);
    EXPECT_EQ(PoolAllocCallsOnThisThread(), beforeStartup) << "nothing is asked of no pool";
    ASSERT_TRUE(manager.Startup());

    const uint64_t before = PoolAllocCallsOnThisThread();
    void* item = manager.Alloc(kPoolSystem, "test", 20, 0, 0, 0);
    void* block = manager.Alloc(kPoolGame, "test", 5000, 0, 0, 0);
    ASSERT_TRUE(item && block);
    EXPECT_EQ(manager.Alloc(kPoolCount, "test", 16, 0, 0, 0), nullptr) << "no such pool";
    // The item and the heap block make two; the request for a pool that does not exist is not
    // counted.
    EXPECT_EQ(PoolAllocCallsOnThisThread() - before, 2u);

    // Starts at 1 so that the check for 0 below passes only if the thread really stored its own
    // count. Both values are read after join, so they need no lock.
    uint64_t otherAtStart = 1;
    uint64_t otherAsked = 0;
    std::thread other([&] {
      otherAtStart = PoolAllocCallsOnThisThread();
      void* its = manager.Alloc(kPoolGame, "test", 64, 0, 0, 0);
      otherAsked = PoolAllocCallsOnThisThread() - otherAtStart;
      manager.FreeByAddress(its);
    });
    other.join();
    EXPECT_EQ(otherAtStart, 0u) << "a new thread starts from none, whatever this one asked for";
    EXPECT_EQ(otherAsked, 1u);
    EXPECT_TRUE(manager.Free(kPoolSystem, item));
    EXPECT_TRUE(manager.Free(kPoolGame, block));
  }
}

using ManagerDeathTest = ManagerTest;

// The alias gives these tests a suite name ending in DeathTest, and GoogleTest runs such suites
// before the others.
TEST_F(ManagerDeathTest, StrayAndSecondFreesAreFatal) {
  // In this style the child runs the program again up to the death statement, so it makes its own
  // item and block and does not inherit a copy of the parent's memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* item = static_cast<uint8_t*>(Alloc(kPoolGame, 16));
  auto* block = static_cast<uint8_t*>(Alloc(kPoolGame, 1000));
  ASSERT_TRUE(item && block);
  EXPECT_DEATH(manager_.FreeByAddress(block + 8), "FreeByAddress - NOT A BLOCK IN USE");
  // The address is 3,208 bytes past the item. The last 8 take it off the 16-byte steps on which
  // items lie, so it cannot be the start of one.
  EXPECT_DEATH(manager_.FreeByAddress(item + 16 * 200 + 8), "NOT A BLOCK IN USE");
  // The first, valid free belongs inside the statement: it then happens in the child only, and the
  // parent's block stays in use for the checks that follow.
  EXPECT_DEATH(
      {
        manager_.Free(kPoolGame, block);
        manager_.Free(kPoolGame, block);
      },
      "PoolFree - NOT A BLOCK IN USE");
  EXPECT_DEATH(
      {
        manager_.FreeByAddress(item);
        manager_.FreeByAddress(item);
      },
      "NOT A BLOCK IN USE");
  // An address on the stack lies in no pool at all, unlike the earlier ones, which point near or
  // into real blocks.
  int onStack = 0;
  EXPECT_DEATH(manager_.Free(kPoolGame, &onStack), "PoolFree - NOT A BLOCK IN USE");
  EXPECT_DEATH(manager_.Realloc("test", block + 16, 10, 0), "SystemRealloc - NOT A BLOCK IN USE");
}

// A failed start leaves a manager that can still be called: Startup returns false and requests
// give null instead of ending the process.
TEST(ManagerStartupTest, WithoutTheRamHeapEveryPoolGivesNull) {
  PlatformHeaps heaps;
  MemoryManager manager(heaps, Backing::kPools);
  EXPECT_FALSE(manager.Startup(16)) << "too small for a heap";
  for (uint32_t pool : {kPoolGame, kPoolSystem, kPoolAudio}) {
    EXPECT_EQ(manager.Alloc(pool, "test", 32, 0, 0, 0), nullptr) << PoolName(pool);
  }
}

// Here the RAM heap itself can be made but runs out while the pools are carved from it. That is
// fatal, unlike a RAM heap that cannot be made, and the message names the first pool that did not
// fit.
TEST(ManagerStartupDeathTest, APoolThatCannotBeMadeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PlatformHeaps heaps;
        MemoryManager manager(heaps, Backing::kPools);
        manager.Startup(20'000'000);  // room for the first four pools, not for GAME
      },
      "MemoryManager::Startup - UNABLE TO CREATE THE 'GAME' POOL");
}

// Exit callbacks take no argument, so the manager reaches AllocateOnAnotherThread through this
// pointer. It is set only in the child, before the callback is added.
MemoryManager* gExitingManager = nullptr;

// An exit callback that waits for a thread that allocates, as the file system's shutdown
// waits for its device threads.
void AllocateOnAnotherThread() {
  // The join returns only when the allocation does. If the ending thread still held a lock that
  // Alloc needs, the two would wait for each other. 1000 bytes are above GAME's largest item, so
  // the request goes to the pool's heap.
  std::thread([] { gExitingManager->Alloc(kPoolGame, "exit", 1000, 0, 0, 0); }).join();
}

// The stray free has to release what it holds before the exit callbacks run. The expected exit
// code tells an orderly fatal end from a hang, which the alarm turns into death by a signal.
TEST_F(ManagerDeathTest, AStrayFreeEndsTheProcessWhileOtherThreadsStillAllocate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* block = static_cast<uint8_t*>(Alloc(kPoolGame, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EXIT(
      {
        alarm(20);  // a hang ends by the signal, not with exit code 1
        gExitingManager = &manager_;
        EXIT_add(AllocateOnAnotherThread);
        manager_.FreeByAddress(block + 8);
      },
      testing::ExitedWithCode(kExitCodeFatalError), "FreeByAddress - NOT A BLOCK IN USE");
}

// The pools whose small-object allocators other threads reach: SYSTEM from the file and worker
// threads, GUI from the online library's threads through its allocation hooks.
struct SharedPoolCase {
  uint32_t pool;
  int32_t largestItem;                  // requests up to this size stay in the allocator
  // Index k stands for items of (k + 1) * 16 bytes: SYSTEM's {156, 128, 64, 8} are its items of
  // 16, 32, 48 and 64 bytes.
  std::vector<uint32_t> itemsPerClass;  // what every class holds when all is back
};

// GoogleTest finds this by argument lookup and names the pool in its output; without it the
// parameter would be shown as raw bytes.
void PrintTo(const SharedPoolCase& c, std::ostream* os) { *os << PoolName(c.pool); }

class SharedPoolTest : public ManagerTest, public testing::WithParamInterface<SharedPoolCase> {};

// Four threads allocate and free in one pool while each checks a mark in its own blocks. A block
// handed to two threads shows as a changed mark, and an item lost or returned twice shows in the
// final counts.
TEST_P(SharedPoolTest, ItemsSurviveConcurrentUse) {
  const SharedPoolCase& c = GetParam();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The seeds are fixed, so each thread draws the same numbers in every run; only the
      // interleaving differs.
      std::mt19937 random(t + 1);
      std::vector<std::pair<uint8_t*, uint8_t>> mine;
      for (int step = 0; step < 20000 && !failed; ++step) {
        // At most 20 blocks per thread, 80 in all, can still be more than the 8 items of the
        // largest class, so some requests may spill to the heap and Free meets both kinds.
        if (mine.size() < 20 && random() % 2 == 0) {
          auto* block = static_cast<uint8_t*>(
              manager_.Alloc(c.pool, "thread", 1 + random() % c.largestItem, 0, 0, 0));
          if (block == nullptr) continue;
          // Mixes thread and step and keeps the low byte: thread 3 at step 200 gives 350, stored
          // as 94. One byte is enough to write, as a request may be for a single byte.
          const auto mark = static_cast<uint8_t>(t * 50 + step);
          std::memset(block, mark, 1);
          mine.emplace_back(block, mark);
        } else if (!mine.empty()) {
          auto [block, mark] = mine.back();
          mine.pop_back();
          if (*block != mark) failed = true;
          manager_.Free(c.pool, block);
        }
      }
      // Runs after a failure too, since every block must be back before the free items are
      // counted.
      for (auto& [block, mark] : mine) {
        if (*block != mark) failed = true;
        manager_.Free(c.pool, block);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  SOA* soa = manager_.Soa(c.pool);
  ASSERT_NE(soa, nullptr);
  // With all blocks returned, each class must hold exactly its configured number of items.
  for (std::size_t k = 0; k < c.itemsPerClass.size(); ++k) {
    EXPECT_EQ(soa->FreeItems(static_cast<int32_t>(k)), c.itemsPerClass[k]) << "class " << k;
  }
  ExpectPoolHeapsSound();
}

// The largest requests fall in the last class listed: 60 rounds up to 64 for SYSTEM, and 48 is
// GUI's third class.
INSTANTIATE_TEST_SUITE_P(Pools, SharedPoolTest,
                         testing::Values(SharedPoolCase{kPoolSystem, 60, {156, 128, 64, 8}},
                                         SharedPoolCase{kPoolGui, 48, {128, 64, 8}}));

// Random traffic through both backings: contents survive, frees by pool and by address.
class ManagerStressTest : public ManagerTest, public ::testing::WithParamInterface<Backing> {
 protected:
  // GetParam is static, so it can be called here although ManagerTest is constructed before
  // WithParamInterface.
  ManagerStressTest() : ManagerTest(GetParam()) {}
};

// Keeps a map of live blocks and checks each one's contents before it is freed, so a block that
// overlaps another or is moved shows as a wrong byte. The seed is fixed and the traffic is the
// same for both backings until the choice of blocks by address order sets them apart.
TEST_P(ManagerStressTest, RandomTrafficKeepsContents) {
  struct Live {
    uint32_t pool;
    int32_t size;
    uint8_t seed;
  };
  std::mt19937 random(7);
  std::map<uint8_t*, Live> live;
  // Zero is listed twice to be drawn two times in five. Alignment 64 is more than the items offer
  // and forces the heap.
  const uint32_t alignments[] = {0, 0, 4, 16, 64};
  for (int step = 0; step < 8000; ++step) {
    // Allocating in 55 of 100 steps lets the live set grow, to about 800 blocks after 8000 steps.
    if (live.empty() || random() % 100 < 55) {
      auto pool = static_cast<uint32_t>(random() % kPoolCount);
      if (pool == kPoolGui) pool = kPoolGame;  // 51,200 bytes would run out
      // One request in ten may reach 19,999 bytes and the others stay below 300. Zero can come up
      // as well, and must still give a block of its own.
      const auto size =
          static_cast<int32_t>(random() % 10 == 0 ? random() % 20000 : random() % 300);
      const uint32_t alignment = alignments[random() % std::size(alignments)];
      auto* block = static_cast<uint8_t*>(Alloc(pool, size, alignment));
      ASSERT_NE(block, nullptr);
      if (alignment != 0) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      }
      const auto seed = static_cast<uint8_t>(random());
      // The pattern is the seed combined with the low byte of the index: seed 0x10 at index 0x101
      // gives 0x11. It can be worked out again from Live, so no copy of the contents is kept.
      for (int32_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(seed ^ i);
      // The insertion fails if the address is already live, which would mean one block was given
      // out twice.
      ASSERT_TRUE(live.emplace(block, Live{pool, size, seed}).second);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      for (int32_t i = 0; i < it->second.size; ++i) {
        ASSERT_EQ(it->first[i], static_cast<uint8_t>(it->second.seed ^ i));
      }
      if (random() % 2) {
        ASSERT_TRUE(manager_.Free(it->second.pool, it->first));
      } else {
        ASSERT_TRUE(manager_.FreeByAddress(it->first));
      }
      live.erase(it);
    }
  }
  for (auto& [block, info] : live) {
    for (int32_t i = 0; i < info.size; ++i) {
      ASSERT_EQ(block[i], static_cast<uint8_t>(info.seed ^ i));
    }
    ASSERT_TRUE(manager_.FreeByAddress(block));
  }
  // The check looks at the pools' own heaps, which do not hold the blocks when the runtime serves
  // them.
  if (GetParam() == Backing::kPools) ExpectPoolHeapsSound();
}

INSTANTIATE_TEST_SUITE_P(Backings, ManagerStressTest,
                         ::testing::Values(Backing::kPools, Backing::kRuntime),
                         [](const auto& info) {
                           // These become part of the test names, where GoogleTest accepts only
                           // letters, digits and underscores.
                           return info.param == Backing::kPools ? "Pools" : "Runtime";
                         });

class RuntimeManagerTest : public ManagerTest {
 protected:
  RuntimeManagerTest() : ManagerTest(Backing::kRuntime) {}
};

// The same calls with the runtime's backing: there is no small-object allocator and no pool
// address, and a request that the runtime's alignment cannot meet gives null.
TEST_F(RuntimeManagerTest, EveryBlockIsTheRuntimes) {
  void* item = Alloc(kPoolGame, 17);
  void* aligned = Alloc(kPoolGame, 100, 256);
  ASSERT_TRUE(item && aligned);
  EXPECT_FALSE(manager_.IsPoolAddress(item));
  EXPECT_EQ(manager_.Soa(kPoolGame), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
  EXPECT_EQ(manager_.Alloc(kPoolGame, "test", 16, 0, 3, 0), nullptr) << "alignment 3";
  EXPECT_EQ(manager_.Alloc(kPoolGame, "test", 16, 0, 16, 4), nullptr)
      << "an offset off the runtime's alignment";
  auto* grown = static_cast<uint8_t*>(manager_.Realloc("test", item, 5000, 0));
  ASSERT_NE(grown, nullptr);
  // Writes the last byte of the grown block, so that a block left at its old size could be noticed
  // by a sanitizer.
  grown[4999] = 1;
  EXPECT_TRUE(manager_.FreeByAddress(grown));
  EXPECT_TRUE(manager_.Free(kPoolGame, aligned));
  manager_.Disable();
  void* late = Alloc(kPoolGame, 64);
  EXPECT_TRUE(manager_.FreeByAddress(late)) << "runtime blocks are still freed after switch-off";
}

// The program's own manager and the global new and delete, each run in a child process
// because start-up happens once.
TEST(ProgramManagerTest, GlobalNewAndDeleteFollowTheManagersStates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MemoryManager& manager = GetMemoryManager();
        int* early = new int(1);
        if (manager.IsPoolAddress(early)) std::_Exit(10);
        MemoryManager_Startup();
        if (!manager.Enabled()) std::_Exit(11);
        int* running = new int(2);
        auto* array = new char[3000];
        if (ProgramUsesPools()) {
          if (!manager.IsPoolAddress(running)) std::_Exit(12);
          // Global new draws from EXTERN, which has no small-object allocator, so the array lies
          // directly in that pool's heap.
          if (HEAP_blockheap(array) != manager.HeapId(kPoolExtern)) std::_Exit(13);
        } else if (manager.IsPoolAddress(running) || manager.IsPoolAddress(array)) {
          std::_Exit(16);
        }
        delete early;  // a runtime block from before start-up
        delete[] array;
        MemoryManager_Disable();
        int* late = new int(3);
        if (manager.IsPoolAddress(late)) std::_Exit(14);
        delete late;
        int* volatile kept = running;
        delete running;  // a pool block after the switch-off: left alone
        if (ProgramUsesPools() && manager.BlockSize(kept) != int64_t(sizeof(int))) {
          // The block still has its size after the delete, which shows it was left in use. The
          // size is the 4 bytes asked for and not a rounded 16, because EXTERN has no items.
          std::_Exit(15);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// One build serves both backings: the one in force is the one the environment asked for.
TEST(ProgramManagerTest, TheBackingIsTheOneTheEnvironmentAskedFor) {
  // The variable wins over the build's default when it holds one of the two known words. This
  // repeats the manager's choice on purpose, so a new backing or default has to be added here too.
  const char* setting = std::getenv("AGFX_POOL_BACKING");
  Backing expected = Backing::kPools;
#if defined(AGFX_POOL_BACKING_DEFAULT_RUNTIME) && AGFX_POOL_BACKING_DEFAULT_RUNTIME
  expected = Backing::kRuntime;
#endif
  if (setting != nullptr && std::strcmp(setting, "pools") == 0) expected = Backing::kPools;
  if (setting != nullptr && std::strcmp(setting, "runtime") == 0) expected = Backing::kRuntime;
  EXPECT_EQ(GetMemoryManager().GetBacking(), expected);
  EXPECT_EQ(GlobalNewUsesPools(), expected == Backing::kPools);
}

// This program again in a child, under a backing setting and with arguments: its wait status
// (-1 when it could not be run) and its standard output and error together.
struct ProgramManagerChild {
  // This is a wait status as pclose gives it, not an exit code; it has to go through WIFEXITED and
  // WEXITSTATUS.
  int status = -1;
  std::string output;
};
// Runs the program through the shell, with the variable set for that command alone. The arguments
// reach the shell as written, so a filter with a star would need its own quotes.
ProgramManagerChild ProgramManagerRunSelf(const char* backing, const std::string& arguments) {
  ProgramManagerChild child;
  char self[4096];
  // The link is read in this process, because in the shell it would name the shell. readlink does
  // not end the text with a zero, so one byte is kept back for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return child;
  self[length] = '\0';
  const std::string command = std::string("AGFX_POOL_BACKING=") + backing + " '" + self + "' " +
                              arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return child;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) child.output += buffer;
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  child.status = pclose(pipe);
  return child;
}

// Listing the tests would exit with 0 if the setting were accepted. Comparing the whole output
// also shows that no test name was printed before the refusal.
TEST(ProgramManagerTest, AnUnknownBackingIsRefusedBeforeAnythingRuns) {
  const ProgramManagerChild child = ProgramManagerRunSelf("heap", "--gtest_list_tests");
  ASSERT_TRUE(child.status != -1 && WIFEXITED(child.status)) << child.output;
  EXPECT_EQ(WEXITSTATUS(child.status), 2);
  EXPECT_EQ(child.output, "AGFX_POOL_BACKING must be \"pools\" or \"runtime\"\n");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for this sanitizer, while Clang answers through __has_feature. That test is
// nested below because a compiler without __has_feature could not parse it in the same condition.
#define AGFX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AGFX_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(AGFX_TEST_ADDRESS_SANITIZER)
// With the runtime's backing, ours hands new and delete to the sanitizer's own, which still
// catches a block freed by the wrong operator.
TEST(ProgramManagerTest, TheSanitizerStillSeesMismatchedDeletesWithTheRuntimeBacking) {
  if (ProgramUsesPools()) GTEST_SKIP() << "the pools serve new and delete in this run";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        char* block = new char[16];
        // Through a pointer, so that the compiler cannot refuse the mismatch itself.
        void (*volatile release)(void*) = static_cast<void (*)(void*)>(&::operator delete);
        release(block);
      },
      "alloc-dealloc-mismatch");
}
#endif

// An element with a destructor: array new stores the element count in front of the array
// (the array cookie), and a sanitizer build marks that word as its own.
struct ArrayNewElement {
  // Built minus destroyed elements: equal to the count while an array lives and 0 after its
  // delete.
  static int live;
  uint64_t words[3] = {1, 2, 3};
  ArrayNewElement() { ++live; }
  ~ArrayNewElement() { --live; }
};
int ArrayNewElement::live = 0;

// Array new and delete of elements with destructors, in the pools: every element is built and
// destroyed, and the block goes back whole, so that the pool's next blocks over the same bytes
// are wholly their owners' (a sanitizer build kept the array cookie's mark there).
TEST(ProgramManagerTest, ArraysOfElementsWithDestructorsComeAndGoInThePools) {
#if defined(AGFX_GLOBAL_NEW_GIVES_WAY)
  GTEST_SKIP() << "global new is the sanitizer runtime's in this build";
#endif
  // The child runs with the pools' backing and therefore does not come through this branch again.
  if (!ProgramUsesPools()) {
    // This run's global new is the runtime's: the same test again with the pools' backing.
    const ProgramManagerChild child = ProgramManagerRunSelf(
        "pools",
        "--gtest_filter=ProgramManagerTest.ArraysOfElementsWithDestructorsComeAndGoInThePools");
    ASSERT_TRUE(child.status != -1 && WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
    // A filter that matches no test also exits with 0, so the count of passed tests is needed to
    // show that this one really ran.
    EXPECT_THAT(child.output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << child.output;
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MemoryManager_Startup();
        MemoryManager& manager = GetMemoryManager();
        for (int32_t count : {1, 5, 64, 5}) {
          auto* array = new ArrayNewElement[static_cast<std::size_t>(count)];
          if (!manager.IsPoolAddress(array)) std::_Exit(10);
          if (ArrayNewElement::live != count) std::_Exit(11);
          delete[] array;
          if (ArrayNewElement::live != 0) std::_Exit(12);
          // Blocks of the same pool over the freed bytes, written whole.
          const int32_t bytes = count * static_cast<int32_t>(sizeof(ArrayNewElement)) + 64;
          auto* reused = static_cast<uint8_t*>(PoolAlloc(kPoolExtern, "reuse", bytes));
          if (reused == nullptr) std::_Exit(13);
          // Writing every byte makes a sanitizer report any mark left by the array, which ends the
          // child with another status than 0.
          std::memset(reused, 0x5a, static_cast<std::size_t>(bytes));
          PoolFree(kPoolExtern, reused);
          auto* again = new ArrayNewElement[static_cast<std::size_t>(count)];
          delete[] again;
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProgramManagerTest, GlobalNewThatCannotBeServedIsFatal) {
  if (!ProgramUsesPools()) GTEST_SKIP() << "global new is the runtime's in this run";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The size is volatile so that the compiler cannot judge it beforehand, and the write to the
  // block keeps the allocation from being removed as unused.
  EXPECT_DEATH(
      {
        MemoryManager_Startup();
        volatile std::size_t bytes = 100'000'000;
        char* block = new char[bytes];
        block[0] = 1;
      },
      "GlobalNew - OUT OF MEMORY");
}

// The print layer allocates while it starts up (the channel list of PRINT_CHANNEL): when that
// fails, the fatal line must still come out and the process end, not wait on the print layer's
// own lock.
TEST(ProgramManagerTest, GlobalNewThatFailsWhileThePrintLayerStartsUpIsStillFatal) {
  if (!ProgramUsesPools()) GTEST_SKIP() << "global new is the runtime's in this run";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order matters: the variable is set and EXTERN is filled before PRINT_reset, so that the
  // print layer's next start has a channel list to store and no memory for it. Exit code 1 is the
  // fatal end, 0 would mean the print went through, and the alarm ends the child by a signal.
  EXPECT_EXIT(
      {
        // A process that waits on itself is ended here, so that the test fails, not hangs.
        alarm(60);
        setenv("PRINT_CHANNEL", "general,memory,connection,file", 1);
        MemoryManager_Startup();
        for (int32_t size : {1 << 16, 1 << 12, 1 << 8, 16, 1}) {
          // Each size is asked for until it fails, from 65,536 bytes down to 1. The smaller sizes
          // use up the gaps the larger ones leave, so that even a tiny allocation fails
          // afterwards.
          while (PoolAlloc(kPoolExtern, "fill", size) != nullptr) {
          }
        }
        PRINT_reset();
        PRINT_print(kPrintChannelGeneral, "never printed\n");
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "");
}

// The same size that is fatal for plain new must come back as null here, and the child's exit code
// carries that answer to the parent.
TEST(ProgramManagerTest, NothrowNewGivesNullWhenItCannotBeServed) {
  if (!ProgramUsesPools()) GTEST_SKIP() << "global new is the runtime's in this run";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MemoryManager_Startup();
        volatile std::size_t bytes = 100'000'000;
        char* block = new (std::nothrow) char[bytes];
        std::_Exit(block == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
