/*
 * Drives the network module through start, connect, disconnect and shutdown, and checks how its
 * status selectors answer in each phase. The module's state is global to the process, so the
 * fixture closes it after each test. A second group swaps in fake adapter functions to follow the
 * search for a hardware address, whose text outlives a single test once it is found.
 */
#include "online/sockets/netconn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "online/core/four_cc.h"

namespace {

class NetConn : public ::testing::Test {
 protected:
  void TearDown() override {
    // "open" answers 0 rather than an error before startup, so this also suits tests that never
    // started the module or already closed it.
    if (NetConnStatus(FourCC("open"), nullptr, 0) != 0) NetConnShutdown(0);
    NetConnSetAdapterApi(nullptr);
  }
};

TEST_F(NetConn, AnswersStatusOnlyOnceStarted) {
  EXPECT_EQ(NetConnStatus(FourCC("open"), nullptr, 0), 0);
  EXPECT_EQ(NetConnStatus(FourCC("type"), nullptr, 0), -1);
  EXPECT_EQ(NetConnControl(FourCC("vadd"), 5, 0, nullptr), -1);

  ASSERT_EQ(NetConnStartup("-nosecure"), 0);
  EXPECT_EQ(NetConnStartup("-inet"), -1) << "already started";
  EXPECT_EQ(NetConnStatus(FourCC("open"), nullptr, 0), 1);
  EXPECT_EQ(NetConnStatus(FourCC("type"), nullptr, 0), 4);
  EXPECT_EQ(NetConnStatus(FourCC("bbnd"), nullptr, 0), 1);
  EXPECT_EQ(NetConnStatus(FourCC("what"), nullptr, 0), -1);
  // The status carries a four-character code in a signed result; the cast lets it be compared with
  // the unsigned code.
  EXPECT_EQ(static_cast<uint32_t>(NetConnStatus(FourCC("conn"), nullptr, 0)), FourCC("-dsc"));
  EXPECT_EQ(NetConnStatus(FourCC("onln"), nullptr, 0), 0);
  NetConnConnect();
  EXPECT_EQ(static_cast<uint32_t>(NetConnStatus(FourCC("conn"), nullptr, 0)), FourCC("+onl"));
  EXPECT_EQ(NetConnStatus(FourCC("onln"), nullptr, 0), 1);
  NetConnDisconnect();
  EXPECT_EQ(static_cast<uint32_t>(NetConnStatus(FourCC("conn"), nullptr, 0)), FourCC("-dsc"));
  EXPECT_EQ(NetConnControl(FourCC("vadd"), 5, 0, nullptr), 0) << "reaches the socket layer";
  EXPECT_EQ(NetConnQuery(), 0);

  EXPECT_EQ(NetConnShutdown(0), 0);
  EXPECT_EQ(NetConnStatus(FourCC("open"), nullptr, 0), 0);
  // Left running on purpose: TearDown sees "open" answer 1 and shuts it down.
  ASSERT_EQ(NetConnStartup("-inet"), 0) << "startable again";
}

// Adapters as NetBIOS numbers them; only number 3 answers.
std::vector<int32_t> gResets;
int32_t ResetOnly3(int32_t adapter) {
  gResets.push_back(adapter);
  return adapter == 3 ? 0 : -1;
}
int32_t StatusOf3(int32_t adapter, uint8_t* status, int32_t length) {
  // The copy below writes six bytes, so a shorter buffer is refused.
  if (adapter != 3 || length < 6) return -1;
  const uint8_t address[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::memcpy(status, address, sizeof address);
  return 0;
}
int32_t ResetNone(int32_t adapter) {
  gResets.push_back(adapter);
  return -1;
}

TEST_F(NetConn, TheHardwareAddressComesFromTheFirstAdapterThatAnswers) {
  // On a repeated run in the same process the text is already known, and the empty state checked
  // below could not be seen.
  if (NetConnGetMacText()[0] != '\0') GTEST_SKIP() << "the address text is kept for the whole run";
  const NetConnAdapterApi none = {&ResetNone, &StatusOf3};
  const NetConnAdapterApi only3 = {&ResetOnly3, &StatusOf3};
  ASSERT_EQ(NetConnStartup("-inet"), 0);

  gResets.clear();
  NetConnSetAdapterApi(&none);
  uint8_t status[kAdapterStatusSize];
  EXPECT_EQ(NetConnQueryMac(status), -1);
  EXPECT_EQ(gResets.size(), static_cast<size_t>(kAdapterNumbers));
  EXPECT_EQ(NetConnStatus(FourCC("macx"), status, sizeof status), -1);
  EXPECT_STREQ(NetConnGetMacText(), "") << "empty while there is no address";

  gResets.clear();
  NetConnSetAdapterApi(&only3);
  uint8_t address[6] = {};
  EXPECT_EQ(NetConnStatus(FourCC("macx"), address, sizeof address), 1);
  // The search goes upward and stops at the first success: 0, 1 and 2 fail, 3 answers, and 4 is
  // not tried.
  EXPECT_EQ(gResets, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(address[1], 0x1A);
  EXPECT_STREQ(NetConnGetMacText(), "$001a2b3c4d5e") << "tried again";

  // These functions find no adapter, so an unchanged text can only be the kept one.
  NetConnSetAdapterApi(&none);
  EXPECT_STREQ(NetConnGetMacText(), "$001a2b3c4d5e") << "kept once known";
}

TEST_F(NetConn, ThePrivateNetworkHasNoHardwareAdapter) {
  uint8_t status[kAdapterStatusSize];
  EXPECT_EQ(NetConnQueryMac(status), -1) << "only the loopback, which has no hardware address";
}

}  // namespace
