#pragma once

#include <cstdint>
#include <vector>

#include "net/bit_stream.h"

// The sender of outgoing game messages. Until the session's connections exist it only records
// what would go out (message id, peer mask, the packed bytes), which the server's tests read.

// Message ids of the families the server's command, chat and avatar objects speak.
constexpr uint32_t kNetMessageAvatar = 8;
constexpr uint32_t kNetMessageAdminCommand = 15;
constexpr uint32_t kNetMessageChat = 147;

// Bit i: the peer of player index i.
using PeerMask = uint32_t;

// The mask of one player's peer; 0 outside 0-31 (a shift past the word is undefined).
PeerMask PeerMaskOf(int32_t playerIndex);
// Every connected peer but that player's; 255 (nobody) gives every connected peer.
PeerMask PeerMaskExcept(int32_t playerIndex);

struct SentMessage {
  uint32_t messageId;
  PeerMask mask;
  std::vector<uint8_t> bytes;
  int32_t bits;
};

class NetSender {
 public:
  // Starts a message on an object's family; the stream is cleared.
  BitStream& BeginMessage(uint32_t messageId, PeerMask mask);
  BitStream& GetStream() { return stream_; }
  // Sends the message begun last. One that overflowed, or has no peer to go to, is dropped.
  void SendMessage();

  // The peers of the session: bit i while player index i is connected.
  void SetConnectedPeers(PeerMask mask) { connected_ = mask; }
  PeerMask ConnectedPeers() const { return connected_; }

  const std::vector<SentMessage>& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  int32_t Dropped() const { return dropped_; }

 private:
  BitStream stream_;
  uint32_t messageId_ = 0;
  PeerMask mask_ = 0;
  bool open_ = false;
  PeerMask connected_ = 0;
  std::vector<SentMessage> sent_;
  int32_t dropped_ = 0;
};

NetSender& GetNetSender();
