// The game connection against tools/client/gamepacket.py, written from the wire format: with
// AGFX_GAME_PACKET_FILE set, scripted connections write what they received and every frame they
// sent, which Python parses, checks and encodes again byte for byte (tests/tools); with
// AGFX_GAME_PACKET_PEER_FILE set, Python's frames are fed to a connection here and what its
// handlers got and its windows are compared with what Python expects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game_packet_codec.h"
#include "net/link/game_connection.h"
#include "net_test_support.h"

namespace {

using net_test::BuildPacket;
using net_test::Hex;
using net_test::LoadData;
using net_test::LoopbackLinks;
using net_test::NetworkFixture;
using net_test::RecordingObject;

// Reports 0 for every player's previous block end and ignores lowering, so a lost block shows up
// here only as mask bits that become pending again.
struct OracleSenderState : ReliableBlockState {
  uint32_t PreviousBlockEnd(uint8_t) const override { return 0; }
  void LowerPreviousBlockEnd(uint8_t, uint32_t) override {}
};

// Writes a line script for each case: "widths" and "sender" describe objects, "recv" is a packet
// given to the connection and "sent" a packet it built. The lines stand in the order things
// happened, so a reader can follow the connection's state from top to bottom.
class GamePacketOracle : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    const char* path = std::getenv("AGFX_GAME_PACKET_FILE");
    if (path == nullptr) GTEST_SKIP() << "AGFX_GAME_PACKET_FILE is not set";
    out_.open(path);
    ASSERT_TRUE(out_) << path;
  }
  // Runs after a skipped SetUp too. The session holds a plain pointer to the sender, which
  // objects_ owns, so the pointer is cleared before the objects go.
  void TearDown() override {
    GetSessionManager().SetMessageSender(nullptr, nullptr);
    objects_.clear();
    NetworkFixture::TearDown();
  }

  // Starts a case on a fresh connection whose first packet has sequence 1. Reset ends the previous
  // connection, so connection_ must be looked up again, and references returned by Add die here.
  void Begin(const char* name, uint32_t level = 3) {
    GetSessionManager().Reset();
    objects_.clear();
    Links().sent.clear();
    const uint32_t id = GetSessionManager().AddConnection(
        PeerLinkRecord{LoopbackLinks::Handle(1), 0, 0, 1}, 1, 4);
    connection_ = GetSessionManager().FindGameConnection(id);
    connection_->SetLevel(level);
    out_ << "case " << name << "\n";
    peerSequence_ = 0;
  }
  RecordingObject& Add(uint32_t classId, std::vector<int> widths, NetObjectParams params = {3, 1, 0, 1}) {
    objects_.push_back(std::make_unique<RecordingObject>(classId, widths, 255, params));
    // Entry bodies carry no length, so the reader needs each id's field widths to find where the
    // next entry starts.
    out_ << "widths " << objects_.back()->netId;
    for (int w : widths) out_ << " " << w;
    out_ << "\n";
    return *objects_.back();
  }
  // A packet from the peer with its next sequence (or the one given).
  void Receive(const AckWindow& window, uint32_t sequence = 0) {
    // Sequence 0 means "the next one". An explicit sequence also moves the counter: after
    // Receive(w, 5) the next default is 6.
    peerSequence_ = sequence != 0 ? sequence : peerSequence_ + 1;
    const std::vector<uint8_t> data = BuildPacket(peerSequence_, window, {});
    // This line holds the bare packet data, while a "sent" line holds the whole frame with its
    // lengths and CRC.
    out_ << "recv " << Hex(data) << "\n";
    BitStream& stream = GetSessionManager().PacketStream();
    LoadData(stream, data);
    connection_->ReceivePacket(stream);
  }
  void Send() {
    auto& session = GetSessionManager();
    connection_->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    out_ << "sent " << Hex(Links().sent[LoopbackLinks::Handle(1)].back()) << "\n";
  }
  // Arrived(1, 10, {8, 9}) gives a window whose latest is 10 and in which 8 and 9 are missing.
  static AckWindow Arrived(uint32_t first, uint32_t last, std::vector<uint32_t> except = {}) {
    AckWindow w;
    for (uint32_t s = first; s <= last; ++s) {
      bool skip = false;
      for (uint32_t e : except) skip = skip || e == s;
      if (!skip) w.Advance(s);
    }
    return w;
  }

  std::ofstream out_;
  GameConnection* connection_ = nullptr;
  std::vector<std::unique_ptr<RecordingObject>> objects_;
  uint32_t peerSequence_ = 0;
  OracleSenderState senderState_;
};

TEST_F(GamePacketOracle, ServerPacketsForPython) {
  Begin("window-sizes");
  Add(47, {8});
  Send();  // every bit set: 33 bits
  for (uint32_t s = 1; s <= 100; ++s) {
    if (s != 49) Receive(AckWindow{}, s);  // 49 is bit 50: word 3
  }
  Send();

  Begin("five-after-seven");
  // The late 5 is dropped as an old packet, so latest stays 7.
  for (uint32_t s : {1, 2, 3, 4, 6, 7, 5}) Receive(AckWindow{}, s);
  Send();

  Begin("eight-after-five");
  // The window jumps from 5 to 8, leaving 6 and 7 as the gap.
  for (uint32_t s : {1, 2, 3, 4, 5, 8}) Receive(AckWindow{}, s);
  Send();

  Begin("ack-of-ten");
  RecordingObject& sender = Add(1, {8, 8, 8, 8}, {0, 1, 0, 4});
  out_ << "sender " << sender.netId << "\n";
  GetSessionManager().SetMessageSender(&sender, &senderState_);
  // Packet 1 carries the sender's initial mask, and the window after packet 7 settles its record.
  // Packets 8, 9 and 10 then carry one block bit each; clearing the mask after each Send keeps a
  // bit out of the following packet.
  for (uint32_t packet = 1; packet <= 10; ++packet) {
    if (packet == 8) sender.dirtyMask = 0b0001;
    if (packet == 9) sender.dirtyMask = 0b0010;
    if (packet == 10) sender.dirtyMask = 0b0100;
    Send();
    sender.dirtyMask = 0;
    if (packet == 7) Receive(Arrived(1, 7));
  }
  // 10 arrived without 8 and 9, so their bits 0b0001 and 0b0010 become pending again and packet 11
  // carries both.
  Receive(Arrived(1, 10, {8, 9}));
  Send();  // 8's and 9's blocks again
  // The next Begin destroys the sender object, so the session must let go of it first.
  GetSessionManager().SetMessageSender(nullptr, nullptr);

  Begin("empty-pack");
  // An object that writes no bits leaves no entry, so the packet holds just the second object's
  // 12-bit body.
  Add(47, {0});
  Add(47, {8, 4});
  Send();

  Begin("level-gating", 0);
  const uint32_t required[] = {0, 1, 3, 0xFFFFFFFF};
  for (uint32_t r : required) Add(47, {8}).requiredLevel = r;
  for (uint32_t level : {0, 1, 3}) {
    connection_->SetLevel(level);
    // Objects already sent must be dirtied to go again. The three packets then hold 1, 2 and 3
    // entries; the object requiring 0xFFFFFFFF stays out of all of them.
    for (auto& o : objects_) o->dirtyMask = 1;
    Send();
  }

  Begin("full-packet");
  // Each entry takes 15 + 100 = 115 bits. After a 73-bit header 3767 of the 3840 bits remain, so
  // 32 entries (3680 bits) fit and the other 8 go in the second packet.
  for (int i = 0; i < 40; ++i) Add(254, {25, 25, 25, 25});
  Send();
  Send();

  Begin("hundred-entries");
  // At 16 bits an entry, size is no limit here: the cap of 100 entries splits them into 100 and
  // 50.
  for (int i = 0; i < 150; ++i) Add(254, {1});
  Send();
  Send();
}

// --- Python's frames here ---------------------------------------------------------------------

class GamePacketsFromPython : public NetworkFixture {};

// "-" stands for no bytes. A last unpaired digit is ignored, and std::stoul throws on text that is
// not hex.
std::vector<uint8_t> OracleBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Replays the script line by line. A "case" line must come first, since it makes the connection
// the other lines use; "handled", "received" and "acked" check the state left by the lines before
// them.
TEST_F(GamePacketsFromPython, PythonPacketsAreHandledAsPythonReadsThem) {
  const char* path = std::getenv("AGFX_GAME_PACKET_PEER_FILE");
  if (path == nullptr) GTEST_SKIP() << "AGFX_GAME_PACKET_PEER_FILE is not set";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::unique_ptr<RecordingObject>> objects;
  GameConnection* connection = nullptr;
  const PeerLinkRecord peer{LoopbackLinks::Handle(2), 0, 0, 2};
  std::string caseName;
  int frames = 0;
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    SCOPED_TRACE(caseName + ": " + line.substr(0, 60));
    if (kind == "case") {
      words >> caseName;
      GetSessionManager().Reset();
      objects.clear();
      const uint32_t id = GetSessionManager().AddConnection(peer, 2, 4);
      connection = GetSessionManager().FindGameConnection(id);
      connection->SetLevel(3);
      ++cases;
    } else if (kind == "object") {
      uint32_t netId = 0;
      words >> netId;
      objects.push_back(std::make_unique<RecordingObject>(GivenNetId{netId}, std::vector<int>{8}));
      ASSERT_TRUE(objects.back()->IsRegistered());
    } else if (kind == "tick") {
      // Sending advances our sequence. A window that acknowledges a packet not yet sent is
      // ignored, so ticks must precede the frames that acknowledge them.
      auto& session = GetSessionManager();
      connection->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    } else if (kind == "frame") {
      std::string hex;
      words >> hex;
      // Cleared for each frame, so a "handled" line covers the latest frame alone; a refused frame
      // leaves the list empty.
      RecordingObject::handled.clear();
      Links().Deliver(peer.link, OracleBytes(hex));
      BitStream& stream = GetSessionManager().PacketStream();
      while (ReceiveFrame(peer, stream) == kFrameLoaded) connection->ReceivePacket(stream);
      ++frames;
    } else if (kind == "handled") {
      // Pairs of target id (or "-") and value, in order.
      std::vector<std::string> got;
      for (const auto& m : RecordingObject::handled) {
        EXPECT_EQ(m.sender, 4);
        // An entry without a live target is listed under kNoNetId in decimal.
        got.push_back(std::to_string(m.targetId) + ":" + std::to_string(m.fields.at(0)));
      }
      std::vector<std::string> expected;
      for (std::string pair; words >> pair;) expected.push_back(pair);
      EXPECT_EQ(got, expected);
    } else if (kind == "received" || kind == "acked") {
      const AckWindow& w = kind == "received" ? connection->Received() : connection->Acked();
      uint32_t latest = 0;
      words >> latest;
      EXPECT_EQ(w.latest, latest);
      for (int i = 0; i < AckWindow::kWords; ++i) {
        // A word missing from the line is compared as 0.
        uint32_t word = 0;
        words >> word;
        EXPECT_EQ(w.words[i], word) << "word " << i;
      }
    }
  }
  // Without these minimums an empty or cut-off file would pass with little or nothing compared.
  EXPECT_GE(cases, 5);
  EXPECT_GE(frames, 10);
}

}  // namespace
