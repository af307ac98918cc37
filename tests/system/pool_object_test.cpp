/*
 * Creates and destroys one object in each of two pools, counting destructor runs in a global that
 * SetUp clears, since the test runs once per pool.
 */
#include "system/pool_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

int gDestroyed = 0;

// Aligned more strictly than ordinary allocations usually are, so the pool must be asked for it
// explicitly.
struct alignas(64) Widget {
  Widget(int a, std::string b) : first(a), second(std::move(b)) {}
  ~Widget() { ++gDestroyed; }
  int first;
  std::string second;
};

class PoolObject : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    gDestroyed = 0;
  }
};

TEST_P(PoolObject, IsMadeAlignedWithItsArgumentsAndEndedWithItsDestructor) {
  Widget* widget = CreateInPool<Widget>(GetParam(), "Widget", 7, std::string(40, 'x'));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(widget) % alignof(Widget), 0u);
  EXPECT_EQ(widget->first, 7);
  EXPECT_EQ(widget->second, std::string(40, 'x'));

  // Clears the caller's pointer as well, which makes the second call below a harmless one on null.
  DestroyInPool(GetParam(), widget);
  EXPECT_EQ(widget, nullptr);
  EXPECT_EQ(gDestroyed, 1);
  DestroyInPool(GetParam(), widget);
  EXPECT_EQ(gDestroyed, 1) << "a null object is left alone";
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolObject, testing::Values(kPoolSystem, kPoolGame));

}  // namespace
