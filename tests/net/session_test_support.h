#pragma once

// Shared by the session tests: the whole network made as the server makes it (driver started,
// session info, message sender) on the in-process link and a manual clock, and a console's
// side written from the packet and block layouts: it reads the server's packets and builds
// the console's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/ack_window.h"
#include "net/wire/bit_stream.h"
#include "net_test_support.h"

namespace net_test {

constexpr int64_t kSessionMs = 1'000'000;

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock);
    DestroyNetDriver();
    InstallNetHostHooks(nullptr, hostCallbacks);
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    GetSessionManager().Reset();
    LoopbackLinks::Get().Install();
    RecordingObject::handled.clear();
    RecordingObject::messageBits = 12;
    NetDriver* driver = CreateNetDriver();
    ASSERT_NE(driver, nullptr);
    driver->Start();
    GetSessionInfo()->SetServer();
  }
  void TearDown() override {
    SessionManager::SetStalledPeerHook(nullptr);
    SessionManager::SetLostConnectionHooks({});
    DestroyNetDriver();
    GetSessionManager().Reset();
    LoopbackLinks::Get().Uninstall();
    ResetNetIdRegistry();
    InstallNetHostHooks(nullptr, nullptr);
    SetTimeSource(nullptr);
  }

  // Installed before the network is made, when a test sets it in its constructor.
  const NetHostCallbackTable* hostCallbacks = nullptr;

  static LoopbackLinks& Links() { return LoopbackLinks::Get(); }
  static SessionInfo& Info() { return *GetSessionInfo(); }
  static NetSender& Sender() { return *GetNetSender(); }

  // A peer on link n under remote id 100 + n; its player index.
  static int32_t Join(int n, const char* persona = "player") {
    PeerLinkRecord peer{LoopbackLinks::Handle(n), 0, 0, static_cast<uint32_t>(100 + n)};
    const uint32_t id = AddPeerConnection(peer, static_cast<uint32_t>(100 + n), persona);
    GameConnection* c = GetSessionManager().FindConnection(id);
    return c != nullptr ? c->PlayerIndex() : -1;
  }
  static GameConnection* ConnectionOf(int32_t player) {
    return GetSessionManager().FindByPlayerIndex(static_cast<uint8_t>(player));
  }
  // One network tick `ms` milliseconds after the last.
  void Tick(int64_t ms = 134) {
    clock.Advance(ms * kSessionMs);
    GetNetDriver()->Tick();
  }

  ManualTimeSource clock{5'000 * kSessionMs};
};

// A message block as it travels.
struct WireBlock {
  uint32_t start = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t count = 0;
  struct Message {
    uint32_t sequence;
    uint32_t target;
    uint32_t value;
  };
  std::vector<Message> messages;
};

// A server packet as a console reads it. Message bodies are one 12-bit value unless told
// otherwise (the recording objects' messages).
struct WirePacket {
  uint32_t sequence = 0;
  AckWindow acked;
  std::optional<uint32_t> playerIndex;
  std::optional<WireBlock> block;
  std::vector<uint32_t> otherIds;
  bool ok = false;
};

// The body width of a message by its sequence; its first 12 bits (or fewer) are its value.
using WireBodyBits = std::function<int(uint32_t sequence)>;

inline bool ReadWireBlock(BitStream& s, WireBlock& b, const WireBodyBits& bodyBits) {
  if (!s.ReadBits(b.start, 18) || !s.ReadBits(b.first, 18) || !s.ReadBits(b.last, 18) ||
      !s.ReadBits(b.count, 7)) {
    return false;
  }
  for (uint32_t i = 0; i < b.count; ++i) {
    WireBlock::Message m{};
    if (!s.ReadBits(m.sequence, 18) || !s.ReadNetId(m.target)) return false;
    int bits = bodyBits ? bodyBits(m.sequence) : 12;
    if (!s.ReadBits(m.value, bits < 12 ? bits : 12)) return false;
    for (bits -= 12; bits > 0; bits -= 24) {
      uint32_t skip = 0;
      if (!s.ReadBits(skip, bits < 24 ? bits : 24)) return false;
    }
    b.messages.push_back(m);
  }
  return true;
}

// Objects other than the two singletons are recording objects whose state is skipped: the
// tests that read packets give them nothing pending.
inline WirePacket ReadWirePacket(const std::vector<uint8_t>& frame,
                                 const WireBodyBits& bodyBits = nullptr) {
  WirePacket p;
  const std::vector<uint8_t> data = LoopbackLinks::DataOf(frame);
  BitStream s;
  s.Reset();
  for (uint8_t byte : data) s.WriteBits(static_cast<uint32_t>(byte), 8);
  s.SetPosition(0);
  bool closing = false;
  uint32_t count = 0;
  if (!s.ReadBits(p.sequence, 32) || !AckWindow::Read(s, p.acked) || !s.ReadBool(closing) ||
      !s.ReadBits(count, 7)) {
    return p;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!s.ReadNetId(id)) return p;
    if (id == MakeNetId(255, 0)) {
      uint32_t index = 0;
      if (!s.ReadBits(index, 8)) return p;
      p.playerIndex = index;
    } else if (id == MakeNetId(255, 1)) {
      WireBlock b;
      if (!ReadWireBlock(s, b, bodyBits)) return p;
      p.block = b;
    } else {
      p.otherIds.push_back(id);
      return p;
    }
  }
  p.ok = true;
  return p;
}

// A console's packet: its sequence, its window of the server's packets, then its entries.
class ConsolePacket {
 public:
  ConsolePacket(uint32_t sequence, const AckWindow& acked) {
    s_.Reset();
    s_.WriteU32(sequence);
    acked.Write(s_);
    s_.WriteBool(false);
    countAt_ = s_.GetPosition();
    s_.WriteBits(0u, 7);
  }
  BitStream& Entry(uint32_t netId) {
    ++count_;
    s_.WriteNetId(netId);
    return s_;
  }
  // A block of messages to recording objects: {sequence, target, value}.
  ConsolePacket& Block(uint32_t start, const std::vector<WireBlock::Message>& messages,
                       int messageBits = 12) {
    BitStream& s = Entry(MakeNetId(255, 1));
    s.WriteBits(start & 0x3FFFF, 18);
    s.WriteBits(messages.empty() ? start & 0x3FFFF : messages.front().sequence & 0x3FFFF, 18);
    s.WriteBits(messages.empty() ? start & 0x3FFFF : messages.back().sequence & 0x3FFFF, 18);
    s.WriteBits(static_cast<uint32_t>(messages.size()), 7);
    for (const auto& m : messages) {
      s.WriteBits(m.sequence & 0x3FFFF, 18);
      s.WriteNetId(m.target);
      s.WriteBits(m.value, messageBits);
    }
    return *this;
  }
  ConsolePacket& Level(uint32_t level) {
    BitStream& s = Entry(MakeNetId(255, 0));
    s.WriteBool(false);
    s.WriteBits(level, 32);
    return *this;
  }
  ConsolePacket& AskIndex() {
    Entry(MakeNetId(255, 0)).WriteBool(true);
    return *this;
  }
  std::vector<uint8_t> Frame() {
    const int end = s_.GetPosition();
    s_.SetPosition(countAt_);
    s_.WriteBits(static_cast<uint32_t>(count_), 7);
    s_.SetPosition(end);
    return LoopbackLinks::Framed(Bytes(s_));
  }

 private:
  BitStream s_;
  int countAt_ = 0;
  int count_ = 0;
};

}  // namespace net_test
