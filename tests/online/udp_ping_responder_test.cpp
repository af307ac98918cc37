// The ping port: answers from the Python datagram peer's point of view, and the pinging side
// against that peer playing the echoing far end, on the injected clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/sockets/socket_layer.h"
#include "online/services/udp_ping_responder.h"
#include "support/online_test_support.h"

using namespace online_test;

namespace udp_ping_responder_test {
namespace {

// Tests a UDP ping responder from both sides over the loopback, with a plain datagram peer at the
// other end. Every test shares a fixture that sets a manual clock and the socket layer up and
// down. The answering test lets a background thread run the updates, since nothing there depends
// on elapsed time. The pinging test calls Update itself and moves the clock between calls, so
// round trips, pacing and time-outs come out as exact numbers.
constexpr uint32_t kLoopback = 0x7F000001;

class UdpPingResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(500000);
    ASSERT_EQ(SocketCreate(2), 0);
  }
  // The order matters: the updater thread uses responder_, so it is joined before the delete, and
  // the responder goes before the socket layer. This also cleans up after an ASSERT that leaves a
  // test early with the thread still running.
  void TearDown() override {
    StopUpdating();
    delete responder_;
    responder_ = nullptr;
    SocketDestroy(0);
  }

  // Started as the server starts it, on an ephemeral port of the loopback; the socket exists
  // after the two first updates.
  void StartAnswering() {
    responder_ = new UdpPingResponder;
    ASSERT_EQ(responder_->Start(kLoopback, 0, 2000, 3000, 2, 50, nullptr, nullptr), kUdpPingOk);
    responder_->SetAnswerOnly(true);
    ASSERT_EQ(responder_->Update(), kUdpPingOk);
    ASSERT_EQ(responder_->Update(), kUdpPingOk);
    // Start was given port 0, so the real port is known only once the socket is bound.
    port_ = responder_->BoundPort();
    ASSERT_NE(port_, 0);
  }
  // Answer-only work needs no time to pass: a thread runs the updates while the test waits.
  void KeepUpdating() {
    // Set before the thread starts; otherwise its loop could see false and end at once.
    updating_ = true;
    updater_ = std::thread([this] {
      while (updating_) {
        responder_->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopUpdating() {
    updating_ = false;
    // Tests that never called KeepUpdating have no thread to join, hence the check.
    if (updater_.joinable()) updater_.join();
  }

  ManualClock clock_;
  UdpPingResponder* responder_ = nullptr;
  uint16_t port_ = 0;
  // Atomic because the test thread clears it while the updater thread reads it.
  std::atomic<bool> updating_{false};
  std::thread updater_;
};

std::vector<uint8_t> Ping(uint8_t flags, uint32_t word) {
  std::vector<uint8_t> datagram(kUdpPingDatagramSize);
  UdpPingEncode(datagram.data(), flags, word);
  return datagram;
}

TEST_F(UdpPingResponderTest, AnswersOnlyWholeRequestsWithTheirWordUnchanged) {
  struct Case {
    const char* name;
    std::string hex;
    std::string answer;  // empty: no answer
  };
  // Bytes 0 to 2 must be 82 66 09, byte 3 holds the flags and the last four are the word. Flags 03
  // are still answered, with 02: the request bit decides, and the answer carries the reply bit
  // alone.
  const std::vector<Case> cases = {
      {"request", "8266090111223344", "8266090211223344"},
      {"request that also claims a reply", "8266090377665544", "8266090277665544"},
      {"seven bytes", "82660901112233", ""},
      {"nine bytes", "826609011122334455", ""},
      {"reply bit only", "8266090211223344", ""},
      {"no flags", "8266090011223344", ""},
      {"wrong first byte", "8366090111223344", ""},
      {"wrong third byte", "8266080111223344", ""},
  };
  StartAnswering();
  KeepUpdating();
  UdpPeer peer;
  // Raised for each case, from A0000001 to A0000008, so no sentinel equals a word in the table or
  // the sentinel of another case.
  uint32_t sentinel = 0xA0000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid request after each case: its answer comes first when the case gets none, since
    // the responder handles one sender's datagrams in order.
    ++sentinel;
    peer.Send(port_, FromHex(c.hex));
    peer.Send(port_, Ping(kUdpPingRequest, sentinel));
    const std::string sentinelAnswer = Hex(Ping(kUdpPingReply, sentinel).data(), kUdpPingDatagramSize);
    UdpPeer::Datagram first = peer.Receive();
    ASSERT_EQ(first.fromPort, port_);
    // An answered case yields two datagrams, so its own is checked and the sentinel's is then read
    // in its place.
    if (!c.answer.empty()) {
      EXPECT_EQ(Hex(first.payload.data(), first.payload.size()), c.answer);
      first = peer.Receive();
      ASSERT_EQ(first.fromPort, port_);
    }
    EXPECT_EQ(Hex(first.payload.data(), first.payload.size()), sentinelAnswer);
  }
}

TEST_F(UdpPingResponderTest, APortHeldByAnotherSocketFailsTheUpdate) {
  UdpPeer holder;
  UdpPingResponder responder;
  // Start succeeds although the port is taken, because the socket is not opened until the second
  // update.
  ASSERT_EQ(responder.Start(kLoopback, holder.port(), 2000, 3000, 2, 50, nullptr, nullptr), kUdpPingOk);
  EXPECT_EQ(responder.Update(), kUdpPingOk);  // the first one only records the time
  EXPECT_EQ(responder.Update(), kUdpPingSocketFailed);
}

TEST_F(UdpPingResponderTest, CallsAndArgumentsAnswerTheirCodes) {
  UdpPingResponder responder;
  int32_t roundTrip = 0;
  int32_t age = 0;
  EXPECT_EQ(responder.Query(kLoopback, 9, 1, &roundTrip, &age), kUdpPingFailed);
  EXPECT_EQ(responder.Remove(kLoopback, 9), kUdpPingFailed);
  EXPECT_EQ(responder.StopPinging(kLoopback, 9), kUdpPingFailed);
  // A time-out of 3001 ms exceeds the 3000 ms interval between pings and is refused. The responder
  // stays unstarted, so the next Start can succeed.
  EXPECT_EQ(responder.Start(0, 0, 3001, 3000, 2, 50, nullptr, nullptr), kUdpPingFailed);
  ASSERT_EQ(responder.Start(0, 0, 2000, 3000, 2, 50, nullptr, nullptr), kUdpPingOk);
  EXPECT_EQ(responder.Start(0, 0, 2000, 3000, 2, 50, nullptr, nullptr), kUdpPingAlreadyStarted);

  EXPECT_EQ(responder.Query(0, 9, 1, &roundTrip, &age), kUdpPingBadArgument);
  EXPECT_EQ(responder.Query(kLoopback, 0, 1, &roundTrip, &age), kUdpPingBadArgument);
  EXPECT_EQ(responder.Query(kLoopback, 9, 11, &roundTrip, &age), kUdpPingBadArgument);
  EXPECT_EQ(responder.Remove(0, 9), kUdpPingBadArgument);
  EXPECT_EQ(responder.StopPinging(kLoopback, 0), kUdpPingBadArgument);

  EXPECT_EQ(responder.Query(kLoopback, 9, 0, &roundTrip, &age), kUdpPingUnknown);
  // Two queries for 8 pings ask for 16 together, but the waiting count stops at
  // kUdpPingMaxWaiting.
  EXPECT_EQ(responder.Query(kLoopback, 9, 8, &roundTrip, &age), kUdpPingPending);
  EXPECT_EQ(responder.Query(kLoopback, 9, 8, &roundTrip, &age), kUdpPingPending);
  EXPECT_EQ(responder.Entry(0)->waiting, kUdpPingMaxWaiting);
  // Stopping clears the waiting pings but keeps the entry, which Entry(0) still shows.
  EXPECT_EQ(responder.StopPinging(kLoopback, 9), kUdpPingOk);
  EXPECT_EQ(responder.Entry(0)->waiting, 0);

  // Two entries: a third endpoint takes the one queried longest ago.
  clock_.SetMilliseconds(500100);
  EXPECT_EQ(responder.Query(kLoopback, 10, 1, &roundTrip, &age), kUdpPingPending);
  clock_.SetMilliseconds(500200);
  EXPECT_EQ(responder.Query(kLoopback, 11, 1, &roundTrip, &age), kUdpPingPending);
  // Port 9 was last queried at 500000 and port 10 at 500100, so port 11 replaced port 9. Asking
  // for 0 pings adds no entry, or this call would push out port 10 before the Remove below.
  EXPECT_EQ(responder.Query(kLoopback, 9, 0, &roundTrip, &age), kUdpPingUnknown);
  EXPECT_EQ(responder.Remove(kLoopback, 10), kUdpPingOk);
  EXPECT_EQ(responder.Remove(kLoopback, 10), kUdpPingUnknown);
}

struct Result {
  int32_t kind;
  int32_t port;
  int32_t roundTrip;
  int32_t average;
};

// The context is the test's result vector. Kind 1 reports a reply and kind 0 a time-out.
void Record(int32_t kind, uint32_t, int32_t port, int32_t roundTrip, int32_t average, void* context) {
  static_cast<std::vector<Result>*>(context)->push_back({kind, port, roundTrip, average});
}

TEST_F(UdpPingResponderTest, PingsAnEchoingPeerAndReportsRoundTripsAndTimeOuts) {
  UdpPeer far;
  std::vector<Result> results;
  responder_ = new UdpPingResponder;
  ASSERT_EQ(responder_->Start(kLoopback, 0, 2000, 3000, 2, 50, &Record, &results), kUdpPingOk);
  ASSERT_EQ(responder_->Query(kLoopback, far.port(), 2, nullptr, nullptr), kUdpPingPending);
  ASSERT_EQ(responder_->Update(), kUdpPingOk);  // records the time
  ASSERT_EQ(responder_->Update(), kUdpPingOk);  // no pacing period has passed: nothing leaves
  clock_.SetMilliseconds(500050);
  ASSERT_EQ(responder_->Update(), kUdpPingOk);
  const uint16_t own = responder_->BoundPort();

  UdpPeer::Datagram request = far.Receive();
  ASSERT_EQ(request.fromPort, own);
  ASSERT_EQ(request.payload.size(), 8u);
  EXPECT_EQ(request.payload[3], kUdpPingRequest);
  uint32_t word = 0;
  // Copied in host byte order, which must match how UdpPingEncode stores the word, or the matching
  // reply below would not match.
  std::memcpy(&word, request.payload.data() + 4, 4);

  // A reply with another word is ignored; the right one is timed from the send.
  clock_.SetMilliseconds(500070);
  far.Send(own, Ping(kUdpPingReply, word + 1));
  far.Send(own, Ping(kUdpPingReply, word));
  // Delivery takes real time, so updates repeat until the reply arrives. The manual clock stays at
  // 500070 meanwhile, which keeps the round trip at 500070 - 500050 = 20 however long this takes.
  ASSERT_TRUE(WaitUntil([&] {
    responder_->Update();
    return !results.empty();
  }));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, 1);
  EXPECT_EQ(results[0].port, far.port());
  EXPECT_EQ(results[0].roundTrip, 20);
  EXPECT_EQ(results[0].average, 20);
  int32_t roundTrip = 0;
  int32_t age = 0;
  clock_.SetMilliseconds(500100);
  EXPECT_EQ(responder_->Query(kLoopback, far.port(), 0, &roundTrip, &age), kUdpPingOk);
  EXPECT_EQ(roundTrip, 20);
  // Age counts from the reply's arrival: 500100 - 500070 = 30.
  EXPECT_EQ(age, 30);

  // The second ping waits for the minimum interval, then goes unanswered.
  EXPECT_EQ(responder_->Update(), kUdpPingOk);
  EXPECT_EQ(responder_->Entry(0)->sent, 1);
  // Exactly 3000 ms after the first send at 500050, enough for the second ping to leave.
  clock_.SetMilliseconds(503050);
  EXPECT_EQ(responder_->Update(), kUdpPingOk);
  EXPECT_EQ(responder_->Entry(0)->sent, 2);
  ASSERT_EQ(far.Receive().fromPort, own);
  // 2001 ms after the second send, just past the 2000 ms time-out.
  clock_.SetMilliseconds(505051);
  EXPECT_EQ(responder_->Update(), kUdpPingOk);
  EXPECT_EQ(responder_->Update(), kUdpPingOk);
  // Two updates ran past the time-out, yet it is reported once. The report repeats the earlier
  // round trip of 20, and the average is left unchanged.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].kind, 0);
  EXPECT_EQ(results[1].roundTrip, 20);
  int32_t average = 0;
  EXPECT_EQ(responder_->QueryAverage(kLoopback, far.port(), 0, &average, &age), kUdpPingTimedOut);
  EXPECT_EQ(average, 20);
}

}  // namespace
}  // namespace udp_ping_responder_test
