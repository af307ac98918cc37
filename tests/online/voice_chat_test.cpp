// The voice module over real sockets against the scripted voice peer (tools/client/voice.py,
// written from the packet table), with time driven by the manual clock: connection rules,
// port changes, strangers, voice flags, time-outs and a refused take-over.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio_device.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn_idle.h"
#include "online/sockets/socket_layer.h"
#include "online/voice/voice_chat.h"
#include "support/online_test_support.h"
#include "voice_test_support.h"

namespace voice_chat_test {
namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

class VoicePeer {
 public:
  VoicePeer()
      : process_({"/usr/bin/env", "PYTHONPATH=" + std::string(AGFX_TOOLS_DIR), "/usr/bin/python3",
                  "-m", "client.voice"}) {}
  std::string Ask(const std::string& line, double seconds = 30) {
    process_.WriteLine(line);
    return process_.ReadLine(seconds);
  }
  // A new socket: its index and port.
  std::pair<int, uint16_t> Open(const std::string& host = "") {
    const std::vector<std::string> w = Words(Ask(host.empty() ? "open" : "open " + host));
    EXPECT_EQ(3u, w.size());
    if (w.size() != 3) return {-1, 0};
    return {std::stoi(w[1]), static_cast<uint16_t>(std::stoi(w[2]))};
  }

 private:
  PeerProcess process_;
};

class VoiceChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, SocketCreate(2));
    module_ = VoipCreate(4);
    ASSERT_NE(nullptr, module_);
    // The library's idle thread and the voice thread sleep on the clock; a step is done when
    // both sleep again with their deadlines ahead.
    ASSERT_TRUE(WaitUntil([&] { return clock_.clock().Sleepers() >= 2; }));
    sleepers_ = clock_.clock().Sleepers();
  }
  void TearDown() override {
    VoipDestroy(module_);
    SocketDestroy(0);
    SetAudioBackEnd(nullptr);
  }

  // Runs the clock forward in the voice thread's steps; each step's pass has run on return.
  void Run(uint32_t milliseconds) {
    for (uint32_t done = 0; done < milliseconds; done += kVoipPassMilliseconds) {
      clock_.clock().Advance(kVoipPassMilliseconds * kNanosecondsPerMillisecond);
      clock_.clock().WaitForSleepersAhead(sleepers_);
    }
  }
  // Passes until the condition holds (a packet may wait for the thread's next pass).
  bool RunUntil(const std::function<bool()>& condition, int steps = 200) {
    for (int i = 0; i < steps; ++i) {
      if (WaitUntil(condition, 0.05)) return true;
      Run(kVoipPassMilliseconds);
    }
    return condition();
  }

  // Connects slot 0 to the peer's socket `index` under `name` and completes the handshake.
  int32_t Connected(VoicePeer& peer, int index, uint16_t port, const char* name) {
    const int32_t slot = VoipConnect(module_, -1, name, 0x7F000001, port, 0);
    EXPECT_GE(slot, 0);
    module_port_ = static_cast<uint16_t>(VoipStatus(module_, FourCC("lprt"), 0, nullptr, 0));
    Run(20);
    EXPECT_EQ("from " + std::to_string(module_port_) + " COb 1 - 0",
              peer.Ask("expect " + std::to_string(index) + " COb 10"));
    peer.Ask("connect " + P(index) + " " + name + " 1 1");
    EXPECT_TRUE(RunUntil([&] { return (VoipRemote(module_, slot) & kVoipPeerConnected) != 0; }));
    return slot;
  }
  // A copy of the slot's record, taken under the module's section.
  VoipPeer PeerRecord(int32_t slot) {
    std::lock_guard<std::mutex> section(module_->section);
    return module_->connection.peers[slot];
  }
  std::string P(int index) const { return std::to_string(index) + " " + std::to_string(module_port_); }

  online_test::ManualClock clock_{1'000'000'000'000};
  VoipState* module_ = nullptr;
  uint16_t module_port_ = 0;
  int sleepers_ = 1;
};

TEST_F(VoiceChatTest, OneModuleWithItsCodecsAndNoSoundDevice) {
  EXPECT_EQ(nullptr, VoipCreate(4));
  EXPECT_EQ(module_, VoipGetRef());
  EXPECT_EQ(FourCC("dvi "), VoipCodecSelected());
  EXPECT_GE(VoipCodecCount(), 2);
  // The null back end: no devices, and opening one fails.
  EXPECT_EQ(0, VoipStatus(module_, FourCC("idev"), -1, nullptr, 0));
  EXPECT_EQ(0, VoipStatus(module_, FourCC("odev"), -1, nullptr, 0));
  EXPECT_EQ(-1, VoipControl(module_, FourCC("idev"), 0));
  EXPECT_EQ(-1, VoipControl(module_, FourCC("odev"), 0));
  EXPECT_EQ(-1, VoipStatus(module_, FourCC("what"), 0, nullptr, 0));
  EXPECT_EQ(0u, VoipRemote(module_, -2));

  // Destroyed, another can be made; a second create re-registers nothing.
  const int32_t codecs = VoipCodecCount();
  VoipDestroy(module_);
  EXPECT_EQ(nullptr, VoipGetRef());
  EXPECT_EQ(nullptr, VoipCreate(31));
  module_ = VoipCreate(2);
  ASSERT_NE(nullptr, module_);
  EXPECT_EQ(codecs, VoipCodecCount());
  ASSERT_TRUE(WaitUntil([&] { return clock_.clock().Sleepers() >= sleepers_; }));
}

TEST_F(VoiceChatTest, ConnectResults) {
  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  // A local port the peer holds cannot be bound.
  EXPECT_EQ(-1, VoipConnect(module_, -1, "alice", 0x7F000001, port, port));
  EXPECT_EQ(nullptr, VoipSocket(module_));

  EXPECT_EQ(0, VoipConnect(module_, -1, "alice", 0x7F000001, port, 0));
  const auto local = static_cast<uint16_t>(VoipStatus(module_, FourCC("lprt"), 0, nullptr, 0));
  ASSERT_NE(0, local);
  ASSERT_NE(nullptr, VoipSocket(module_));
  struct Case {
    int32_t slot;
    const char* name;
    uint16_t localPort;
    int32_t result;
  } cases[] = {
      {-1, "alice", 0, -3},                            // the name is in use
      {-1, "alice-but-longer-than-nineteen", 0, 1},     // a name is 19 characters at most
      {-1, "alice-but-longer-than-nineteen-too", 0, -3},
      {-1, "bob", static_cast<uint16_t>(local + 1), -2},  // another local port
      {4, "carol", 0, -3},                              // no such slot
      {-1, "carol", local, 2},
      {-1, nullptr, 0, 3},
      {-1, "dave", 0, -3},                              // none free
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, VoipConnect(module_, c.slot, c.name, 0x7F000001, port, c.localPort))
        << (c.name ? c.name : "null");
  }
  // A given slot in use is disconnected first: its peer hears a disconnect.
  EXPECT_EQ(2, VoipConnect(module_, 2, "erin", 0x7F000001, port, 0));
  EXPECT_EQ("from " + std::to_string(local) + " DSC", peer.Ask("expect 0 DSC 10"));
  VoipDisconnect(module_, -2);
  EXPECT_EQ(kVoipPeerDisconnected, VoipRemote(module_, -2));
  Run(20);  // no slot in use: the pass closes the socket
  EXPECT_EQ(nullptr, VoipSocket(module_));
  (void)sock;
}

TEST_F(VoiceChatTest, ConnectFromANewAddressCompletesOnceThePeerHasHeardUs) {
  VoicePeer peer;
  const auto [first, firstPort] = peer.Open();
  const int32_t slot = VoipConnect(module_, -1, "bob", 0x7F000001, firstPort, 0);
  ASSERT_EQ(0, slot);
  module_port_ = static_cast<uint16_t>(VoipStatus(module_, FourCC("lprt"), 0, nullptr, 0));
  Run(20);
  EXPECT_EQ("from " + std::to_string(module_port_) + " COb 1 - 0", peer.Ask("expect 0 COb 10"));

  // The peer answers from another port (its NAT, say): matched by name, answered there.
  const auto [second, openedPort] = peer.Open();
  const uint16_t secondPort = openedPort;  // a lambda cannot capture a structured binding
  peer.Ask("connect " + P(second) + " bob 1 0");
  ASSERT_TRUE(RunUntil([&] { return PeerRecord(0).address.sin_port == htons(secondPort); }));
  Run(520);
  EXPECT_EQ("from " + std::to_string(module_port_) + " COb 1 - 0", peer.Ask("expect 1 COb 10"));
  EXPECT_EQ(kVoipStateConnecting, PeerRecord(0).state);
  // A second packet from that port: now we have heard it, and say so.
  peer.Ask("connect " + P(second) + " bob 1 0");
  ASSERT_TRUE(RunUntil([&] { return PeerRecord(0).received == 1; }));
  Run(520);
  EXPECT_EQ("from " + std::to_string(module_port_) + " COb 1 - 1", peer.Ask("expect 1 COb 10"));
  // It has heard us too: connected, and keep-alives follow.
  peer.Ask("connect " + P(second) + " bob 1 1");
  ASSERT_TRUE(RunUntil([&] { return VoipRemote(module_, slot) == kVoipPeerConnected; }));
  EXPECT_EQ(1u, static_cast<uint32_t>(VoipStatus(module_, FourCC("micr"), 0, nullptr, 0)));
  EXPECT_EQ(1u, static_cast<uint32_t>(VoipStatus(module_, FourCC("spkr"), 0, nullptr, 0)));
  Run(520);
  EXPECT_EQ("from " + std::to_string(module_port_) + " PNG 1", peer.Ask("expect 1 PNG 10"));
  (void)first;
}

TEST_F(VoiceChatTest, PortChangesAreFollowedStrangersAreSentAway) {
  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  const int32_t slot = Connected(peer, sock, port, "bob");

  // A connect from a new port of the peer's address moves the slot there.
  const auto [moved, openedMovedPort] = peer.Open();
  const uint16_t movedPort = openedMovedPort;  // a lambda cannot capture a structured binding
  peer.Ask("connect " + P(moved) + " bob 1 1");
  ASSERT_TRUE(RunUntil([&] {
    return PeerRecord(slot).address.sin_port == htons(movedPort);
  }));
  Run(520);
  EXPECT_EQ("from " + std::to_string(module_port_) + " PNG 1", peer.Ask("expect 1 PNG 10"));

  // Voice from a socket no slot knows gets a disconnect; a stranger's disconnect gets
  // nothing, nor does a packet of no known kind.
  const auto [stranger, strangerPort] = peer.Open();
  peer.Ask("send " + P(stranger) + " 4d4943000500");
  EXPECT_EQ("from " + std::to_string(module_port_) + " DSC", peer.Ask("expect 2 DSC 10"));
  const uint32_t malformed = module_->connection.malformedPackets.load();
  peer.Ask("bye " + P(stranger));
  peer.Ask("send " + P(stranger) + " 434f6201");  // a connect cut short
  ASSERT_TRUE(RunUntil([&] { return module_->connection.malformedPackets.load() > malformed; }));
  Run(40);
  EXPECT_EQ("none", peer.Ask("expect 2 DSC 1"));
  EXPECT_EQ(kVoipPeerConnected, VoipRemote(module_, slot));
  (void)strangerPort;
}

TEST_F(VoiceChatTest, ANameFromAnotherAddressDoesNotTakeAConnectedSlot) {
  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  const int32_t slot = Connected(peer, sock, port, "bob");
  const sockaddr_in before = PeerRecord(slot).source;

  const auto [thief, thiefPort] = peer.Open("127.0.0.2");
  peer.Ask("connect " + P(thief) + " bob 1 1");
  EXPECT_EQ("from " + std::to_string(module_port_) + " DSC", peer.Ask("expect 1 DSC 10"));
  // Its voice and disconnects do not reach the slot either.
  peer.Ask("bye " + P(thief));
  Run(520);
  EXPECT_EQ(kVoipPeerConnected, VoipRemote(module_, slot));
  const sockaddr_in after = PeerRecord(slot).source;
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  EXPECT_EQ("from " + std::to_string(module_port_) + " PNG 1", peer.Ask("expect 0 PNG 10"));
  (void)thiefPort;
}

TEST_F(VoiceChatTest, DisconnectPacketAndTimeOutsOnTheClock) {
  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  int32_t slot = Connected(peer, sock, port, "bob");
  peer.Ask("bye " + P(sock));
  ASSERT_TRUE(RunUntil([&] { return VoipRemote(module_, slot) == kVoipPeerDisconnected; }));
  EXPECT_EQ(0u, static_cast<uint32_t>(VoipStatus(module_, FourCC("spkr"), 0, nullptr, 0)));

  // Connecting: dropped after 10 s of silence, not before.
  const auto [silent, silentPort] = peer.Open();
  ASSERT_EQ(0, VoipConnect(module_, -1, "quiet", 0x7F000001, silentPort, 0));
  Run(9980);
  EXPECT_EQ(0u, VoipRemote(module_, 0));
  Run(60);
  EXPECT_EQ(kVoipPeerDisconnected, VoipRemote(module_, 0));

  // Connected: after the time-out that 'time' sets.
  const auto [again, againPort] = peer.Open();
  slot = Connected(peer, again, againPort, "bob");
  ASSERT_EQ(0, VoipControl(module_, FourCC("time"), 3000));
  Run(2860);
  EXPECT_EQ(kVoipPeerConnected, VoipRemote(module_, slot) & kVoipPeerConnected);
  Run(200);
  EXPECT_EQ(kVoipPeerDisconnected, VoipRemote(module_, slot));
  EXPECT_EQ("from " + std::to_string(module_port_) + " DSC",
            peer.Ask("expect " + std::to_string(again) + " DSC 10"));
  (void)silent;
}

TEST_F(VoiceChatTest, ConnApiTableOverTheModule) {
  const ConnApiVoiceOps& ops = VoipConnApiOps();
  EXPECT_EQ(module_, ops.reference());
  EXPECT_EQ(nullptr, ops.create(4));
  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  const int32_t id = ops.connect(module_, "bob", 0x7F000001, 0, port);
  ASSERT_EQ(0, id);
  EXPECT_EQ(0u, ops.flags(module_, id));
  EXPECT_EQ(VoipSocket(module_), ops.socket(module_));
  ASSERT_EQ(0, ops.control(module_, FourCC("time"), 1000, nullptr));
  ops.disconnect(module_, id);
  EXPECT_EQ(kConnApiVoiceFailed, ops.flags(module_, id));
  (void)sock;
}

struct Talked {
  int calls = 0;
  uint32_t bits = 0;
};

TEST_F(VoiceChatTest, VoiceIsPlayedReportedAndSentOnlyWithThePeersVoiceFlag) {
  voice_test::ScratchFolder dir;
  const std::string in = dir.Path("mic.raw");
  const std::string out = dir.Path("speaker.raw");
  {
    // A square-ish tone for the microphone, twelve frames of it.
    std::ofstream file(in, std::ios::binary);
    for (int i = 0; i < 12 * kVoipFrameSamples; ++i) {
      const int16_t v = static_cast<int16_t>((i / 25) % 2 ? 6000 : -6000);
      file.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  FileAudioBackEnd devices;
  devices.AddInput("mic", in);
  devices.AddOutput("speaker", out);
  SetAudioBackEnd(&devices);
  ASSERT_EQ(0, VoipControl(module_, FourCC("edev"), 0));
  ASSERT_EQ(0, VoipControl(module_, FourCC("odev"), 0));

  Talked talked;
  VoipCallback(module_, [](VoipState*, int32_t event, uint32_t bits, void* user) {
    auto* t = static_cast<Talked*>(user);
    t->calls += event == 1;
    t->bits = bits;
  }, &talked);

  VoicePeer peer;
  const auto [sock, port] = peer.Open();
  // The peer says its voice is off.
  const int32_t slot = VoipConnect(module_, -1, "bob", 0x7F000001, port, 0);
  module_port_ = static_cast<uint16_t>(VoipStatus(module_, FourCC("lprt"), 0, nullptr, 0));
  peer.Ask("connect " + P(sock) + " bob 0 0");
  Run(20);
  peer.Ask("connect " + P(sock) + " bob 0 1");
  ASSERT_TRUE(RunUntil([&] { return (VoipRemote(module_, slot) & kVoipPeerConnected) != 0; }));

  // Its voice frame reaches the speaker file as the decoded frame; the talker is reported.
  ASSERT_EQ("sent 430", peer.Ask("voice " + P(sock) + " 7 dvi " + in));
  ASSERT_TRUE(RunUntil([&] { return (VoipStatus(module_, FourCC("from"), 0, nullptr, 0) & 1) != 0; }));
  NetConnIdle();
  EXPECT_EQ(1, talked.calls);
  EXPECT_EQ(1u, talked.bits);
  Run(40);
  std::ifstream played(out, std::ios::binary | std::ios::ate);
  EXPECT_EQ(kVoipFrameBytes, static_cast<int>(played.tellg()));

  // Our microphone: no voice packet without the peer's voice flag, though it stays connected.
  ASSERT_EQ(0, VoipControl(module_, FourCC("idev"), 0));
  ASSERT_EQ(-1, VoipControl(module_, FourCC("idev"), 0));  // already open
  ASSERT_EQ(0, VoipControl(module_, FourCC("micr"), 1));
  Run(240);
  EXPECT_EQ("count 0", peer.Ask("count 0 MIC 0.5"));
  EXPECT_NE(0u, VoipRemote(module_, slot) & kVoipPeerConnected);
  // With the flag, each recorded frame goes out as one packet of one 424-byte frame.
  peer.Ask("connect " + P(sock) + " bob 1 1");
  ASSERT_TRUE(RunUntil([&] { return PeerRecord(slot).voiceEnabled == 1; }));
  Run(240);
  const std::vector<std::string> w = Words(peer.Ask("expect 0 MIC 10"));
  ASSERT_EQ(6u, w.size());
  EXPECT_EQ("424", w[4]);
  EXPECT_NE(0u, VoipFlags(module_) & kVoipLayerVoiceSent);

  // A whole 'lpcm' frame (2240 bytes) fits no packet: dropped and counted, none sent.
  const uint32_t dropped = module_->connection.oversizedFrames.load();
  ASSERT_EQ(0, VoipControl(module_, FourCC("cdec"), static_cast<int32_t>(FourCC("lpcm"))));
  Run(20);
  peer.Ask("count 0 MIC 0.3");  // what was on its way
  Run(240);
  EXPECT_GT(module_->connection.oversizedFrames.load(), dropped);
  EXPECT_EQ("count 0", peer.Ask("count 0 MIC 0.5"));
}

}  // namespace
}  // namespace voice_chat_test
