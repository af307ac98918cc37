/*
 * Builds one message at a time in a shared stream, between BeginMessage and SendMessage, and
 * records it in a list.
 */
#include "net/net_sender.h"

PeerMask PeerMaskOf(int32_t playerIndex) {
  if (playerIndex < 0 || playerIndex > 31) return 0;
  return PeerMask{1} << playerIndex;
}

PeerMask PeerMaskExcept(int32_t playerIndex) {
  // With players 0, 1 and 3 connected (0b1011), 3 gives 0b0011; 255 has mask 0, so nobody is
  // removed.
  return GetNetSender().ConnectedPeers() & ~PeerMaskOf(playerIndex);
}

BitStream& NetSender::BeginMessage(uint32_t messageId, PeerMask mask) {
  stream_.Reset();
  messageId_ = messageId;
  mask_ = mask;
  open_ = true;
  return stream_;
}

void NetSender::SendMessage() {
  // A repeated call is neither recorded nor counted as dropped.
  if (!open_) return;
  open_ = false;
  if (stream_.HasOverflowed() || mask_ == 0) {
    ++dropped_;
    return;
  }
  const int32_t length = stream_.GetByteLength();
  SentMessage message{messageId_, mask_,
                      std::vector<uint8_t>(stream_.GetData(), stream_.GetData() + length),
                      stream_.GetHighestBit() + 1};
  sent_.push_back(std::move(message));
}

NetSender& GetNetSender() {
  static NetSender sender;
  return sender;
}
