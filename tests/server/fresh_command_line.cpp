// Every server test starts from the default command line: the options are the process's own,
// and the tests of one shard share a process.

#include <gtest/gtest.h>

#include "server/base/command_line.h"

namespace {

class FreshCommandLine : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { ResetCommandLine(); }
};

const bool kFreshCommandLineInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new FreshCommandLine), true);

}  // namespace
