#include "online/sockets/netconn_idle.h"

#include <gtest/gtest.h>

#include <vector>

#include "online/sockets/netconn.h"
#include "support/online_test_support.h"

namespace {

using online_test::ManualClock;

struct Call {
  void* reference;
  uint32_t tick;
};
std::vector<Call>* gCalls = nullptr;

void Record(void* reference, uint32_t tick) { gCalls->push_back({reference, tick}); }
void RecordOther(void* reference, uint32_t tick) { Record(reference, tick); }

void* Ref(intptr_t value) { return reinterpret_cast<void*>(value); }

class NetConnIdleTable : public ::testing::Test {
 protected:
  void SetUp() override {
    NetConnIdleReset();
    gCalls = &calls_;
  }
  void TearDown() override {
    NetConnIdleReset();
    gCalls = nullptr;
  }
  std::vector<Call> calls_;
};

TEST_F(NetConnIdleTable, AddRefusesDuplicatesAnywhereAndHolds32) {
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(1)), 0);
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(1)), -1);
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(2)), 0);
  EXPECT_EQ(NetConnIdleAdd(&RecordOther, Ref(1)), 0);
  EXPECT_EQ(NetConnIdleDel(&Record, Ref(1)), 0);
  EXPECT_EQ(NetConnIdleDel(&Record, Ref(1)), -1);
  // The pair stands behind the gap now; it is still found, and the gap is filled first.
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(2)), -1);
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(3)), 0);
  for (intptr_t r = 10; r < 10 + kNetConnIdleSlots - 3; ++r) EXPECT_EQ(NetConnIdleAdd(&Record, Ref(r)), 0);
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(1000)), -2);
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(2)), -1) << "a full table still knows its pairs";
  // One removal leaves no copy that would run on.
  EXPECT_EQ(NetConnIdleDel(&Record, Ref(2)), 0);
  EXPECT_EQ(NetConnIdleDel(&Record, Ref(2)), -1);
  EXPECT_EQ(NetConnIdleDel(nullptr, nullptr), -1);
}

TEST_F(NetConnIdleTable, WithTheNetworkClosedEveryCallRunsTheTableWithTheTick) {
  ManualClock clock;
  clock.SetMilliseconds(1000);
  ASSERT_EQ(NetConnIdleAdd(&Record, Ref(1)), 0);
  ASSERT_EQ(NetConnIdleAdd(&Record, Ref(2)), 0);
  NetConnIdle();
  NetConnIdle();
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0].reference, Ref(1));
  EXPECT_EQ(calls_[1].reference, Ref(2));
  EXPECT_EQ(calls_[0].tick, 1000u);
}

// With the network open the table runs at most once per 5 ms, also across the wrap of the
// 32-bit tick.
TEST_F(NetConnIdleTable, WithTheNetworkOpenItRunsAtMostOncePer5MsAcrossTheTickWrap) {
  ManualClock clock;
  clock.SetMilliseconds(0xFFFFFFFDull);  // 3 ms before the wrap
  ASSERT_EQ(NetConnStartup("-inet"), 0);
  {
  online_test::StopOnExit shutdown([] { NetConnShutdown(0); });
  ASSERT_EQ(NetConnIdleAdd(&Record, Ref(1)), 0);
  struct Step {
    uint64_t milliseconds;
    size_t callsAfter;
  };
  const Step steps[] = {
      {0xFFFFFFFDull, 1},   // first run; next at tick 2 (after the wrap)
      {0xFFFFFFFFull, 1},   // 2 ms later
      {0x100000001ull, 1},  // 4 ms later, tick 1
      {0x100000002ull, 2},  // 5 ms later, tick 2
      {0x100000006ull, 2},
      {0x100000007ull, 3},
      {0x100000009ull, 3},
      {0x190000000ull, 4},  // more than half the tick range later
  };
  for (const Step& step : steps) {
    clock.SetMilliseconds(step.milliseconds);
    NetConnIdle();
    EXPECT_EQ(calls_.size(), step.callsAfter) << std::hex << step.milliseconds;
  }
  }
  EXPECT_EQ(NetConnIdleAdd(&Record, Ref(1)), 0) << "the shutdown emptied the table";
}

}  // namespace
