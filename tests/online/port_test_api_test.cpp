// The port-test client against the stand-in's scripted port-test server. The client sends its
// request from the server's port number, so the server listens on 127.0.0.2 and the client's
// sockets are bound to 127.0.0.1 through the socket layer's local-address override.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/port_test_api.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

using namespace online_test;

namespace port_test_api_test {
namespace {

// Addresses are in host byte order; the time-out is in milliseconds of the SDK tick.
constexpr uint32_t kClientAddress = 0x7F000001;
constexpr uint32_t kServerAddress = 0x7F000002;
constexpr int32_t kTimeout = 5000;

// Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
// closed so that the code under test can bind the number itself; nothing reserves it after that.
uint16_t FreePort(uint32_t address) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = Loopback(0, address);
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  close(fd);
  return PortOf(at);
}

// Gives the hex form of a zero-padded 32-byte text field, as the server prints it. "[no slus]"
// becomes its 9 bytes followed by 23 zero bytes. The text must fit in 32 bytes.
std::string HexField(const char* text) {
  uint8_t field[32] = {};
  std::memcpy(field, text, std::strlen(text));
  return Hex(field, sizeof field);
}

class PortTestServer {
 public:
  explicit PortTestServer(const std::string& script)
      : process_({"/usr/bin/env", std::string("PYTHONPATH=") + AGFX_TOOLS_DIR, "/usr/bin/python3",
                  "-m", "standin.porttest", "--bind", "127.0.0.2:0", "--script", script}) {
    // The server's first line is a word followed by the port the kernel gave it. If no line comes,
    // the port stays 0, which the scripted test checks for.
    std::istringstream words(process_.ReadLine(60));
    std::string word;
    words >> word >> port_;
  }
  uint16_t port() const { return port_; }
  std::string ReadLine() { return process_.ReadLine(60); }

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

struct Log {
  std::vector<int32_t> states;
};

// The context is the Log given to PortTestApiTest, so states are kept in the order they were
// reported.
void Record(PortTestApi*, int32_t state, void* context) {
  static_cast<Log*>(context)->states.push_back(state);
}

class PortTestClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still until a test moves it, so waiting for real packets cannot use up the
    // client's time-out.
    clock_.SetMilliseconds(100000);
    ASSERT_EQ(SocketCreate(2), 0);
    // Set before a client exists, so that its sockets are bound to this address.
    SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(kClientAddress), nullptr, nullptr);
  }
  void TearDown() override {
    // The client goes before the socket layer it uses. The pointer is null here after the scripted
    // test, which destroys its own clients.
    PortTestApiDestroy(client_);
    SocketControl(nullptr, FourCC("ladr"), 0, nullptr, nullptr);
    SocketDestroy(0);
  }
  void Create(uint16_t serverPort) {
    // Overwrites the pointer, so an earlier client must be destroyed first.
    client_ = PortTestApiCreate(kServerAddress, serverPort, kTimeout);
    ASSERT_NE(client_, nullptr);
    Idle();  // the idle state fills in the texts
  }
  void Idle() { PortTestApiIdle(client_, GetSdkTick()); }
  // Runs an idle pass before each check, because the client reads packets and changes state only
  // when it is driven.
  bool IdleUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      Idle();
      return condition();
    });
  }
  // Sends one valid reply of the current test to the tested port from the server's address.
  void SendValidReply(uint16_t testedPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = Loopback(0, kServerAddress);
    // Only the address is the server's; the port is whatever the kernel picks, and the client
    // still counts the reply.
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    PortTestPacket packet{};
    packet.second = 5;
    // The client's current sequence number makes the reply belong to the running test.
    packet.sequence = static_cast<uint32_t>(PortTestApiStatus(client_, FourCC("seqn")));
    uint8_t datagram[kPortTestPacketSize];
    PortTestEncode(packet, datagram);
    const sockaddr_in to = Loopback(testedPort, kClientAddress);
    sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
  }
  int32_t State() { return static_cast<int32_t>(PortTestApiStatus(client_, FourCC("stat"))); }
  int32_t Received() { return static_cast<int32_t>(PortTestApiStatus(client_, FourCC("recv"))); }

  ManualClock clock_;
  PortTestApi* client_ = nullptr;
  Log log_;
};

TEST_F(PortTestClient, ScriptedServersEndInTheirStates) {
  struct Case {
    const char* script;
    int32_t received;  // before the time-out
    bool sentinel;     // the script's packets must all be ignored
    int32_t end;
    int32_t expected;
  };
  // The announced count can lower the expected number but not raise it: asked for 5, "announce:3"
  // succeeds with 3, while "announce:9" still expects 5. "fewer:3" delivers 3 of 5 and ends
  // partial at the time-out. In the two sentinel cases the single packet received is the test's
  // own valid reply.
  const std::vector<Case> cases = {
      {"all", 5, false, kPortTestSucceeded, 5},
      {"announce:9", 5, false, kPortTestSucceeded, 5},
      {"announce:3", 3, false, kPortTestSucceeded, 3},
      {"fewer:3", 3, false, kPortTestPartial, 5},
      {"none", 0, false, kPortTestTimedOut, 5},
      {"wrongseq", 1, true, kPortTestPartial, 5},
      {"other", 1, true, kPortTestPartial, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PortTestServer server(c.script);
    ASSERT_NE(server.port(), 0);
    Create(server.port());
    log_.states.clear();
    const uint16_t tested = FreePort(kClientAddress);
    const uint32_t start = GetSdkTick();
    ASSERT_EQ(PortTestApiTest(client_, tested, 5, &Record, &log_), 0);
    std::string request;
    // Leaving the starting state means the request is out, so the server has a line to report.
    ASSERT_TRUE(IdleUntil([&] { return State() != kPortTestStarting; }));
    request = server.ReadLine();
    const uint32_t sequence = static_cast<uint32_t>(PortTestApiStatus(client_, FourCC("seqn")));
    EXPECT_EQ(request, "request 5 " + std::to_string(tested) + " " + std::to_string(sequence) + " " +
                           HexField("[no slus]") + " " + HexField("[no user]"));
    // Waiting for "sent" puts the sentinel behind the script's packets. Once the sentinel is
    // counted, the bad ones have been read too, and a count of 1 shows they were ignored.
    ASSERT_EQ(server.ReadLine().rfind("sent", 0), 0u);
    if (c.sentinel) SendValidReply(tested);
    if (c.received > 0) {
      ASSERT_TRUE(IdleUntil([&] { return Received() >= c.received; }));
    }
    if (c.end != kPortTestSucceeded) {
      // The limit itself still belongs to the test: with a start at 100000, the pass at 105000
      // changes nothing and the one at 105001 ends it.
      clock_.SetMilliseconds(start + kTimeout);
      Idle();
      EXPECT_NE(State(), c.end) << "the time-out is not over yet";
      clock_.SetMilliseconds(start + kTimeout + 1);
      Idle();
    }
    // Packets past the announced count may land in the pass that reaches it.
    if (c.end == kPortTestSucceeded) {
      EXPECT_GE(Received(), c.received);
    } else {
      EXPECT_EQ(Received(), c.received);
    }
    EXPECT_EQ(PortTestApiStatus(client_, FourCC("spkt")), c.expected);
    ASSERT_FALSE(log_.states.empty());
    EXPECT_EQ(log_.states.front(), kPortTestIdle);
    EXPECT_EQ(log_.states.back(), c.end);
    EXPECT_EQ(State(), c.end);
    // An end state lasts until the next idle pass, so it has to be checked before this one.
    Idle();
    EXPECT_EQ(State(), kPortTestIdle);
    PortTestApiDestroy(client_);
    // Cleared so that TearDown does not destroy the same client again if a later case stops early.
    client_ = nullptr;
  }
}

TEST_F(PortTestClient, ASecondTestRightAfterTheFirstReportsNoStaleResult) {
  PortTestServer server("all");
  Create(server.port());
  const uint16_t link = FreePort(kClientAddress);
  ASSERT_EQ(PortTestApiTest(client_, link, 5, &Record, &log_), 0);
  ASSERT_TRUE(IdleUntil([&] { return State() == kPortTestSucceeded; }));
  const uint32_t first = static_cast<uint32_t>(PortTestApiStatus(client_, FourCC("seqn")));
  // Takes the first test's "request" and "sent" lines, so the next line read is the second test's
  // request.
  server.ReadLine();
  server.ReadLine();

  // No idle pass between the two tests: the ping port's test must not begin "succeeded".
  log_.states.clear();
  const uint16_t ping = FreePort(kClientAddress);
  ASSERT_EQ(PortTestApiTest(client_, ping, 5, &Record, &log_), 0);
  // Both states must have been reported from inside PortTestApiTest, as no idle pass has run yet.
  // The check also guards the indexing below.
  ASSERT_GE(log_.states.size(), 2u);
  EXPECT_EQ(log_.states[0], kPortTestIdle);
  EXPECT_EQ(log_.states[1], kPortTestStarting);
  EXPECT_EQ(Received(), 0);
  // A fresh sequence number keeps late replies to the first test from counting toward the second.
  EXPECT_NE(static_cast<uint32_t>(PortTestApiStatus(client_, FourCC("seqn"))), first);
  ASSERT_TRUE(IdleUntil([&] { return State() == kPortTestSucceeded; }));
  EXPECT_EQ(Received(), 5);
  EXPECT_NE(server.ReadLine().find(" " + std::to_string(ping) + " "), std::string::npos);
}

TEST_F(PortTestClient, StatusAndControlAnswerTheirSelectors) {
  EXPECT_EQ(PortTestApiStatus(nullptr, FourCC("stat")), -1);
  EXPECT_EQ(PortTestApiControl(nullptr, FourCC("time"), 1), -2);
  // Nothing listens on this port; these checks need no reply.
  Create(FreePort(kServerAddress));
  EXPECT_EQ(PortTestApiStatus(client_, FourCC("srvr")), static_cast<intptr_t>(kServerAddress));
  EXPECT_EQ(PortTestApiStatus(client_, FourCC("time")), kTimeout);
  EXPECT_EQ(PortTestApiStatus(client_, FourCC("what")), -1);
  EXPECT_EQ(PortTestApiControl(client_, FourCC("time"), 7000), 0);
  EXPECT_EQ(PortTestApiStatus(client_, FourCC("time")), 7000);
  EXPECT_STREQ(static_cast<const char*>(PortTestApiGetData(client_, FourCC("user"))), "[no user]");
  EXPECT_STREQ(static_cast<const char*>(PortTestApiGetData(client_, FourCC("titl"))), "[no slus]");
  ASSERT_EQ(PortTestApiTest(client_, FreePort(kClientAddress), 5, nullptr, nullptr), 0);
  // The time-out cannot be changed while a test is running. The test above was started without a
  // callback, which is allowed.
  EXPECT_EQ(PortTestApiControl(client_, FourCC("time"), 1), -3);
}

TEST(PortTestPacket, KeepsWordsBigEndianAndTextsTerminatedInTheirFields) {
  PortTestPacket packet{};
  packet.first = 5;
  packet.second = 0x0E4A;
  packet.sequence = 0x01020304;
  std::memset(packet.title, 'T', sizeof packet.title);  // no terminator of its own
  std::strcpy(packet.user, "ann");
  uint8_t datagram[kPortTestPacketSize];
  PortTestEncode(packet, datagram);
  // Three four-byte words come first, so the title field starts at byte 12: 5 is sent as 00000005
  // and 0x0E4A as 00000e4a.
  EXPECT_EQ(Hex(datagram, 12), "0000000500000e4a01020304");
  EXPECT_EQ(datagram[12 + 30], 'T');
  // The title filled all 32 bytes, so the encoder gives up its last character for the terminator.
  EXPECT_EQ(datagram[12 + 31], 0);
  PortTestPacket back{};
  ASSERT_TRUE(PortTestDecode(datagram, sizeof datagram, &back));
  EXPECT_EQ(back.sequence, 0x01020304u);
  EXPECT_STREQ(back.user, "ann");
  // Only the exact packet size decodes; one byte less or more is refused.
  EXPECT_FALSE(PortTestDecode(datagram, kPortTestPacketSize - 1, &back));
  EXPECT_FALSE(PortTestDecode(datagram, kPortTestPacketSize + 1, &back));
}

}  // namespace
}  // namespace port_test_api_test
