// Every test program links this. GoogleTest has chosen this shard's tests before the global
// environments set up; from then on the sharding variables would only mislead a child that a
// test starts from this program (a re-run under a tracer or in a namespace, with its own
// filter), so they are taken out of the environment here.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ShardVariablesCleared : public testing::Environment {
 public:
  void SetUp() override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }
};

const testing::Environment* const kShardVariablesCleared =
    testing::AddGlobalTestEnvironment(new ShardVariablesCleared);

}  // namespace
