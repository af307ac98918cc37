/*
 * Runs a lobby API without a server by writing its connection state directly. A test calls Ready,
 * then Feed or At, each of which ends in an update that lets the API react; callbacks land in
 * seen_ through Record, and Sent parses the replies. Sent doesn't consume anything, so a test
 * calls Drain first when it wants to see new frames only.
 */
#pragma once

// The lobby API fed from memory: frames go straight into its transport's receive side, the
// clock is the manual one, and what it sends is read back from the transport's send buffer.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_transport.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace lobby_api_test {

struct Seen {
  int32_t ident;
  int32_t kind;
  uint32_t command;
  int32_t result;
  std::string text;
};

// The ref must point to a vector of Seen. The text is copied so that it can be read after the
// callback returns, and a null text is kept as an empty string.
inline void Record(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  static_cast<std::vector<Seen>*>(ref)->push_back(
      {message->ident, message->kind, message->command, message->result, message->text != nullptr ? message->text : ""});
}

inline std::vector<uint8_t> FrameBytes(uint32_t command, uint32_t status, const std::string& text) {
  // The length counts header, text and closing NUL, so a text of 6 characters adds 7 bytes to the
  // header; the zero fill supplies the NUL.
  const uint32_t length = static_cast<uint32_t>(kLobbyFrameHeaderSize + text.size() + 1);
  std::vector<uint8_t> bytes(length, 0);
  const uint32_t words[3] = {htonl(command), htonl(status), htonl(length)};
  std::memcpy(bytes.data(), words, sizeof words);
  std::memcpy(bytes.data() + kLobbyFrameHeaderSize, text.data(), text.size());
  return bytes;
}

// The frames in the send buffer: command and payload text.
inline std::vector<std::pair<uint32_t, std::string>> Sent(const LobbyTransport* t) {
  std::vector<std::pair<uint32_t, std::string>> frames;
  int32_t at = 0;
  while (at + kLobbyFrameHeaderSize <= t->sendUsed) {
    uint32_t words[3];
    std::memcpy(words, t->sendBuffer + at, sizeof words);
    const int32_t length = static_cast<int32_t>(ntohl(words[2]));
    // A length below the header size would not move the loop past this frame, and one beyond
    // sendUsed means the frame is incomplete.
    if (length < kLobbyFrameHeaderSize || at + length > t->sendUsed) break;
    frames.emplace_back(ntohl(words[0]),
                        std::string(reinterpret_cast<const char*>(t->sendBuffer + at + kLobbyFrameHeaderSize)));
    at += length;
  }
  return frames;
}

class LobbyApiMemoryFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    clock_.SetMilliseconds(1000);
    api_ = LobbyApiCreate("VERS=agfx-test", Record, &seen_, FourCC("test"));
    ASSERT_NE(api_, nullptr);
    ASSERT_GE(LobbyApiAddCallback(api_, kLobbyApiKindConnection, Record, &seen_), 0);
  }
  void TearDown() override {
    // A test may destroy the API itself and set the pointer to null. The API goes before the
    // socket layer it was created on.
    if (api_ != nullptr) LobbyApiDestroy(api_);
    SocketDestroy(0);
  }

  // An API as it stands after the session key arrived.
  void Ready() {
    ASSERT_EQ(LobbyApiConnect(api_, "lobby.test", 10901, nullptr, nullptr, 0), 0);
    // Forcing the state right after the connect call spares the test the whole login exchange.
    api_->state = FourCC("idle");
    api_->idleDeadline = static_cast<uint32_t>(clock_ms_) + 60000;
    for (int i = 0; i < 16; ++i) api_->sessionKey[i] = static_cast<uint8_t>(0x30 + i);
    api_->sessionKeyKnown = 1;
  }

  void Feed(uint32_t command, uint32_t status, const std::string& text) {
    const std::vector<uint8_t> bytes = FrameBytes(command, status, text);
    // The transport has to accept the whole frame at once, otherwise the update below would work
    // on a part of it.
    ASSERT_EQ(LobbyTransportFeed(api_->transport, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    LobbyApiUpdate(api_);
  }

  // The far end took everything queued.
  void Drain() {
    api_->transport->sendUsed = 0;
    api_->transport->sendProgress = 0;
    api_->transport->frameCount = 0;
  }

  void At(uint64_t ms) {
    // Ready computes the idle deadline from this copy, so it has to move together with the manual
    // clock.
    clock_ms_ = ms;
    clock_.SetMilliseconds(ms);
    LobbyApiUpdate(api_);
  }

  std::vector<Seen> Of(int32_t kind) const {
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }

  online_test::ManualClock clock_;
  uint64_t clock_ms_ = 1000;
  std::vector<Seen> seen_;
  LobbyApi* api_ = nullptr;
};

}  // namespace lobby_api_test
