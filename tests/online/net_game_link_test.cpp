// The game packet link over a scripted module: what reaches the module for each record, the
// trailer's arithmetic, keep-alives, the receive queue, the owner callback and its deferral.
// The module's clock is the test's, so no test waits for time to pass.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/links/net_game_link.h"

namespace net_game_link_test {
namespace {

// A module whose every operation the test scripts and watches.
struct FakeModule : CommModule {
  // One accepted send as the link handed it over, with the flags kept beside the bytes so that a
  // test can check both.
  struct Out {
    std::vector<uint8_t> bytes;
    uint32_t flags;
  };
  // One datagram waiting for the link, with the tick of its arrival, which recv hands back beside
  // the bytes.
  struct In {
    std::vector<uint8_t> bytes;
    uint32_t tick;
  };
  // The clock moves only when a test adds to it. Starting at a million leaves room for echoes a
  // few seconds in the past without the subtraction wrapping below zero.
  uint32_t now = 1'000'000;
  int32_t statusValue = kCommStatusOnline;
  int32_t queueAnswer = 1;  // the answer to a send of length 0
  // Zero or less makes the module refuse: send returns the value as it stands, records nothing and
  // leaves the totals alone.
  int32_t sendAnswer = 1;
  std::vector<Out> sent;
  std::deque<In> incoming;
  CommEventFn event = nullptr;
  int unconnects = 0;
  // Points at a flag owned by the test, or null when the test does not care whether destroy was
  // called.
  bool* destroyed = nullptr;
  // Run inside the next send, as a module runs a pass that was skipped.
  std::function<void()> duringSend;

  // The operations are plain function pointers, so the lambdas capture nothing and reach the
  // test's state by casting the module back to FakeModule. Those set to null have no script here
  // and must not be called by a path under test.
  FakeModule() {
    construct = nullptr;
    // Nothing is freed, since the module is a fixture member or a local of the test; the flag
    // alone shows that the call came.
    destroy = [](CommModule* m) {
      auto* f = static_cast<FakeModule*>(m);
      if (f->destroyed != nullptr) *f->destroyed = true;
    };
    resolve = nullptr;
    unresolve = nullptr;
    listen = nullptr;
    unlisten = nullptr;
    connect = nullptr;
    unconnect = [](CommModule* m) {
      ++static_cast<FakeModule*>(m)->unconnects;
      return 0;
    };
    callback = [](CommModule* m, CommEventFn fn) { static_cast<FakeModule*>(m)->event = fn; };
    status = [](CommModule* m) { return static_cast<FakeModule*>(m)->statusValue; };
    tick = [](CommModule* m) { return static_cast<FakeModule*>(m)->now; };
    // The order matters: a length of 0 is a question about the queue and returns before the hook
    // or the record, then the hook runs, and only then is a refusal decided. A hook may therefore
    // still change sendAnswer for the send it runs in.
    send = [](CommModule* m, const void* payload, int32_t length, uint32_t flags) {
      auto* f = static_cast<FakeModule*>(m);
      if (length == 0) return f->queueAnswer;
      if (f->duringSend) {
        // The hook is moved out and cleared before it runs, so a send made from inside it cannot
        // start it a second time. The explicit null is needed because a moved-from std::function
        // has no specified content.
        auto run = std::move(f->duringSend);
        f->duringSend = nullptr;
        run();
      }
      if (f->sendAnswer <= 0) return f->sendAnswer;
      const auto* p = static_cast<const uint8_t*>(payload);
      f->sent.push_back({std::vector<uint8_t>(p, p + length), flags});
      // The totals grow for accepted sends alone. The statistics test depends on this when it
      // expects 11 packets after ten records and one keep-alive.
      f->bytesSent += static_cast<uint32_t>(length);
      f->packetsSent += 1;
      return f->sendAnswer;
    };
    peek = nullptr;
    // Takes the oldest datagram off the queue and returns its full length, even when the copy was
    // cut to the caller's size. An empty datagram copies nothing and returns 0, while an empty
    // queue answers kCommNothingQueued.
    recv = [](CommModule* m, void* buffer, int32_t size, uint32_t* at) {
      auto* f = static_cast<FakeModule*>(m);
      if (f->incoming.empty()) return kCommNothingQueued;
      const In in = f->incoming.front();
      f->incoming.pop_front();
      if (!in.bytes.empty()) {
        std::memcpy(buffer, in.bytes.data(), std::min<size_t>(in.bytes.size(), static_cast<size_t>(size)));
      }
      if (at != nullptr) *at = in.tick;
      return static_cast<int32_t>(in.bytes.size());
    };
  }
  // Plays the module's pass on the calling thread, so whatever the link does in response is
  // finished when this returns. After the link has removed its callback it does nothing.
  void Event() {
    if (event != nullptr) event(this, kCommEventPacket);
  }
  // Stamps the datagram with the present clock, so a test must advance the clock before giving it.
  // The link is not told; that takes Event or a receive.
  void Give(std::vector<uint8_t> bytes) { incoming.push_back({std::move(bytes), now}); }
};

// Twelve bytes with the high byte first: echo at 0, send time at 4, latency at 8, then two zero
// bytes. A send time of 5000 becomes 00 00 13 88.
std::vector<uint8_t> Trailer(uint32_t echo, uint32_t sendTime, uint16_t latency) {
  return {static_cast<uint8_t>(echo >> 24),     static_cast<uint8_t>(echo >> 16),
          static_cast<uint8_t>(echo >> 8),      static_cast<uint8_t>(echo),
          static_cast<uint8_t>(sendTime >> 24), static_cast<uint8_t>(sendTime >> 16),
          static_cast<uint8_t>(sendTime >> 8),  static_cast<uint8_t>(sendTime),
          static_cast<uint8_t>(latency >> 8),   static_cast<uint8_t>(latency),
          0,                                    0};
}

// A link datagram: payload, optional trailer, kind.
std::vector<uint8_t> LinkDatagram(const std::string& payload, uint8_t kind,
                                  const std::vector<uint8_t>& trailer = {}) {
  std::vector<uint8_t> d(payload.begin(), payload.end());
  d.insert(d.end(), trailer.begin(), trailer.end());
  // The kind is the last byte, after the trailer, and its trailer bit is what announces the twelve
  // bytes before it: kind 5 with a trailer ends in 0x45. Without a trailer the kind goes in
  // unchanged, so a caller can also set the bit falsely.
  d.push_back(trailer.empty() ? kind : static_cast<uint8_t>(kind | kNetGameKindTrailer));
  return d;
}

uint32_t Big32(const std::vector<uint8_t>& d, size_t at) {
  // The bytes are widened to unsigned before the shift, because a high byte of 0x80 or more would
  // otherwise be shifted into the sign of an int. The caller must know that four bytes are there.
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// Records laid out as a sender lays them: each at the distance the link will write.
class Records {
 public:
  // Appends one record: size at 0, length at 4, kind at 6, a zero at 7 and the payload from 8. It
  // may move the storage, so a pointer taken from data() before it no longer holds.
  Records& Add(uint8_t kind, const std::string& payload) {
    const size_t at = bytes_.size();
    // The 0xEE filling keeps any padding behind the payload nonzero, so padding that slipped into
    // a datagram would show in the compared bytes.
    bytes_.resize(at + NetGameSendRecordSize(static_cast<uint32_t>(payload.size())), 0xEE);
    // The size starts as 0 because the link fills it in while sending; SizeOf reads the result
    // afterwards.
    const uint32_t size = 0;
    const uint16_t length = static_cast<uint16_t>(payload.size());
    std::memcpy(&bytes_[at], &size, 4);
    std::memcpy(&bytes_[at + 4], &length, 2);
    bytes_[at + 6] = kind;
    bytes_[at + 7] = 0;
    if (!payload.empty()) std::memcpy(&bytes_[at + 8], payload.data(), payload.size());
    starts_.push_back(at);
    return *this;
  }
  NetGamePacket* data() { return reinterpret_cast<NetGamePacket*>(bytes_.data()); }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
  uint32_t SizeOf(size_t record) const {
    uint32_t size;
    std::memcpy(&size, &bytes_[starts_[record]], 4);
    return size;
  }
  uint8_t KindOf(size_t record) const { return bytes_[starts_[record] + 6]; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> starts_;
};

struct Received {
  uint32_t size;
  uint16_t length;
  uint8_t kind;
  std::string payload;
};

// Walks a receive buffer by the size stored in each record, which covers header, payload and
// padding, while length covers the payload alone. A result of 0 bytes gives an empty list.
std::vector<Received> Parse(const uint8_t* data, int32_t bytes) {
  std::vector<Received> out;
  int32_t at = 0;
  while (at + kNetGamePacketHead <= bytes) {
    Received r;
    std::memcpy(&r.size, data + at, 4);
    std::memcpy(&r.length, data + at + 4, 2);
    r.kind = data[at + 6];
    r.payload.assign(reinterpret_cast<const char*>(data + at + 8), r.length);
    out.push_back(r);
    // A size of 0 would leave the position where it is and repeat the same record forever.
    if (r.size == 0) break;
    at += static_cast<int32_t>(r.size);
  }
  return out;
}

// Gives each test a fresh module and a link that does not own it. TearDown destroys the link while
// module_ still exists, which the link needs in order to take its callback out again.
class NetGameLinkTest : public ::testing::Test {
 protected:
  // The queue size of 0 asks for the default, which the test of the nearly full buffer counts as
  // 4096 bytes.
  void SetUp() override { link_ = NetGameLinkCreate(&module_, false, 0); }
  void TearDown() override { NetGameLinkDestroy(link_); }

  // The buffer is larger than the link's whole queue, so one call empties it. The receive also
  // pulls in what waits in the module, so a test may give a datagram and call this without an
  // Event.
  std::vector<Received> RecvAll() {
    uint8_t buffer[8192];
    const int32_t got = NetGameLinkRecv(link_, buffer, sizeof buffer, sizeof buffer);
    return Parse(buffer, got);
  }
  // A length of 1 sends just the first record, and sends it whole. The answer is that record's
  // size when it went out, not the datagram's length.
  int32_t SendOne(uint8_t kind, const std::string& payload) {
    Records r;
    r.Add(kind, payload);
    return NetGameLinkSend(link_, r.data(), 1);
  }

  FakeModule module_;
  NetGameLink* link_ = nullptr;
};

TEST_F(NetGameLinkTest, CreateInstallsItselfAndStartsThePingHistory) {
  EXPECT_EQ(link_, module_.userData);
  EXPECT_NE(nullptr, module_.event);
  const NetGameLinkStats s = NetGameLinkStatus(link_);
  EXPECT_EQ(module_.now, s.createTick);
  // The slots start with one made-up sample of 200, so a reader of the history finds plausible
  // figures before any round trip was measured.
  for (const NetGamePingSlot& slot : s.pingHistory) {
    EXPECT_EQ(200, slot.minimum);
    EXPECT_EQ(200, slot.maximum);
    EXPECT_EQ(200, slot.mean);
    EXPECT_EQ(1, slot.count);
  }
  EXPECT_EQ(1, s.alive);
  EXPECT_EQ(0, s.connecting);
}

TEST_F(NetGameLinkTest, DatagramIsPayloadTrailerKindWithFlagsByKind) {
  struct Case {
    uint8_t kind;
    uint32_t flags;
  } cases[] = {{5, kCommSendUnreliable},
               {6, kCommSendUnreliable | kCommSendBroadcast},
               {1, 0},
               {7, 0},
               {0x45, kCommSendUnreliable}};
  for (const Case& c : cases) {
    module_.sent.clear();
    module_.now += 1000;  // a trailer is due on each
    Records r;
    r.Add(c.kind, "abc");
    // The answer counts the bytes of records used up, not the 16 bytes that reached the module.
    ASSERT_EQ(static_cast<int32_t>(NetGameSendRecordSize(3)), NetGameLinkSend(link_, r.data(), 1));
    ASSERT_EQ(1u, module_.sent.size()) << int{c.kind};
    const auto& d = module_.sent[0].bytes;
    ASSERT_EQ(3u + 12 + 1, d.size());
    EXPECT_EQ("abc", std::string(d.begin(), d.begin() + 3));
    EXPECT_EQ(module_.now, Big32(d, 3 + 4)) << "send time";
    // The mask takes the trailer bit off before it is put back, so kinds 5 and 0x45 both end the
    // datagram as 0x45.
    EXPECT_EQ((c.kind & 0xBF) | 0x40, d.back());
    EXPECT_EQ(c.flags, module_.sent[0].flags) << int{c.kind};
    // The caller's record keeps its kind, and gets its size.
    EXPECT_EQ(c.kind, r.KindOf(0));
    EXPECT_EQ(NetGameSendRecordSize(3), r.SizeOf(0));
  }
}

TEST_F(NetGameLinkTest, TrailerAtMostEvery250MsUnlessAsked) {
  struct Step {
    uint32_t advance;
    uint8_t kind;
    bool trailer;
  } steps[] = {{0, 5, true}, {100, 5, false}, {150, 5, false}, {1, 5, true},
               {10, 5 | 0x40, true}, {10, 5, false}};
  // The steps fall at 0, 100, 250, 251, 261 and 271 ms. Exactly 250 ms after a trailer is still
  // too early and 251 is enough; at 261 the kind's own bit forces one. The two payload bytes make
  // 3 bytes without a trailer and 15 with it.
  for (const Step& s : steps) {
    module_.now += s.advance;
    module_.sent.clear();
    ASSERT_GT(SendOne(s.kind, "xy"), 0);
    ASSERT_EQ(1u, module_.sent.size());
    EXPECT_EQ(s.trailer ? 15u : 3u, module_.sent[0].bytes.size()) << "after " << s.advance;
  }
}

TEST_F(NetGameLinkTest, PayloadOf512GoesOut513StopsTheCall) {
  const std::string full(512, 'p');
  const std::string over(513, 'q');
  // 512 with a trailer, then 512 without: 525 and 513 bytes on the module.
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(512)), SendOne(5, full));
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(512)), SendOne(5, full));
  ASSERT_EQ(2u, module_.sent.size());
  EXPECT_EQ(525u, module_.sent[0].bytes.size());
  EXPECT_EQ(513u, module_.sent[1].bytes.size());

  module_.sent.clear();
  // With nothing sent before it, the oversized record gives -1. Further along in a call the same
  // record just ends it, and the answer covers the records already sent.
  EXPECT_EQ(-1, SendOne(5, over));
  Records r;
  r.Add(5, "one").Add(5, over).Add(5, "three");
  // The third record would fit but is not tried, so the answer is the size of the first alone.
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(3)), NetGameLinkSend(link_, r.data(), r.size()));
  ASSERT_EQ(1u, module_.sent.size());
  EXPECT_EQ('o', module_.sent[0].bytes[0]);
}

TEST_F(NetGameLinkTest, SendWalksRecordsAndStopsAtARefusal) {
  Records r;
  r.Add(5, "a").Add(9, "bb").Add(5, std::string(40, 'c'));
  EXPECT_EQ(r.size(), NetGameLinkSend(link_, r.data(), r.size()));
  ASSERT_EQ(3u, module_.sent.size());
  EXPECT_EQ(NetGameSendRecordSize(1), r.SizeOf(0));
  EXPECT_EQ(NetGameSendRecordSize(40), r.SizeOf(2));
  EXPECT_EQ(0u, module_.sent[1].flags);

  // Kind 2 unconnects and counts as sent; a refusal ends the call there.
  module_.sent.clear();
  Records more;
  more.Add(2, "").Add(5, "x").Add(5, "y");
  // The refusal does not touch the disconnect record, which goes to unconnect and not to send. The
  // first data record is then refused and the call ends with one record counted.
  module_.sendAnswer = 0;
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(0)),
            NetGameLinkSend(link_, more.data(), more.size()));
  EXPECT_EQ(1, module_.unconnects);
  EXPECT_TRUE(module_.sent.empty());

  // A length that ends inside a record's payload does not send it.
  module_.sendAnswer = 1;
  Records cut;
  cut.Add(5, "whole").Add(5, "cut short");
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(5)),
            NetGameLinkSend(link_, cut.data(), static_cast<int32_t>(NetGameSendRecordSize(5)) + 10));
  EXPECT_EQ(1u, module_.sent.size());
}

TEST_F(NetGameLinkTest, SendingDisabledDropsRecordsAsSent) {
  EXPECT_EQ(1, NetGameLinkControl(link_, FourCC("send"), 0));
  // The dropped record is reported at its full size, so a caller that resends what was not taken
  // does not try it again.
  EXPECT_EQ(static_cast<int32_t>(NetGameSendRecordSize(2)), SendOne(5, "zz"));
  EXPECT_TRUE(module_.sent.empty());
  EXPECT_EQ(1, NetGameLinkControl(link_, FourCC("send"), 1));
  SendOne(5, "zz");
  EXPECT_EQ(1u, module_.sent.size());
}

TEST_F(NetGameLinkTest, Controls) {
  struct Case {
    const char* selector;
    int32_t queueAnswer;
    int32_t expected;
  } cases[] = {
      {"slen", 1, 1}, {"slen", 4, 4}, {"sque", 1, 1},  {"sque", 4, 0},
      {"sque", -2, 1},  // cannot ask
      {"sque", 0, 0},   // full
      {"what", 1, -1},
  };
  // The module's answer is one more than the packets waiting. "slen" passes it on, "sque" says 1
  // for an empty queue and 0 for a filled one, and an unknown selector gives -1.
  for (const Case& c : cases) {
    module_.queueAnswer = c.queueAnswer;
    char code[5];
    std::memcpy(code, c.selector, 5);
    EXPECT_EQ(c.expected, NetGameLinkControl(link_, FourCC(code), 0)) << c.selector << " " << c.queueAnswer;
  }
}

// Round trips from hand-made trailers, against values worked out by hand from the smoothing
// formula (integer division toward zero).
TEST_F(NetGameLinkTest, TrailerArithmetic) {
  struct Step {
    uint32_t advance;   // before the trailer arrives
    int32_t roundTrip;  // arrival minus echo
    uint32_t latency;   // average + deviation afterwards
    NetGamePingSlot slot;
    uint32_t slotIndex;
  } steps[] = {
      // The first sample sets the average, in the next slot (the first opened at creation).
      {1000, 100, 100, {100, 100, 100, 1}, 1},
      // Interval 100: deviation (0*924 + 100*100)/1024 = 9, average (100*924 + 200*100)/1024 = 109.
      {100, 200, 118, {100, 200, 150, 2}, 1},
      // Interval 5 counts as 10: deviation (9*1014 + 191*10)/1024 = 10, average 110.
      {5, 300, 120, {100, 300, 200, 3}, 1},
      // Out of range: nothing changes.
      {5, 2501, 120, {100, 300, 200, 3}, 1},
      {5, -1, 120, {100, 300, 200, 3}, 1},
      // Quiet for 1024 ms: the average restarts, in a new slot.
      {1024, 50, 50, {50, 50, 50, 1}, 2},
      // 251 ms on, the next slot: deviation 10*251/1024 = 2, average (50*773 + 60*251)/1024 = 52.
      {251, 60, 54, {60, 60, 60, 1}, 3},
  };
  // Our first trailer goes out at creation time.
  SendOne(5, "first");
  // The steps build on one another, since average, deviation and slot carry over; a step put in
  // between changes the expected values of those after it.
  for (const Step& s : steps) {
    module_.now += s.advance;
    // Works back from the wanted round trip. In the first step the clock is 1,001,000, so 100 ms
    // gives an echo of 1,000,900, which lies after our first trailer. A round trip of -1 puts the
    // echo one tick ahead of the clock.
    const uint32_t echo = module_.now - static_cast<uint32_t>(s.roundTrip);
    module_.Give(LinkDatagram("", 0, Trailer(echo, 777, 33)));
    module_.Event();
    const NetGameLinkStats st = NetGameLinkStatus(link_);
    EXPECT_EQ(s.latency, st.latency) << "after " << s.roundTrip;
    // The peer's own latency is taken from the trailer even in the steps whose round trip is out
    // of range.
    EXPECT_EQ(33u, st.peerLatency);
    ASSERT_EQ(s.slotIndex, st.pingIndex) << "after " << s.roundTrip;
    const NetGamePingSlot& slot = st.pingHistory[st.pingIndex];
    EXPECT_EQ(s.slot.minimum, slot.minimum) << "after " << s.roundTrip;
    EXPECT_EQ(s.slot.maximum, slot.maximum) << "after " << s.roundTrip;
    // The mean is the plain average of the slot's samples, unlike the smoothed latency: 100, 200
    // and 300 give 200, while the latency is 110 + 10 = 120.
    EXPECT_EQ(s.slot.mean, slot.mean) << "after " << s.roundTrip;
    EXPECT_EQ(s.slot.count, slot.count) << "after " << s.roundTrip;
  }
  EXPECT_TRUE(RecvAll().empty()) << "keep-alives are never delivered";
}

// Before the peer heard a trailer of ours, its echo counts from its own start: no sample,
// however plausible the difference looks.
TEST_F(NetGameLinkTest, EchoFromBeforeOurFirstTrailerIsNoSample) {
  module_.now += 300;
  // The echo is 1,000,200, a believable 100 ms ago and later than creation, yet no trailer of ours
  // has gone out that it could answer.
  module_.Give(LinkDatagram("", 0, Trailer(module_.now - 100, 1, 0)));
  module_.Event();
  EXPECT_EQ(0u, NetGameLinkStatus(link_).latency);
  SendOne(5, "first");  // our first trailer, at creation + 300
  module_.now += 50;
  module_.Give(LinkDatagram("", 0, Trailer(module_.now - 100, 1, 0)));  // echo before it
  module_.Event();
  EXPECT_EQ(0u, NetGameLinkStatus(link_).latency);
  // An echo of 1,000,310 lies after our trailer of 1,000,300, so this is the first sample. It sets
  // the average to 40 with no deviation.
  module_.Give(LinkDatagram("", 0, Trailer(module_.now - 40, 1, 0)));
  module_.Event();
  EXPECT_EQ(40u, NetGameLinkStatus(link_).latency);
}

TEST_F(NetGameLinkTest, EchoCarriesThePeersSendTimeAndTheHoldTime) {
  // The echo of 0 is no sample, but the send time of 5000 is still kept for our next trailer.
  module_.Give(LinkDatagram("", 0, Trailer(0, 5000, 0)));
  module_.Event();
  // Average 0 until a sample counts; latency field (0 + 0 + 1) / 2.
  module_.now += 30;
  module_.sent.clear();
  SendOne(0x45, "e");
  ASSERT_EQ(1u, module_.sent.size());
  const auto& d = module_.sent[0].bytes;
  // The payload is one byte, so the trailer starts at 1. Its echo is the peer's 5000 plus the 30
  // ms we held it, which keeps our waiting time out of the round trip the peer works out.
  EXPECT_EQ(5030u, Big32(d, 1));
  EXPECT_EQ(0, d[1 + 8] << 8 | d[1 + 9]);

  // A sample of 120 ms: the latency field rounds (120 + 0 + 1) / 2 up to 60.
  module_.now += 1100;
  module_.Give(LinkDatagram("", 0, Trailer(module_.now - 120, 9000, 0)));
  module_.Event();
  module_.sent.clear();
  SendOne(0x45, "e");
  ASSERT_EQ(1u, module_.sent.size());
  EXPECT_EQ(60, module_.sent[0].bytes[9] << 8 | module_.sent[0].bytes[10]);
}

TEST_F(NetGameLinkTest, KeepAliveEvery500MsUnlessTheModuleIsBusy) {
  module_.sent.clear();
  int keepAlives = 0;
  // A keep-alive needs more than 500 ms since the last one, so with 50 ms steps it comes at the
  // eleventh, 550 ms on. The last 350 ms are too short for a fourth.
  for (int step = 0; step < 40; ++step) {  // 2 s in 50 ms steps
    module_.now += 50;
    module_.Event();
    for (const auto& d : module_.sent) {
      EXPECT_EQ((std::vector<uint8_t>{0x40}), std::vector<uint8_t>(d.bytes.end() - 1, d.bytes.end()));
      // No payload, twelve trailer bytes and the kind, which is 0 with the trailer bit set.
      EXPECT_EQ(13u, d.bytes.size());
      EXPECT_EQ(0u, d.flags);
      ++keepAlives;
    }
    module_.sent.clear();
  }
  EXPECT_EQ(3, keepAlives);  // at 550, 1100 and 1650 ms

  // Seven packets waiting in the module: none.
  module_.queueAnswer = 8;
  module_.now += 2000;
  module_.Event();
  EXPECT_TRUE(module_.sent.empty());
  // Six packets waiting no longer hold it back. The clock has not moved since, so the keep-alive
  // that was skipped is still due and goes out on the next pass.
  module_.queueAnswer = 7;
  module_.Event();
  EXPECT_EQ(1u, module_.sent.size());
}

TEST_F(NetGameLinkTest, ReceivedDatagramsBecomeRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool queued;
    uint8_t kind;
    std::string payload;
  };
  // One byte more than the longest datagram accepted, which is 526 payload bytes and the kind.
  const std::vector<uint8_t> tooLong(528, 1);
  const std::vector<uint8_t> longest = LinkDatagram(std::string(526, 'L'), 9);
  const Case cases[] = {
      {"unreliable", LinkDatagram("hello", 5), true, 5, "hello"},
      {"with trailer", LinkDatagram("tt", 9, Trailer(0, 0, 0)), true, 9, "tt"},
      {"empty payload", LinkDatagram("", 7), true, 7, ""},
      {"longest", longest, true, 9, std::string(526, 'L')},
      {"keep-alive", LinkDatagram("", 0, Trailer(0, 0, 0)), false, 0, ""},
      {"empty datagram", {}, false, 0, ""},
      {"528 bytes", tooLong, false, 0, ""},
      {"trailer bit on 12 bytes", std::vector<uint8_t>(11, 0x55), false, 0, ""},
      {"trailer bit on 1 byte", {0x45}, false, 0, ""},
  };
  for (Case c : cases) {
    // Completes the 12 bytes with a kind that claims a trailer. A trailer and its kind need at
    // least 13, so the claim cannot be true.
    if (c.name == std::string("trailer bit on 12 bytes")) c.datagram.push_back(0x45);
    module_.Give(c.datagram);
    const std::vector<Received> got = RecvAll();
    if (!c.queued) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, got.size()) << c.name;
    EXPECT_EQ(NetGameQueuedRecordSize(static_cast<uint32_t>(c.payload.size())), got[0].size) << c.name;
    EXPECT_EQ(c.kind, got[0].kind) << c.name;
    EXPECT_EQ(c.payload, got[0].payload) << c.name;
  }
  EXPECT_EQ(4u, NetGameLinkMalformed(link_));  // empty, 528, and the two short trailers
  // Rejected datagrams are taken out of the module too, so a bad one does not block those behind
  // it.
  EXPECT_TRUE(module_.incoming.empty());
}

TEST_F(NetGameLinkTest, DisconnectKindUnconnectsTheModule) {
  // Kind 2 is acted on by the link itself: it unconnects the module once and is not queued for the
  // owner.
  module_.Give(LinkDatagram("", 2));
  module_.Event();
  EXPECT_EQ(1, module_.unconnects);
  EXPECT_TRUE(RecvAll().empty());
}

TEST_F(NetGameLinkTest, RecvTakesWholeRecordsThatFit) {
  for (const char* p : {"first", "second!", "third"}) module_.Give(LinkDatagram(p, 5));
  module_.Event();
  const NetGamePacket* first = nullptr;
  const int32_t queued = NetGameLinkPeek(link_, &first);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(static_cast<int32_t>(NetGameQueuedRecordSize(5) * 2 + NetGameQueuedRecordSize(7)), queued);
  EXPECT_EQ(5, first->length);

  uint8_t small[12];
  // A length of 1 asks for one record, and the last argument is the room for it. When the record
  // does not fit, nothing is copied and the queue stays as it was, as the peek after it shows.
  EXPECT_EQ(0, NetGameLinkRecv(link_, small, 1, sizeof small));  // the first needs 16
  EXPECT_EQ(queued, NetGameLinkPeek(link_, &first));

  uint8_t buffer[64];
  // Room for the first two and part of the third: the first two.
  const int32_t two = static_cast<int32_t>(NetGameQueuedRecordSize(5) + NetGameQueuedRecordSize(7));
  EXPECT_EQ(two, NetGameLinkRecv(link_, buffer, two + 4, sizeof buffer));
  const auto got = Parse(buffer, two);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("second!", got[1].payload);
  // A null buffer discards the rest.
  EXPECT_EQ(static_cast<int32_t>(NetGameQueuedRecordSize(5)), NetGameLinkRecv(link_, nullptr, 1, 0));
  EXPECT_EQ(0, NetGameLinkPeek(link_, &first));
  EXPECT_EQ(nullptr, first);
}

TEST_F(NetGameLinkTest, NearlyFullBufferLeavesDatagramsInTheModule) {
  // 4096 bytes: each 500-byte packet takes a 508-byte record; 7 of them leave 540 free, the
  // eighth leaves 32.
  for (int i = 0; i < 10; ++i) module_.Give(LinkDatagram(std::string(500, static_cast<char>('a' + i)), 5));
  module_.Event();
  // With 540 bytes free the link still took the eighth datagram; with 32 it stops asking the
  // module, so the last two wait there and are not lost.
  EXPECT_EQ(2u, module_.incoming.size());
  uint8_t buffer[8192];
  EXPECT_EQ(8 * 508, NetGameLinkRecv(link_, buffer, sizeof buffer, sizeof buffer));
  // The next receive makes room and takes the rest.
  const auto rest = RecvAll();
  ASSERT_EQ(2u, rest.size());
  // The tenth packet was filled with 'a' + 9, so the order held across the two receives.
  EXPECT_EQ('j', rest[1].payload[0]);
}

TEST_F(NetGameLinkTest, OwnerCallbackOncePerArrival) {
  int calls = 0;
  // The callback captures nothing and counts through its user pointer. It takes no packets, so the
  // later passes run with records still queued and show that only new arrivals are announced.
  NetGameLinkCallback(link_, &calls, [](void* user, int32_t event) {
    EXPECT_EQ(1, event);
    ++*static_cast<int*>(user);
  });
  module_.Event();
  EXPECT_EQ(0, calls);  // nothing arrived
  module_.Give(LinkDatagram("a", 5));
  module_.Event();
  EXPECT_EQ(1, calls);
  module_.Event();
  EXPECT_EQ(1, calls);  // still queued, but nothing new
  module_.Give(LinkDatagram("b", 5));
  module_.Event();
  EXPECT_EQ(2, calls);
  EXPECT_EQ(2u, RecvAll().size());
}

// A module that runs its pass inside the link's own send: the link finishes the send first
// and processes afterwards.
TEST_F(NetGameLinkTest, CallbackInsideTheLinkIsDeferredToTheEndOfTheSend) {
  int calls = 0;
  NetGameLinkCallback(link_, &calls, [](void* user, int32_t) { ++*static_cast<int*>(user); });
  // The hook runs on the sending thread while the link is in the middle of its send. The pass may
  // only be noted there, which the count of 1 and the untouched datagram show.
  module_.duringSend = [this] {
    module_.Give(LinkDatagram("late", 5));
    module_.Event();
    EXPECT_EQ(1u, NetGameLinkDeferred(link_));
    EXPECT_EQ(1u, module_.incoming.size()) << "nothing taken while inside the send";
  };
  SendOne(5, "x");
  // The noted pass has already run when the send returns: the count is back to 0 and the datagram
  // has left the module before any receive.
  EXPECT_EQ(0u, NetGameLinkDeferred(link_));
  EXPECT_TRUE(module_.incoming.empty());
  const auto got = RecvAll();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("late", got[0].payload);
}

// Another thread inside the link: the module's callback never waits, and its work happens on
// the next receive.
TEST_F(NetGameLinkTest, CallbackWhileAnotherThreadSendsIsDeferred) {
  std::mutex mutex;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  // Parks the sender inside the module's send, and so inside the link, until the test sets
  // release.
  module_.duringSend = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread sender([this] { SendOne(5, "x"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Without this wait the pass below could come before the sender has entered the link, and
    // nothing would be deferred.
    cv.wait(lock, [&] { return inside; });
  }
  // The module's queue has no lock of its own. This thread touches it only while the sender is
  // parked in the hook or after the join.
  module_.Give(LinkDatagram("during", 5));
  module_.Event();  // returns at once: the lock is busy
  EXPECT_EQ(1u, NetGameLinkDeferred(link_));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is set under the mutex and tested in the wait's condition, so the wake-up cannot be
    // missed.
    release = true;
  }
  cv.notify_all();
  sender.join();
  const auto got = RecvAll();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("during", got[0].payload);
}

TEST_F(NetGameLinkTest, StatisticsRatesAndModuleFlags) {
  module_.packetsLost = 3;
  for (int i = 0; i < 10; ++i) SendOne(5, std::string(20, 'r'));
  // One trailer on the first: 10 * 21 + 12 bytes.
  NetGameLinkStats s = NetGameLinkStatus(link_);
  EXPECT_EQ(222u, s.bytesSent);
  module_.now += 1000;
  module_.Event();  // the rates, then a keep-alive
  s = NetGameLinkStatus(link_);
  EXPECT_EQ(235u, s.bytesSent);
  // The rates are worked out before the keep-alive leaves, so its 13 bytes are in the total of 235
  // but not in the rate: 222 bytes over 1000 ms.
  EXPECT_EQ(222u, s.outBytesPerSecond);
  EXPECT_EQ(10u, s.outPacketsPerSecond);
  // The line rate adds 41 bytes for each packet, here 222 + 410 = 632.
  EXPECT_EQ(222u + 41u * 10, s.outLineRate);
  EXPECT_EQ(module_.now, s.lastRateTick);
  EXPECT_EQ(3u, s.modulePacketsLost);
  EXPECT_EQ(11u, s.modulePacketsSent);

  struct Flags {
    int32_t status;
    uint8_t connecting;
    uint8_t alive;
  } flags[] = {{kCommStatusOffline, 0, 0}, {kCommStatusConnecting, 1, 1},
               {kCommStatusOnline, 0, 1}, {kCommStatusFailure, 0, 0}};
  // The flags follow the module's status at the moment of asking, with no pass in between.
  // Connecting counts as alive; offline and failure set neither flag.
  for (const Flags& f : flags) {
    module_.statusValue = f.status;
    s = NetGameLinkStatus(link_);
    EXPECT_EQ(f.connecting, s.connecting) << f.status;
    EXPECT_EQ(f.alive, s.alive) << f.status;
  }
}

TEST(NetGameLinkLifeTest, DestroyRemovesTheCallbackAndFreesAnOwnedModule) {
  for (bool owns : {false, true}) {
    FakeModule module;
    bool destroyed = false;
    module.destroyed = &destroyed;
    NetGameLink* link = NetGameLinkCreate(&module, owns, 100);
    ASSERT_NE(nullptr, link);
    NetGameLinkDestroy(link);
    // The callback and user pointer are cleared whether or not the module is owned, because a
    // module that lives on would otherwise call into a freed link.
    EXPECT_EQ(nullptr, module.event);
    EXPECT_EQ(nullptr, module.userData);
    EXPECT_EQ(owns, destroyed);
  }
  // Without a module there is nothing to attach to, and creation answers null.
  EXPECT_EQ(nullptr, NetGameLinkCreate(nullptr, false, 0));
}

}  // namespace
}  // namespace net_game_link_test
