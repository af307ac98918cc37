// The service's port tests through the real port-test client against the stand-in's scripted
// port-test server: one test at a time, waiting slots started by the update, each end
// reported once, and the codes of a full, unknown or missing table.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/time_source.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/lobby/port_test_api.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/service_port_test.h"
#include "support/peer_process.h"
#include "system/memory_manager.h"

namespace service_port_test_test {
namespace {

constexpr uint32_t kClientAddress = 0x7F000001;
constexpr uint32_t kServerAddress = 0x7F000002;
constexpr int32_t kTimeout = 10000;
constexpr int64_t kMs = 1000000;

sockaddr_in At(uint32_t address, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(address);
  where.sin_port = htons(port);
  return where;
}

// A socket holding a free UDP port of 127.0.0.1; closed on release.
class HeldPort {
 public:
  HeldPort() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in where = At(kClientAddress, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t length = sizeof where;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
  }
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int32_t port() const { return port_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int32_t port_ = 0;
};

// A port that was free a moment ago: the client binds it itself.
int32_t FreePort() { return HeldPort().port(); }

class PortTestServer {
 public:
  explicit PortTestServer(const std::string& script)
      : process_({"/usr/bin/env", std::string("PYTHONPATH=") + AGFX_TOOLS_DIR, "/usr/bin/python3", "-m",
                  "standin.porttest", "--bind", "127.0.0.2:0", "--script", script}) {
    std::istringstream words(process_.ReadLine());
    std::string word;
    words >> word >> port_;
  }
  int32_t port() const { return port_; }
  // The request line and the "sent" line of the next request it answered.
  void ExpectAnswered(int32_t testedPort) {
    const std::string request = process_.ReadLine();
    EXPECT_EQ(request.rfind("request 5 " + std::to_string(testedPort) + " ", 0), 0u) << request;
    EXPECT_EQ(process_.ReadLine().rfind("sent", 0), 0u);
  }

 private:
  test_support::PeerProcess process_;
  int32_t port_ = 0;
};

struct Report {
  int32_t result;
  int32_t port;
};

void Record(int32_t result, int32_t port, void* context) {
  static_cast<std::vector<Report>*>(context)->push_back({result, port});
}

class ServicePortTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock_);
    MemoryManager_Startup();
    saved_ = GetOnlineHookTable();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    ASSERT_EQ(SocketCreate(2), 0);
    // The client sends from the server's port number: the server has an address of its own.
    SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(kClientAddress), nullptr, nullptr);
  }
  void TearDown() override {
    tests_.reset();
    SocketControl(nullptr, FourCC("ladr"), 0, nullptr, nullptr);
    SocketDestroy(0);
    NetConnIdleReset();
    InstallOnlineHookTable(&saved_);
    SetTimeSource(nullptr);
  }
  void Configure(int32_t serverPort, int32_t slots) {
    tests_ = std::make_unique<ServicePortTest>();
    ASSERT_EQ(tests_->Configure(nullptr, kServerAddress, serverPort, kTimeout, slots, &Record, &reports_), 0);
  }
  // Runs the library's idle work until the condition holds, within a generous real time.
  bool IdleUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      NetConnIdle();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void PassTimeOut() {
    now_ += kTimeout + 1;
    clock_.Set(now_ * kMs);
    NetConnIdle();
  }

  int64_t now_ = 200000;
  ManualTimeSource clock_{200000 * kMs};
  OnlineHookTable saved_;
  std::unique_ptr<ServicePortTest> tests_;
  std::vector<Report> reports_;
};

TEST_F(ServicePortTestTest, EachEndIsReportedOnceWithItsResult) {
  struct Case {
    const char* script;
    bool needsTimeOut;
    int32_t arriving;  // packets that reach the client
    int32_t result;
  };
  const Case cases[] = {
      {"all", false, 5, kPortResultSucceeded},
      {"fewer:3", true, 3, kPortResultPartial},
      {"none", true, 0, kPortResultTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PortTestServer server(c.script);
    ASSERT_NE(server.port(), 0);
    Configure(server.port(), 1);
    reports_.clear();
    const int32_t port = FreePort();
    ASSERT_EQ(tests_->TestPort(port), 0);
    EXPECT_EQ(tests_->GetResult(port), kPortResultTesting);
    ASSERT_TRUE(IdleUntil([&] { return tests_->Client()->state >= kPortTestRequestSent || !reports_.empty(); }));
    server.ExpectAnswered(port);
    if (c.needsTimeOut) {
      // Every packet the script sends arrives before the time runs out.
      ASSERT_TRUE(IdleUntil([&] { return PortTestApiStatus(tests_->Client(), FourCC("recv")) == c.arriving; }));
      EXPECT_TRUE(reports_.empty());
      PassTimeOut();
    } else {
      ASSERT_TRUE(IdleUntil([&] { return !reports_.empty(); }));
    }
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].result, c.result);
    EXPECT_EQ(reports_[0].port, port);
    EXPECT_EQ(tests_->GetResult(port), c.result);
    // The client goes idle afterwards; that is no second report.
    for (int i = 0; i < 3; ++i) NetConnIdle();
    EXPECT_EQ(reports_.size(), 1u);
  }
}

TEST_F(ServicePortTestTest, WithOneSlotASecondPortWaitsForTheStopOfTheFirst) {
  PortTestServer server("all");
  Configure(server.port(), 1);
  const int32_t link = FreePort();
  const int32_t ping = FreePort();
  ASSERT_EQ(tests_->TestPort(link), 0);
  EXPECT_EQ(tests_->TestPort(link), kPortTestAlreadyListed);
  EXPECT_EQ(tests_->TestPort(ping), kPortTestNoFreeSlot);
  EXPECT_EQ(tests_->StopPort(link), kPortTestRunning);
  ASSERT_TRUE(IdleUntil([&] { return !reports_.empty(); }));
  server.ExpectAnswered(link);
  EXPECT_EQ(tests_->TestPort(ping), kPortTestNoFreeSlot);  // finished, still listed
  EXPECT_EQ(tests_->StopPort(link), 0);
  EXPECT_EQ(tests_->GetResult(link), kPortResultFailed);  // no slot any more
  ASSERT_EQ(tests_->TestPort(ping), 0);
  ASSERT_TRUE(IdleUntil([&] { return reports_.size() == 2; }));
  server.ExpectAnswered(ping);
  EXPECT_EQ(reports_[1].result, kPortResultSucceeded);
  EXPECT_EQ(reports_[1].port, ping);
}

TEST_F(ServicePortTestTest, TheUpdateStartsAWaitingSlotAndDropsTheClientWhenNoneWaits) {
  PortTestServer server("all");
  Configure(server.port(), 2);
  const int32_t link = FreePort();
  const int32_t ping = FreePort();
  ASSERT_EQ(tests_->TestPort(link), 0);
  ASSERT_EQ(tests_->TestPort(ping), 0);
  EXPECT_EQ(tests_->GetResult(ping), kPortResultWaiting);
  tests_->Update();  // the first still runs
  EXPECT_EQ(tests_->GetResult(ping), kPortResultWaiting);
  ASSERT_TRUE(IdleUntil([&] { return !reports_.empty(); }));
  server.ExpectAnswered(link);
  tests_->Update();
  EXPECT_EQ(tests_->GetResult(ping), kPortResultTesting);
  ASSERT_TRUE(IdleUntil([&] { return reports_.size() == 2; }));
  server.ExpectAnswered(ping);
  EXPECT_EQ(reports_[1].port, ping);
  ASSERT_NE(tests_->Client(), nullptr);
  tests_->Update();
  EXPECT_EQ(tests_->Client(), nullptr);
  // A later test brings a new client.
  EXPECT_EQ(tests_->StopPort(link), 0);
  const int32_t again = FreePort();
  ASSERT_EQ(tests_->TestPort(again), 0);
  EXPECT_NE(tests_->Client(), nullptr);
}

TEST_F(ServicePortTestTest, APortThatCannotBeBoundFailsAtOnceOrThroughTheUpdate) {
  PortTestServer server("all");
  Configure(server.port(), 2);
  HeldPort taken;
  EXPECT_EQ(tests_->TestPort(taken.port()), 6);
  EXPECT_EQ(tests_->GetResult(taken.port()), kPortResultFailed);
  EXPECT_EQ(tests_->GetError(taken.port()), 6);
  EXPECT_TRUE(reports_.empty());  // the caller has the code
  ASSERT_EQ(tests_->StopPort(taken.port()), 0);

  // Waiting behind a running test, the same port fails when the update starts it.
  const int32_t link = FreePort();
  ASSERT_EQ(tests_->TestPort(link), 0);
  ASSERT_EQ(tests_->TestPort(taken.port()), 0);
  ASSERT_TRUE(IdleUntil([&] { return !reports_.empty(); }));
  server.ExpectAnswered(link);
  tests_->Update();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].result, kPortResultFailed);
  EXPECT_EQ(reports_[1].port, taken.port());
}

TEST_F(ServicePortTestTest, TablesThatCannotServeAnswerTheirCodes) {
  tests_ = std::make_unique<ServicePortTest>();
  EXPECT_EQ(tests_->TestPort(3658), kPortTestNoSlots);
  EXPECT_EQ(tests_->StopPort(3658), kPortTestNoSlots);
  EXPECT_EQ(tests_->GetResult(3658), kPortResultFailed);
  tests_->Update();  // nothing to do
  EXPECT_EQ(tests_->Configure(nullptr, kServerAddress, 9660, kTimeout, 0, &Record, &reports_), kPortTestNoSlots);

  ASSERT_EQ(tests_->Configure(nullptr, kServerAddress, 9660, kTimeout, 1, &Record, &reports_), 0);
  EXPECT_EQ(tests_->StopPort(3658), kPortTestNotListed);
  // The free-slot mark and numbers outside the port range never name a slot.
  EXPECT_EQ(tests_->StopPort(kPortSlotFree), kPortTestNotListed);
  EXPECT_EQ(tests_->TestPort(kPortSlotFree), kPortTestNoFreeSlot);
  EXPECT_EQ(tests_->TestPort(-1), kPortTestNoFreeSlot);
  EXPECT_EQ(tests_->GetResult(kPortSlotFree), kPortResultFailed);
}

}  // namespace
}  // namespace service_port_test_test
