// The ping module against real echo replies on the loopback and a router's errors in a
// second network namespace, with the packet bytes checked against hand-built ones. The
// library clock is manual: a round trip that takes no clock time reads 1 ms, and time-outs
// happen only when the test moves the clock.

#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/services/proto_ping.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace proto_ping_test {
namespace {

using online_test::ManualClock;
using online_test::WaitUntil;

constexpr uint32_t kLoopback = 0x7F000001;

// The echo requests as a reader of the wire format writes them by hand.
const std::vector<uint8_t> kEmptyRequest = {
    0x45, 0x00, 0x00, 0x1C, 0, 0, 0, 0, 0x40, 0x01, 0, 0, 0, 0, 0, 0, 0x7F, 0, 0, 1,
    0x08, 0x00, 0x90, 0xAB, 0x67, 0x53, 0x00, 0x01};
const std::vector<uint8_t> kHelloRequest = {
    0x45, 0x00, 0x00, 0x24, 0, 0, 0, 0, 0x40, 0x01, 0, 0, 0, 0, 0, 0, 0x7F, 0, 0, 1,
    0x08, 0x00, 0x4C, 0xD9, 0x67, 0x53, 0x00, 0x01, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};

TEST(ProtoPingPacket, ChecksumOfTheRfcExample) {
  const uint8_t bytes[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(ProtoPingChecksum(bytes, sizeof bytes), static_cast<uint16_t>(~0xDDF2));
  const uint8_t odd[] = {0x01, 0x02, 0x03};  // the last byte is padded with a zero
  EXPECT_EQ(ProtoPingChecksum(odd, sizeof odd), static_cast<uint16_t>(~(0x0102 + 0x0300)));
}

TEST(ProtoPingPacket, RequestsMatchHandBuiltBytesAndLimits) {
  uint8_t packet[300];
  int32_t size = ProtoPingBuildRequest(packet, kLoopback, kProtoPingIdentifier, 1, 0, nullptr, 0);
  EXPECT_EQ(std::vector<uint8_t>(packet, packet + size), kEmptyRequest);
  size = ProtoPingBuildRequest(packet, kLoopback, kProtoPingIdentifier, 1, 64, "hello", 5);
  EXPECT_EQ(std::vector<uint8_t>(packet, packet + size), kHelloRequest);

  struct Case {
    int32_t length;
    int32_t ttl;
    int32_t size;
    uint8_t ttlByte;
  } const cases[] = {{0, 1, 28, 1}, {1, 255, 32, 255}, {4, 256, 32, 64}, {256, -1, 284, 64}, {400, 7, 284, 7}};
  std::vector<uint8_t> data(400, 0xA5);
  for (const Case& c : cases) {
    size = ProtoPingBuildRequest(packet, 0x0A000001, 9, 2, c.ttl, data.data(), c.length);
    EXPECT_EQ(size, c.size) << c.length;
    EXPECT_EQ((packet[2] << 8) | packet[3], c.size);
    EXPECT_EQ(packet[8], c.ttlByte) << c.ttl;
    EXPECT_EQ(ProtoPingChecksum(packet + 20, static_cast<size_t>(size - 20)), 0) << "sums to zero";
  }
}

// Answers are checked before they are read: every cut of a valid answer is refused.
TEST(ProtoPingPacket, ReaderRefusesCutAndForeignPackets) {
  std::vector<uint8_t> reply = kHelloRequest;
  reply[20] = 0;  // echo reply
  std::vector<uint8_t> error(20 + 8 + 28);
  error[0] = 0x46;  // a header with options: 24 bytes
  error.insert(error.begin() + 20, {1, 2, 3, 4});
  error[9] = 1;
  error[24] = 11;
  std::copy(kEmptyRequest.begin(), kEmptyRequest.end(), error.begin() + 32);
  PingAnswer answer{};
  ASSERT_TRUE(ProtoPingParseAnswer(reply.data(), static_cast<int32_t>(reply.size()), true, 0, &answer));
  EXPECT_EQ(answer.type, 0);
  EXPECT_EQ(answer.dataLength, 8);
  ASSERT_TRUE(ProtoPingParseAnswer(error.data(), static_cast<int32_t>(error.size()), true, 0, &answer));
  EXPECT_EQ(answer.type, 11);
  EXPECT_EQ(answer.identifier, kProtoPingIdentifier);
  EXPECT_EQ(answer.sequence, 1);
  EXPECT_EQ(answer.quotedDestination, kLoopback);
  for (int32_t cut = 0; cut < 28; ++cut) EXPECT_FALSE(ProtoPingParseAnswer(reply.data(), cut, true, 0, &answer)) << cut;
  for (int32_t cut = 0; cut < 60; ++cut) EXPECT_FALSE(ProtoPingParseAnswer(error.data(), cut, true, 0, &answer)) << cut;
  // Our own request (type 8) seen on the loopback, and other types, are no answers.
  EXPECT_FALSE(ProtoPingParseAnswer(kHelloRequest.data(), 36, true, 0, &answer));
  reply[20] = 5;
  EXPECT_FALSE(ProtoPingParseAnswer(reply.data(), 36, true, 0, &answer));
  // An error that quotes something other than an echo request.
  error[24 + 8 + 20] = 0;
  EXPECT_FALSE(ProtoPingParseAnswer(error.data(), static_cast<int32_t>(error.size()), true, 0, &answer));
}

struct HookLog {
  std::vector<std::vector<uint8_t>> packets;
  bool take = false;  // claim the packet as sent, so that nothing leaves
};

int32_t RecordingHook(SocketRecord*, int32_t, const void* buffer, int32_t length, const sockaddr*, void* user) {
  auto* log = static_cast<HookLog*>(user);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  log->packets.emplace_back(bytes, bytes + length);
  return log->take ? length : 0;
}

class ProtoPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(1000000);
    ASSERT_EQ(SocketCreate(2), 0);
    SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&RecordingHook), &hook_);
  }
  void TearDown() override {
    SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
    SocketDestroy(0);
  }

  // The next finished request; 0 when none finished within the real-time limit.
  int32_t Next(ProtoPingState* module, PingResponseRecord* result, std::vector<uint8_t>* data = nullptr) {
    int32_t roundTrip = 0;
    uint8_t buffer[300];
    int32_t length = sizeof buffer;
    WaitUntil([&] {
      length = sizeof buffer;
      roundTrip = ProtoPingResponse(module, buffer, &length, result);
      return roundTrip != 0;
    });
    if (data != nullptr) data->assign(buffer, buffer + (roundTrip != 0 ? length : 0));
    return roundTrip;
  }

  ManualClock clock_;
  HookLog hook_;
};

TEST_F(ProtoPingTest, TheLoopbackAnswersWithTheDataInTheSameMillisecond) {
  ProtoPingState* module = ProtoPingCreate(0);
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(module->pingSocket);
  EXPECT_EQ(module->maxPending, 32);
  const int32_t sequence = ProtoPingRequestAddr(module, kLoopback, "hello", 5, 0, 0);
  ASSERT_EQ(sequence, 1);
  ASSERT_EQ(hook_.packets.size(), 1u);
  EXPECT_EQ(hook_.packets[0], kHelloRequest);
  PingResponseRecord result{};
  std::vector<uint8_t> data;
  EXPECT_EQ(Next(module, &result, &data), 1);
  EXPECT_EQ(result.roundTrip, 1);
  EXPECT_EQ(result.type, 0);
  EXPECT_EQ(result.numeric, 1);
  EXPECT_EQ(result.sequence, 1);
  EXPECT_EQ(result.address, kLoopback);
  EXPECT_STREQ(result.addressText, "$0100007f");
  EXPECT_EQ(data, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));

  // By address key and with a text as data (its terminator counted); the round trip is the
  // clock's difference when it moved before the answer was read.
  ASSERT_EQ(ProtoPingRequest(module, "$0100007f", "ab", -1, 0, 0), 2);
  EXPECT_EQ(hook_.packets[1].size(), 32u);
  EXPECT_EQ(Next(module, &result, &data), 1);
  EXPECT_EQ(result.numeric, 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{'a', 'b', 0, 0}));
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, nullptr), 0);
  ProtoPingDestroy(module);
}

TEST_F(ProtoPingTest, OnlyAWellFormedRequestIsAnswered) {
  ProtoPingState* module = ProtoPingCreate(0);
  ASSERT_NE(module, nullptr);
  // The first request leaves with a broken checksum through a socket of the test's own.
  const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(raw, 0);
  hook_.take = true;
  ASSERT_EQ(ProtoPingRequestAddr(module, kLoopback, nullptr, 0, 3000, 0), 1);
  EXPECT_EQ(hook_.packets.back(), kEmptyRequest);
  std::vector<uint8_t> broken = hook_.packets.back();
  broken[23] ^= 1;
  sockaddr_in to = online_test::Loopback(0);
  ASSERT_EQ(sendto(raw, broken.data() + 20, broken.size() - 20, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
  hook_.take = false;
  ASSERT_EQ(ProtoPingRequestAddr(module, kLoopback, nullptr, 0, 3000, 0), 2);
  PingResponseRecord result{};
  EXPECT_EQ(Next(module, &result), 1);
  EXPECT_EQ(result.sequence, 2);  // the broken one was never answered
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), 0);
  clock_.SetMilliseconds(1000000 + 3000);
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), 0);  // not yet past 3000
  clock_.SetMilliseconds(1000000 + 3001);
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), -1);
  EXPECT_EQ(result.sequence, 1);
  EXPECT_EQ(result.roundTrip, -1);
  close(raw);
  ProtoPingDestroy(module);
}

TEST_F(ProtoPingTest, AnswersToAnotherIdentifierAreIgnored) {
  ProtoPingState* module = ProtoPingCreate(0);
  ASSERT_NE(module, nullptr);
  const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(raw, 0);
  hook_.take = true;
  ASSERT_EQ(ProtoPingRequestAddr(module, kLoopback, nullptr, 0, 3000, 0), 1);
  const std::vector<uint8_t> first = hook_.packets.back();  // identifier 26451
  ASSERT_EQ(ProtoPingControl(module, FourCC("idnt"), 77), 0);
  sockaddr_in to = online_test::Loopback(0);
  ASSERT_EQ(sendto(raw, first.data() + 20, first.size() - 20, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
  hook_.take = false;
  ASSERT_EQ(ProtoPingRequestAddr(module, kLoopback, nullptr, 0, 3000, 0), 2);
  EXPECT_EQ(hook_.packets.back()[24], 0);
  EXPECT_EQ(hook_.packets.back()[25], 77);
  PingResponseRecord result{};
  EXPECT_EQ(Next(module, &result), 1);
  EXPECT_EQ(result.sequence, 2);
  clock_.SetMilliseconds(1000000 + 3001);
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), -1);
  EXPECT_EQ(result.sequence, 1);
  close(raw);
  ProtoPingDestroy(module);
}

TEST_F(ProtoPingTest, PendingLimitSequenceWrapAndRefusedAddresses) {
  hook_.take = true;
  ProtoPingState* module = ProtoPingCreate(2);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ProtoPingCreate(5), module);  // a second user
  EXPECT_EQ(module->users, 2);
  EXPECT_EQ(ProtoPingRequest(module, "$01", nullptr, 0, 0, 0), -1);  // too short: address 0
  EXPECT_EQ(ProtoPingRequestAddr(module, 0, nullptr, 0, 0, 0), -1);
  EXPECT_TRUE(hook_.packets.empty());
  module->sequence = 65534;
  EXPECT_EQ(ProtoPingRequestAddr(module, 0x0A000001, nullptr, 0, 0, 0), 65535);
  EXPECT_EQ(ProtoPingRequestAddr(module, 0x0A000002, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(ProtoPingRequestAddr(module, 0x0A000003, nullptr, 0, 0, 0), -1);  // two pending
  ASSERT_EQ(hook_.packets.size(), 2u);
  EXPECT_EQ(hook_.packets[1][26], 0);
  EXPECT_EQ(hook_.packets[1][27], 1);
  // Time-outs of 0 mean 5000 ms; the oldest comes back first.
  clock_.SetMilliseconds(1000000 + 5001);
  PingResponseRecord result{};
  int32_t length = 10;
  EXPECT_EQ(ProtoPingResponse(module, nullptr, &length, &result), -1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(result.sequence, 65535);
  EXPECT_STREQ(result.addressText, "$0100000a");
  EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), -1);
  EXPECT_EQ(result.sequence, 1);
  EXPECT_EQ(ProtoPingControl(module, FourCC("idnt"), 77), 0);
  EXPECT_EQ(ProtoPingControl(module, FourCC("spam"), 2), 0);
  EXPECT_EQ(ProtoPingControl(module, FourCC("time"), 4), -1);
  ProtoPingDestroy(module);
  EXPECT_EQ(module->users, 1);  // still alive for its other user
  ProtoPingDestroy(module);
}

// ---- a router in a second namespace

// The socket calls of the system, but raw sockets refused as without CAP_NET_RAW.
bool LoadWithoutRaw(SocketApiTable* table) {
  if (!SocketApiLoadPosix(table)) return false;
  table->socket = [](int family, int type, int protocol) -> int {
    if (type == SOCK_RAW) {
      errno = EPERM;
      return -1;
    }
    return ::socket(family, type, protocol);
  };
  return true;
}

class ProtoPingRouterTest : public ProtoPingTest {
 protected:
  void SetUp() override {
    router_ = fork();
    if (router_ == 0) {
      execlp("unshare", "unshare", "-n", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(router_, 0);
    // The router's namespace is ready once its process runs sleep.
    ASSERT_TRUE(WaitUntil([&] {
      std::ifstream comm("/proc/" + std::to_string(router_) + "/comm");
      std::string name;
      return std::getline(comm, name) && name == "sleep";
    }));
    const std::string in = "nsenter -t " + std::to_string(router_) + " -n ";
    const std::string setup =
        "ip link add agfxv0 type veth peer name agfxv1 2>/dev/null || exit 3; "
        "ip link set agfxv1 netns " + std::to_string(router_) + " && "
        "ip addr add 10.200.0.1/24 dev agfxv0 && ip link set agfxv0 up && "
        "ip route add 10.200.0.0/16 via 10.200.0.2 && " +
        in + "ip link set lo up && " + in + "ip addr add 10.200.0.2/24 dev agfxv1 && " +
        in + "ip link set agfxv1 up && " +
        in + "sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward; echo 0 > /proc/sys/net/ipv4/icmp_ratelimit' && " +
        in + "ip route add 10.200.1.0/24 via 10.200.0.1 && " +
        in + "ip route add unreachable 10.200.2.0/24 && " + in + "ip route add blackhole 10.200.3.0/24";
    const int status = std::system(setup.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      skipped_ = true;
      GTEST_SKIP() << "this kernel refuses veth pairs in a user namespace";
    }
    ASSERT_EQ(status, 0) << setup;
    // The router answers its own address only once the link is up on both ends.
    ProtoPingTest::SetUp();
  }
  void TearDown() override {
    if (!skipped_ && router_ > 0) ProtoPingTest::TearDown();
    SocketApiSetLoader(nullptr);
    if (router_ > 0) {
      // The pair goes with the router's namespace only some time after it ends: deleting it
      // here lets the next test of this process make it again.
      if (std::system("ip link del agfxv0 2>/dev/null") != 0) {
      }
      kill(router_, SIGTERM);
      waitpid(router_, nullptr, 0);
    }
  }

  // Pings the router, a host behind it with one hop to live, an unreachable and a
  // black-holed network; the answers' types by sequence, -1 for a time-out.
  void ExpectTheRoutersAnswers(ProtoPingState* module) {
    // The unreachable network goes first: the router's kernel limits its unreachable
    // errors by a token that its time-exceeded error would have just spent.
    struct Case {
      uint32_t address;
      int32_t ttl;
      int expectedType;  // -1: no answer
    } const cases[] = {
        {0x0AC80205, 0, 3},    // 10.200.2.5: unreachable
        {0x0AC80002, 0, 0},    // 10.200.0.2, the router
        {0x0AC80105, 1, 11},   // 10.200.1.5: the hop runs out at the router
        {0x0AC80305, 0, -1},   // 10.200.3.5: black hole
    };
    // The link may still be coming up: the router's own address is asked until it answers.
    PingResponseRecord result{};
    ASSERT_TRUE(WaitUntil([&] {
      if (ProtoPingRequestAddr(module, cases[1].address, "up", 2, 200, 0) < 0) return false;
      int32_t roundTrip = 0;
      WaitUntil([&] { return (roundTrip = ProtoPingResponse(module, nullptr, nullptr, &result)) != 0; }, 1.0);
      if (roundTrip == 0) clock_.SetMilliseconds(clock_ms_ += 201);
      while (ProtoPingResponse(module, nullptr, nullptr, nullptr) != 0) {
      }
      return roundTrip > 0 && result.type == 0;
    }, 20.0));
    int32_t sequences[4];
    for (int i = 0; i < 4; ++i) {
      sequences[i] = ProtoPingRequestAddr(module, cases[i].address, "data", 4, 2000, cases[i].ttl);
      ASSERT_GT(sequences[i], 0) << i;
    }
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> data;
      ASSERT_GT(Next(module, &result, &data), 0) << "answer " << i;
      // An error ends its request with no data; the echo reply brings the data back.
      const std::vector<uint8_t> expected = result.type == 0 ? std::vector<uint8_t>{'d', 'a', 't', 'a'} : std::vector<uint8_t>();
      EXPECT_EQ(data, expected);
      for (int c = 0; c < 4; ++c) {
        if (result.sequence != sequences[c]) continue;
        EXPECT_EQ(result.type, cases[c].expectedType) << c;
        EXPECT_EQ(result.address, cases[c].address) << "the result keeps the pinged address";
        ++answered;
      }
    }
    EXPECT_EQ(answered, 3);
    clock_.SetMilliseconds(clock_ms_ += 2001);
    EXPECT_EQ(ProtoPingResponse(module, nullptr, nullptr, &result), -1);
    EXPECT_EQ(result.sequence, sequences[3]);
  }

  pid_t router_ = -1;
  bool skipped_ = false;
  uint64_t clock_ms_ = 1000000;
};

TEST_F(ProtoPingRouterTest, RawSocketReadsEchoRepliesAndTheRoutersErrors) {
  ProtoPingState* module = ProtoPingCreate(0);
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(module->pingSocket);
  ExpectTheRoutersAnswers(module);
  ProtoPingDestroy(module);
}

TEST_F(ProtoPingRouterTest, WithoutRawSocketsThePingSocketReadsTheErrorQueue) {
  SocketDestroy(0);
  SocketApiSetLoader(&LoadWithoutRaw);
  ASSERT_EQ(SocketCreate(2), 0);
  SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&RecordingHook), &hook_);
  // A fresh namespace keeps the system's ping socket closed to every group (low above
  // high). Once opened it cannot be closed again from inside: the closed range names a
  // group this user namespace does not map, so a run repeated in one process finds it open.
  int low = 0;
  int high = 0;
  std::ifstream("/proc/sys/net/ipv4/ping_group_range") >> low >> high;
  if (low > high) {
    EXPECT_EQ(ProtoPingCreate(0), nullptr);  // neither socket can be had
  }
  {
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 0\n";
  }
  ProtoPingState* module = ProtoPingCreate(0);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->pingSocket);
  ExpectTheRoutersAnswers(module);
  // The system's socket sends the ICMP part alone.
  EXPECT_EQ(hook_.packets.back().size(), 12u);
  ProtoPingDestroy(module);
}

}  // namespace
}  // namespace proto_ping_test
