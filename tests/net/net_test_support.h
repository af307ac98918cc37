#pragma once

// Shared by the networked-object and game-connection tests: an in-process stand-in for the
// game packet link, a networked object that records what the network core asks of it, and a
// fixture that starts the object side of the network on a fresh registry.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/net_message_ids.h"
#include "net/link/game_connection.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"

namespace net_test {

// Frames queue per link handle; the handles are addresses of these queues' keys only.
class LoopbackLinks {
 public:
  static LoopbackLinks& Get() {
    static LoopbackLinks links;
    return links;
  }
  static NetGameLink* Handle(int n) {
    return reinterpret_cast<NetGameLink*>(static_cast<uintptr_t>(0x1000 + 16 * n));
  }
  void Install() {
    static const GameLinkOps ops = {&Send, &Recv, &Queued};
    sent.clear();
    inbox.clear();
    SetGameLinkOps(&ops);
  }
  void Uninstall() { SetGameLinkOps(nullptr); }

  // The data bytes of a frame in the fixed layout (head, {0, CRC}, data).
  static std::vector<uint8_t> DataOf(const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + 16, frame.end());
  }
  // A frame as the link hands it over: head {size, payload length, 5, 0}, then the payload.
  static std::vector<uint8_t> RawFrame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(8 + payload.size());
    const uint32_t size = static_cast<uint32_t>(payload.size() + 8);
    std::memcpy(&frame[0], &size, 4);
    frame[4] = static_cast<uint8_t>(payload.size());
    frame[5] = static_cast<uint8_t>(payload.size() >> 8);
    frame[6] = 5;
    if (!payload.empty()) std::memcpy(&frame[8], payload.data(), payload.size());
    return frame;
  }
  static std::vector<uint8_t> Framed(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> payload(8 + data.size(), 0);
    const uint32_t crc = RQ::Crc32Bytes(data.data(), static_cast<std::ptrdiff_t>(data.size()));
    std::memcpy(&payload[4], &crc, 4);
    if (!data.empty()) std::memcpy(&payload[8], data.data(), data.size());
    return RawFrame(payload);
  }
  void Deliver(NetGameLink* link, const std::vector<uint8_t>& frame) {
    inbox[link].push_back(frame);
  }

  std::map<NetGameLink*, std::vector<std::vector<uint8_t>>> sent;
  std::map<NetGameLink*, std::deque<std::vector<uint8_t>>> inbox;

 private:
  static int32_t Send(NetGameLink* link, NetGamePacket* packets, int32_t) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(packets);
    const size_t length = static_cast<size_t>(bytes[4] | bytes[5] << 8);
    Get().sent[link].emplace_back(bytes, bytes + 8 + length);
    return static_cast<int32_t>(8 + length);
  }
  static int32_t Queued(NetGameLink* link) {
    size_t bytes = 0;
    for (const auto& frame : Get().inbox[link]) bytes += frame.size();
    return static_cast<int32_t>(bytes);
  }
  static int32_t Recv(NetGameLink* link, void* buffer, int32_t, int32_t capacity) {
    auto& queue = Get().inbox[link];
    if (queue.empty() || static_cast<int32_t>(queue.front().size()) > capacity) return 0;
    const std::vector<uint8_t> frame = queue.front();
    queue.pop_front();
    std::memcpy(buffer, frame.data(), frame.size());
    return static_cast<int32_t>(frame.size());
  }
};

// What a recording object's handler saw.
struct HandledMessage {
  uint8_t sender;
  uint32_t targetId;  // kNoNetId for a null target
  std::vector<uint32_t> fields;
};

// A networked object whose state is a list of fields of fixed widths: bit i of the pending
// mask selects field i. Its messages carry one field of `messageBits` bits.
class RecordingObject : public NetObject {
 public:
  RecordingObject(uint32_t classId, std::vector<int> widths, uint8_t owner = kNetOwnerNobody,
                  NetObjectParams params = {3, 1, 0, 1})
      : NetObject(params, classId, MaskOf(widths), owner), widths_(std::move(widths)) {}
  RecordingObject(GivenNetId id, std::vector<int> widths, NetObjectParams params = {3, 1, 0, 1})
      : NetObject(params, id, MaskOf(widths)), widths_(std::move(widths)) {}

  static uint32_t MaskOf(const std::vector<int>& widths) {
    return widths.size() >= 32 ? 0xFFFFFFFFu : (1u << widths.size()) - 1;
  }

  uint32_t PackUpdate(uint8_t peer, BitStream& stream, uint32_t pending, bool flag) override {
    packs.push_back({peer, pending, flag});
    uint32_t written = 0;
    for (size_t i = 0; i < widths_.size(); ++i) {
      if (!((pending >> i) & 1)) continue;
      stream.WriteBits(values.size() > i ? values[i] : static_cast<uint32_t>(i + 1), widths_[i]);
      if (stream.HasOverflowed()) return written;
      written |= 1u << i;
    }
    return written;
  }
  uint32_t GetRequiredLevel() override { return requiredLevel; }
  NetMessageHandler GetHandler() override { return &Handle; }
  void AddBytesSent(uint32_t bytes) override { bytesSent += bytes; }
  void AddBytesReceived(uint32_t bytes) override { bytesReceived += bytes; }
  void OnUpdateDeferred() override { ++deferred; }

  // Reads one field of `messageBits` bits (every recording object uses the same width).
  static void Handle(uint8_t sender, BitStream* stream, NetObject* target, bool) {
    HandledMessage message{sender, target != nullptr ? target->netId : kNoNetId, {}};
    uint32_t value = 0;
    if (!stream->ReadBits(value, messageBits)) return;
    message.fields.push_back(value);
    handled.push_back(message);
  }

  struct Pack {
    uint8_t peer;
    uint32_t pending;
    bool flag;
  };
  std::vector<Pack> packs;
  std::vector<uint32_t> values;
  uint32_t requiredLevel = 3;
  uint32_t bytesSent = 0;
  uint32_t bytesReceived = 0;
  int deferred = 0;

  static inline int messageBits = 12;
  static inline std::vector<HandledMessage> handled;

 private:
  std::vector<int> widths_;
};

// The network's object side started on a fresh registry holding the program's ids, the
// in-process link installed, the session manager empty.
class NetworkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallNetHostHooks(nullptr, nullptr);
    ResetNetIdRegistry();
    RegisterNetMessageIds();
    GetSessionManager().Reset();
    ASSERT_TRUE(StartNetworkObjects(GetSessionManager()));
    SetNetLocalPlayerIndex(kNetOwnerNobody);
    GetSessionManager().SetMessageSender(nullptr, nullptr);
    LoopbackLinks::Get().Install();
    RecordingObject::handled.clear();
    RecordingObject::messageBits = 12;
  }
  void TearDown() override {
    GetSessionManager().SetMessageSender(nullptr, nullptr);
    GetSessionManager().Reset();
    StopNetworkObjects();
    LoopbackLinks::Get().Uninstall();
    ResetNetIdRegistry();
    SetNetLocalPlayerIndex(kNetOwnerNobody);
  }

  static LoopbackLinks& Links() { return LoopbackLinks::Get(); }
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

inline std::vector<uint8_t> Bytes(const BitStream& stream) {
  return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetByteLength());
}

}  // namespace net_test
