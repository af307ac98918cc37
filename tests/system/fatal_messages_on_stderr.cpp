// Death tests read what the dying child wrote to standard error; fatal errors print on the
// "alert" channel, so the debugger device (standard error) is switched on for this program.
#include <gtest/gtest.h>

#include "platform/print.h"

namespace {

class FatalMessagesOnStandardError : public testing::Environment {
 public:
  void SetUp() override { PRINT_setdevice(kPrintDeviceDebugger, 1); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new FatalMessagesOnStandardError);

}  // namespace
