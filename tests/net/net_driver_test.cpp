/*
 * Takes the program's one network driver through a whole life: made, started, ticked with and
 * without a hook, destroyed. The session info and the sender come and go with it, and the global
 * getters give null outside that life. The message ids are registered before the driver is made,
 * because its two singletons must have their fixed ids from then on.
 */
#include "net/session/net_driver.h"

#include <gtest/gtest.h>

#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"

namespace {

int gNetDriverTicks = 0;

TEST(NetDriver, ItsTickRunsWhatTheServerInstalledAndItIsMadeOnce) {
  // A driver left over from an earlier test would make the null checks below fail.
  DestroyNetDriver();
  ResetNetIdRegistry();
  RegisterNetMessageIds();
  EXPECT_EQ(GetNetDriver(), nullptr);
  EXPECT_FALSE(HasNetDriver());
  NetDriver* driver = CreateNetDriver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(CreateNetDriver(), driver);
  EXPECT_EQ(GetNetDriver(), driver);
  EXPECT_TRUE(IsNetworkActive());
  // The two singletons have their fixed ids, the same on every machine.
  ASSERT_NE(GetSessionInfo(), nullptr);
  ASSERT_NE(GetNetSender(), nullptr);
  EXPECT_EQ(GetSessionInfo()->NetId(), MakeNetId(255, 0));
  EXPECT_EQ(GetNetSender()->NetId(), MakeNetId(255, 1));
  EXPECT_EQ(LookupNetObject(MakeNetId(255, 1)), GetNetSender());

  EXPECT_FALSE(HasActiveLink());
  EXPECT_FALSE(driver->IsStarted());
  driver->Start();
  EXPECT_TRUE(HasActiveLink());
  driver->Start();  // a second start changes nothing
  EXPECT_TRUE(driver->IsStarted());

  gNetDriverTicks = 0;
  driver->Tick();  // nothing installed: nothing runs
  SetNetTickHook([] { ++gNetDriverTicks; });
  driver->Tick();
  driver->Tick();
  EXPECT_EQ(gNetDriverTicks, 2);
  // Null takes the hook out: the next tick leaves the count at 2, and no later test runs this
  // lambda.
  SetNetTickHook(nullptr);
  driver->Tick();
  EXPECT_EQ(gNetDriverTicks, 2);

  DestroyNetDriver();
  EXPECT_EQ(GetNetDriver(), nullptr);
  EXPECT_EQ(GetSessionInfo(), nullptr);
  EXPECT_EQ(GetNetSender(), nullptr);
  EXPECT_FALSE(HasActiveLink());
  EXPECT_FALSE(IsNetworkActive());
  DestroyNetDriver();  // twice is harmless
  ResetNetIdRegistry();
}

}  // namespace
