// Test programs whose code allocates from the named pools link this: the pools exist once the
// manager has started.
#include <gtest/gtest.h>

#include "system/memory_manager.h"

namespace {

class MemoryManagerStarted : public testing::Environment {
 public:
  void SetUp() override { MemoryManager_Startup(); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new MemoryManagerStarted);

}  // namespace
