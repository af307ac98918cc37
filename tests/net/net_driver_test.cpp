#include "net/net_driver.h"

#include <gtest/gtest.h>

namespace {

int gTicks = 0;

TEST(NetDriver, ItsTickRunsWhatTheServerInstalledAndItIsMadeOnce) {
  DestroyNetDriver();
  EXPECT_EQ(GetNetDriver(), nullptr);
  NetDriver* driver = CreateNetDriver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(CreateNetDriver(), driver);
  EXPECT_EQ(GetNetDriver(), driver);

  gTicks = 0;
  driver->Tick();  // nothing installed: nothing runs
  SetNetTickHook([] { ++gTicks; });
  driver->Tick();
  driver->Tick();
  EXPECT_EQ(gTicks, 2);
  SetNetTickHook(nullptr);
  driver->Tick();
  EXPECT_EQ(gTicks, 2);

  DestroyNetDriver();
  EXPECT_EQ(GetNetDriver(), nullptr);
  DestroyNetDriver();  // twice is harmless
}

}  // namespace
