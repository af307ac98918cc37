// The table of live net ids: its size, probe runs that wrap, removal that re-inserts the rest
// of its run, a full table. The same operations are written out for tests/tools, whose Python
// model of the table must end with the same slots.

#include "net/objects/net_id_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <vector>

namespace {

struct IdTableDeleter {
  void operator()(NetIdTable* table) const { NetIdTable::Destroy(table); }
};
using IdTablePtr = std::unique_ptr<NetIdTable, IdTableDeleter>;

SessionEntry gIdTableEntries[1600];

TEST(NetIdTable, SlotCountIsTheFirstListedPrimeNotBelowTheBasis) {
  const struct {
    uint32_t basis;
    uint32_t slots;
  } cases[] = {{0, 53}, {53, 53}, {54, 97}, {200, 389}, {389, 389}, {390, 769},
               {3221225473u, 3221225473u}, {0xFFFFFFFFu, 3221225473u}};
  for (const auto& c : cases) EXPECT_EQ(NetIdTable::SlotCountFor(c.basis), c.slots) << c.basis;
  IdTablePtr table(NetIdTable::Create(200));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->SlotCount(), 389u);
  EXPECT_EQ(table->SlotAt(-1).id, NetIdTable::kGuard);
  EXPECT_EQ(table->SlotAt(389).id, NetIdTable::kGuard);
  EXPECT_EQ(table->SlotAt(0).id, NetIdTable::kEmpty);
  // Slot counts no machine could hold are refused, not wrapped into a small block.
  EXPECT_EQ(NetIdTable::Create(0x80000000u), nullptr);
}

TEST(NetIdTable, RemovalReinsertsTheRestOfItsRunSoLookUpsStillReachEveryId) {
  IdTablePtr table(NetIdTable::Create(50));  // 53 slots
  ASSERT_EQ(table->SlotCount(), 53u);
  // A run that wraps: 52, 52 + 53, 52 + 106 start at the last slot; 0 and 53 start at the first.
  const uint32_t ids[] = {52, 105, 158, 0, 53, 1};
  for (size_t i = 0; i < std::size(ids); ++i) ASSERT_TRUE(table->Insert(ids[i], &gIdTableEntries[i]));
  EXPECT_EQ(table->SlotAt(52).id, 52u);
  EXPECT_EQ(table->SlotAt(0).id, 105u);
  EXPECT_EQ(table->SlotAt(1).id, 158u);
  EXPECT_FALSE(table->Insert(105, &gIdTableEntries[9]));  // already there
  ASSERT_TRUE(table->Remove(52));
  for (size_t i = 1; i < std::size(ids); ++i) {
    EXPECT_EQ(table->Find(ids[i]), &gIdTableEntries[i]) << ids[i];
  }
  EXPECT_EQ(table->Find(52), nullptr);
  EXPECT_EQ(table->SlotAt(52).id, 105u);  // moved up to its home slot
  EXPECT_FALSE(table->Remove(52));
  EXPECT_EQ(table->Count(), 5u);
}

TEST(NetIdTable, AFullTableRefusesAndEveryProbeStaysBounded) {
  IdTablePtr table(NetIdTable::Create(50));
  for (uint32_t i = 0; i < 53; ++i) ASSERT_TRUE(table->Insert(1000 + i * 53, &gIdTableEntries[i]));
  EXPECT_FALSE(table->Insert(7, &gIdTableEntries[60]));
  EXPECT_EQ(table->Find(7), nullptr);  // no empty slot stops this probe: the bound does
  EXPECT_EQ(table->Find(1000 + 52 * 53), &gIdTableEntries[52]);
  EXPECT_TRUE(table->Remove(1000));
  EXPECT_TRUE(table->Insert(7, &gIdTableEntries[60]));
  EXPECT_FALSE(table->Insert(NetIdTable::kEmpty, &gIdTableEntries[61]));
  EXPECT_FALSE(table->Insert(NetIdTable::kGuard, &gIdTableEntries[61]));
}

// Seeded inserts and removals over ids that collide often; after each, every live id is found
// and no removed one is. With AGFX_NET_ID_TABLE_FILE set, the operations and the slots after
// each are written for the Python model.
TEST(NetIdTable, SeededOperationsKeepEveryLiveIdReachable) {
  const char* path = std::getenv("AGFX_NET_ID_TABLE_FILE");
  std::ofstream out;
  if (path != nullptr) out.open(path);
  std::mt19937 random(4711);
  for (int round = 0; round < 20; ++round) {
    IdTablePtr table(NetIdTable::Create(50));
    std::set<uint32_t> live;
    if (out) out << "table " << table->SlotCount() << "\n";
    for (int step = 0; step < 200; ++step) {
      const bool remove = !live.empty() && random() % 3 == 0;
      uint32_t id;
      if (remove) {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        id = *it;
        EXPECT_TRUE(table->Remove(id));
        live.erase(id);
      } else {
        // Owner bytes and serials near multiples of the slot count.
        id = (random() % 4) << 24 | ((random() % 6) * 53 + random() % 4);
        const bool added = table->Insert(id, &gIdTableEntries[id % 1600]);
        EXPECT_EQ(added, live.count(id) == 0 && live.size() < 53);
        if (added) live.insert(id);
      }
      for (uint32_t l : live) ASSERT_NE(table->Find(l), nullptr) << round << "/" << step;
      if (out) {
        out << (remove ? "remove " : "insert ") << id << " =";
        for (int32_t i = 0; i < static_cast<int32_t>(table->SlotCount()); ++i) {
          const uint32_t slot = table->SlotAt(i).id;
          out << " " << (slot == NetIdTable::kEmpty ? int64_t{-1} : int64_t{slot});
        }
        out << "\n";
      }
    }
    EXPECT_EQ(table->Count(), live.size());
  }
}

}  // namespace
