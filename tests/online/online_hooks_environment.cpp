// Every test of the online program runs with the server's own allocation hooks.

#include <gtest/gtest.h>

#include "online/core/online_hooks.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

// The online library allocates through the program's hooks; every test runs with the
// server's own.
class OnlineHooksEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MemoryManager_Startup();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
  }
};

const auto* const gHooksEnvironment =
    ::testing::AddGlobalTestEnvironment(new OnlineHooksEnvironment);

}  // namespace
