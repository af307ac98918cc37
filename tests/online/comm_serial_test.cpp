// Serial comm: the frame codec against the Python encoder (tools/client/serial_frames.py,
// written from the frame table), the frame search over damaged and cut input, port texts and
// resolve, and links over a socat pseudo-terminal pair: against the Python peer (handshake,
// exchange, keep-alives, the 45 s close on the manual clock) and record against record.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/serial_port.h"
#include "online/links/comm_serial.h"
#include "online/core/sdk_core.h"
#include "support/online_test_support.h"
#include "serial_test_support.h"
#include "support/ssl_test_support.h"

namespace comm_serial_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::PtyPair;
using online_test::WaitUntil;
using Bytes = std::vector<uint8_t>;

struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

std::string Hex(const void* data, size_t size) { return online_test::Hex(data, size); }
std::string Hex(const std::string& s) { return Hex(s.data(), s.size()); }

Bytes Frame(uint32_t sequence, uint32_t ack, const std::string& payload) {
  Bytes out(payload.size() + kCommSerialFrameOverhead);
  const int32_t size = CommSerialEncodeFrame(sequence, ack, reinterpret_cast<const uint8_t*>(payload.data()),
                                             static_cast<int32_t>(payload.size()), out.data());
  out.resize(static_cast<size_t>(size < 0 ? 0 : size));
  return out;
}

// The Python encoder's frame, as hex.
std::string PythonFrame(uint32_t sequence, uint32_t ack, const std::string& payload) {
  const std::string command = "/usr/bin/env PYTHONPATH=" + RepositoryRoot() +
                              "/tools /usr/bin/python3 -c 'import sys; from client import serial_frames as s; "
                              "print(s.encode(" + std::to_string(sequence) + ", " + std::to_string(ack) +
                              ", bytes.fromhex(\"" + Hex(payload) + "\")).hex())'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CommSerialFrame, EncodingMatchesThePythonEncoder) {
  std::string all;
  for (int i = 0; i < 255; ++i) all += static_cast<char>(i);
  struct Case {
    uint32_t sequence, ack;
    std::string payload;
  };
  const Case cases[] = {
      {1, 0xDEADBEEF, ""},
      {101, 100, "hello"},
      {0x01020304, 0xFFFFFFFF, std::string("\r\nGS\x00\xff", 6)},
      {4000000000u, 7, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    const Bytes frame = Frame(c.sequence, c.ack, c.payload);
    ASSERT_EQ(c.payload.size() + 16, frame.size());
    EXPECT_EQ(PythonFrame(c.sequence, c.ack, c.payload), Hex(frame.data(), frame.size()));
  }
  // A hand-worked checksum: 8 zero bytes then 'A' give 65; bytes 1, 2 give 1 * 13 + 2.
  const uint8_t two[] = {1, 2};
  EXPECT_EQ(15, CommSerialChecksum(two, 2));
  uint8_t out[300];
  EXPECT_EQ(-1, CommSerialEncodeFrame(101, 100, out, 256, out));
}

struct Seen {
  std::vector<std::string> payloads;
  static void Take(void* context, uint32_t, uint32_t, const uint8_t* payload, int32_t length) {
    static_cast<Seen*>(context)->payloads.emplace_back(reinterpret_cast<const char*>(payload),
                                                      static_cast<size_t>(length));
  }
};

TEST(CommSerialFrame, DamagedFramesAreSkippedAndTheNextStartFound) {
  const Bytes good = Frame(101, 100, "good");
  struct Case {
    const char* what;
    size_t at;  // the byte of a copy of the good frame that is damaged
    uint8_t value;
  };
  const Case cases[] = {
      {"complement", 3, 0x00},
      {"checksum", 16, 0x00},
      {"carriage return", 18, 'x'},
      {"line feed", 19, 'x'},
      {"payload under a good header", 12, 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = Frame(101, 100, "damaged!");
    Bytes input = {'x', 'G', 'S'};  // junk, and a start that leads nowhere
    Bytes broken = good;
    broken[c.at] = c.value;
    input.insert(input.end(), broken.begin(), broken.end());
    input.insert(input.end(), good.begin(), good.end());
    Seen seen;
    uint32_t badCount = 0;
    const int32_t used = CommSerialScanFrames(input.data(), static_cast<int32_t>(input.size()),
                                              &Seen::Take, &seen, &badCount);
    EXPECT_EQ(static_cast<int32_t>(input.size()), used);
    EXPECT_EQ(std::vector<std::string>{"good"}, seen.payloads);
    EXPECT_GE(badCount, 1u);
  }
}

TEST(CommSerialFrame, AFrameCutAtEveryByteWaitsAndAFullBufferNeverStalls) {
  const Bytes frame = Frame(102, 101, "cut anywhere");
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    Seen seen;
    const int32_t used = CommSerialScanFrames(frame.data(), static_cast<int32_t>(cut), &Seen::Take,
                                              &seen, nullptr);
    EXPECT_TRUE(seen.payloads.empty()) << cut;
    EXPECT_EQ(0, used) << "the start of a frame is kept, cut " << cut;
  }
  // A buffer of frame starts that never complete is used up all but its tail, so that new
  // bytes always find room.
  Bytes junk;
  while (junk.size() < 2048) {
    junk.push_back('G');
    junk.push_back('S');
    junk.push_back(200);
    junk.push_back(55);  // the complement of 200
  }
  junk.resize(2048);
  const int32_t used = CommSerialScanFrames(junk.data(), 2048, nullptr, nullptr, nullptr);
  EXPECT_GT(used, 2048 - 216);
}

class CommSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ready());
    SerialPortSetDevice(1, pty_.a().c_str());
    SerialPortSetDevice(2, pty_.b().c_str());
    SerialPortSetDevice(3, "/nonexistent/ttyS2");
    SerialPortSetDevice(4, "/nonexistent/ttyS3");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    SerialPortResetDevices();
  }
  static bool Online(CommModule* m) { return m->status(m) == kCommStatusOnline; }
  PtyPair pty_;
  Module a_{CommSerialConstruct(512, 64, 64)};
  Module b_{CommSerialConstruct(512, 64, 64)};
};

TEST_F(CommSerialPortTest, PortTexts) {
  struct Case {
    const char* text;
    int32_t result;
  };
  const Case cases[] = {
      {"/dev/null", kCommNoSocket},
      {"../x", kCommNoSocket},
      {"TAPI5", kCommNoSocket},  // a descriptor only the modem may hand over
      {"TAPI0:9600", kCommNoSocket},
      {"COM5", kCommNoSocket},
      {"COM3", kCommNoSocket},  // mapped to a device that is not there
      {"COM1:12345", kCommNoSocket},  // no termios speed
      {"COM1 ", kCommNoSocket},
      {"", kCommNotIdle},
      {"COM1", 0},
      {"com1:9600,-RTS,-CTS", 0},
      {"COM1:115200,+RTS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.result, a_->connect(a_.get(), c.text));
    if (c.result == 0) {
      EXPECT_EQ(kCommStatusConnecting, a_->status(a_.get()));
      EXPECT_EQ(kCommNotIdle, a_->listen(a_.get(), "COM2"));
      EXPECT_EQ(0, a_->unconnect(a_.get()));
    }
    EXPECT_EQ(kCommStatusOffline, a_->status(a_.get()));
  }
  EXPECT_EQ(kCommNotIdle, a_->listen(a_.get(), nullptr));
  EXPECT_STREQ("SERIAL", a_->typeName);
}

TEST_F(CommSerialPortTest, ResolveNamesThePortsThatOpen) {
  SerialPortSetDevice(1, "/nonexistent/ttyS0");
  char buffer[64];
  std::memset(buffer, 'z', sizeof buffer);
  ASSERT_EQ(1, a_->resolve(a_.get(), "localhost", buffer, sizeof buffer));
  EXPECT_EQ(0, std::memcmp("COM2\0\0", buffer, 6));
  SerialPortSetDevice(1, pty_.a().c_str());
  ASSERT_EQ(1, CommSerialResolve(a_.get(), "LocalHost", buffer, sizeof buffer, ','));
  EXPECT_EQ(0, std::memcmp("COM1,COM2\0\0", buffer, 11));
  ASSERT_EQ(1, a_->resolve(a_.get(), "COM4", buffer, sizeof buffer));
  EXPECT_STREQ("COM4", buffer);
  EXPECT_EQ(-1, a_->resolve(a_.get(), "", buffer, sizeof buffer));
  EXPECT_EQ(kCommTooLong, a_->resolve(a_.get(), "COM1", buffer, 63));
  EXPECT_EQ(kCommTooLong, a_->resolve(a_.get(), std::string(80, 'n').c_str(), buffer, 64));
}

class SerialPeer {
 public:
  SerialPeer()
      : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3",
                  "-m", "client.serial_frames"}) {}
  std::string Ask(const std::string& line, double seconds = 60) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }

 private:
  PeerProcess process_;
};

// The next frame the peer saw that is not one of our keep-alives (empty data frames).
std::string NextFrame(SerialPeer& peer) {
  for (int i = 0; i < 200; ++i) {
    const std::string frame = peer.Ask("frame 60");
    if (frame == "none") return frame;
    const size_t last = frame.rfind(' ');
    const uint32_t sequence = static_cast<uint32_t>(std::stoul(frame.substr(6)));
    if (frame.substr(last) != " -" || sequence < kCommSerialFirstNumber) return frame;
  }
  return "too many keep-alives";
}

TEST_F(CommSerialPortTest, ExchangeWithThePythonPeerAndFramesItDamages) {
  SerialPeer peer;
  ASSERT_EQ("ok", peer.Ask("open " + pty_.b()));
  ASSERT_EQ("ok", peer.Ask("listen"));
  ASSERT_EQ(0, a_->connect(a_.get(), "COM1:38400"));
  ASSERT_EQ("state 4", peer.Ask("wait 4 60"));
  ASSERT_TRUE(WaitUntil([&] { return Online(a_.get()); }, 60));

  std::vector<char> big(256, 'b');
  EXPECT_EQ(kCommTooLong, a_->send(a_.get(), big.data(), 256, 0));
  EXPECT_EQ(1, a_->send(a_.get(), nullptr, 0, 0));
  for (int i = 0; i < 3; ++i) {
    const std::string p = "to peer " + std::to_string(i);
    ASSERT_GE(a_->send(a_.get(), p.data(), static_cast<int32_t>(p.size()), 0), 1);
  }
  ASSERT_GE(a_->send(a_.get(), big.data(), 255, 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ("recv " + Hex("to peer " + std::to_string(i)), peer.Ask("recv 60"));
  EXPECT_EQ("recv " + Hex(std::string(255, 'b')), peer.Ask("recv 60"));

  // Damaged frames between good ones: the record takes the good ones only.
  const Bytes one = Frame(101, 100, "first");
  Bytes noComplement = Frame(102, 100, "evil");
  noComplement[3] ^= 1;
  Bytes noSum = Frame(102, 100, "evil");
  noSum[17] ^= 1;
  Bytes noEnd = Frame(102, 100, "evil");
  noEnd[18] = '!';
  const Bytes two = Frame(102, 100, "second");
  Bytes line = {'n', 'o', 'i', 's', 'e'};
  for (const Bytes* part : std::vector<const Bytes*>{&one, &noComplement, &noSum, &noEnd, &two}) {
    line.insert(line.end(), part->begin(), part->end());
  }
  ASSERT_EQ("sent", peer.Ask("raw " + Hex(line.data(), line.size())));
  std::vector<std::string> got;
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[600];
    int32_t n;
    while ((n = a_->recv(a_.get(), buffer, sizeof buffer, nullptr)) >= 0) got.emplace_back(buffer, n);
    return got.size() >= 2;
  }, 60));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), got);
  EXPECT_GE(CommSerialBadFrames(a_.get()), 3u);

  // A number ahead of the expected one is answered with a request to resend from it.
  const Bytes ahead = Frame(110, 104, "ahead");
  ASSERT_EQ("sent", peer.Ask("raw " + Hex(ahead.data(), ahead.size())));
  std::string frame;
  for (int i = 0; i < 200 && frame.rfind("frame 4 ", 0) != 0 && frame != "none"; ++i) {
    frame = peer.Ask("frame 60");
  }
  EXPECT_EQ("frame 4 103 -", frame);
  EXPECT_EQ(kCommNothingQueued, a_->peek(a_.get(), nullptr, 0, nullptr));

  // Our unconnect says goodbye.
  a_->unconnect(a_.get());
  EXPECT_EQ("state 7", peer.Ask("wait 7 60"));
}

TEST_F(CommSerialPortTest, KeepAliveAndTheSilentPeerClosedAfter45Seconds) {
  ManualClock clock(5'000'000'000'000);
  Module m{CommSerialConstruct(254, 16, 16)};
  SerialPeer peer;
  ASSERT_EQ("ok", peer.Ask("open " + pty_.b()));
  ASSERT_EQ("ok", peer.Ask("connect"));
  ASSERT_EQ(0, m->listen(m.get(), "COM1"));
  ASSERT_EQ("state 4", peer.Ask("wait 4 60"));
  ASSERT_TRUE(WaitUntil([&] { return Online(m.get()); }, 60));
  EXPECT_EQ("frame 2", NextFrame(peer).substr(0, 7));
  ASSERT_EQ("ok", peer.Ask("mute"));

  // A second of our clock without a send: an empty frame with the next number and our
  // acknowledgement.
  clock.clock().Advance(1001 * kNanosecondsPerMillisecond);
  EXPECT_EQ("frame 101 100 -", peer.Ask("frame 60"));
  clock.clock().Advance(43000 * kNanosecondsPerMillisecond);
  std::string frame = peer.Ask("frame 60");
  EXPECT_EQ("frame 101 100 -", frame) << "a keep-alive, not yet the close";
  EXPECT_EQ(kCommStatusOnline, m->status(m.get()));
  // Past 45 s since the last frame, even one that was on its way when the peer fell silent.
  clock.clock().Advance(2001 * kNanosecondsPerMillisecond);
  frame = NextFrame(peer);
  EXPECT_EQ("frame 3 ", frame.substr(0, 8));
  ASSERT_TRUE(WaitUntil([&] { return CommSerialState(m.get()) == kCommSerialClosed; }, 60));
  EXPECT_EQ(kCommStatusOffline, m->status(m.get()));
  m.reset();
}

// Every frame of a full window is lost on the line: the keep-alive that goes while packets wait
// behind the window names the next one, the peer asks for a resend, and everything arrives.
TEST_F(CommSerialPortTest, AWindowWhoseFramesAreAllLostIsSentAgain) {
  SerialPeer peer;
  ASSERT_EQ("ok", peer.Ask("open " + pty_.b()));
  ASSERT_EQ("ok", peer.Ask("listen"));
  ASSERT_EQ(0, a_->connect(a_.get(), "COM1"));
  ASSERT_EQ("state 4", peer.Ask("wait 4 60"));
  ASSERT_TRUE(WaitUntil([&] { return Online(a_.get()); }, 60));
  // Ten packets of 200 bytes fill the 2048-byte window; the last two wait behind it.
  constexpr int kCount = 12;
  ASSERT_EQ("ok", peer.Ask("lose 10"));
  for (int i = 0; i < kCount; ++i) {
    const std::string p = std::string(197, 'w') + (i < 10 ? "0" : "") + std::to_string(i) + ".";
    ASSERT_GE(a_->send(a_.get(), p.data(), static_cast<int32_t>(p.size()), 0), 1);
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string p = std::string(197, 'w') + (i < 10 ? "0" : "") + std::to_string(i) + ".";
    ASSERT_EQ("recv " + Hex(p), peer.Ask("recv 60")) << i;
  }
}

TEST_F(CommSerialPortTest, TwoRecordsOverANullModem) {
  ASSERT_EQ(0, b_->listen(b_.get(), "COM2"));
  ASSERT_EQ(0, a_->connect(a_.get(), "COM1"));
  ASSERT_TRUE(WaitUntil([&] { return Online(a_.get()) && Online(b_.get()); }, 60));
  // More than the 2048-byte window at once: the rest follows the acknowledgements.
  constexpr int kCount = 40;
  std::vector<std::string> atA, atB;
  int sentA = 0, sentB = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (CommModule* m : {a_.get(), b_.get()}) {
      int& sent = m == a_.get() ? sentA : sentB;
      std::string p(200, m == a_.get() ? 'a' : 'b');
      p += std::to_string(sent);
      if (sent < kCount && m->send(m, p.data(), static_cast<int32_t>(p.size()), 0) >= 1) ++sent;
    }
    char buffer[600];
    int32_t n;
    while ((n = a_->recv(a_.get(), buffer, sizeof buffer, nullptr)) >= 0) atA.emplace_back(buffer, n);
    while ((n = b_->recv(b_.get(), buffer, sizeof buffer, nullptr)) >= 0) atB.emplace_back(buffer, n);
    return atA.size() >= kCount && atB.size() >= kCount;
  }, 120));
  ASSERT_EQ(static_cast<size_t>(kCount), atA.size());
  ASSERT_EQ(static_cast<size_t>(kCount), atB.size());
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(std::string(200, 'b') + std::to_string(i), atA[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(200, 'a') + std::to_string(i), atB[static_cast<size_t>(i)]);
  }
  b_->unlisten(b_.get());
  ASSERT_TRUE(WaitUntil([&] { return CommSerialState(a_.get()) == kCommSerialClosed; }, 60));
}

}  // namespace
}  // namespace comm_serial_test
