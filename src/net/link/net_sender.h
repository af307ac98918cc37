#pragma once

// Wire layout. The message sender is one entry of a packet (net/link/game_connection.h); its
// body is one block of messages for that peer, in the bit stream's order:
//   start        18 bits: the sequence the block goes on from (the end of the peer's previous
//                block; 0 before his first)
//   first, last  18 bits each: the sequences of its first and its last message
//   count        7 bits: at most 127 messages
//   messages     each its sequence (18 bits), its target's net id (15 bits), then its body,
//                with no length: the target's handler reads it whole
// A sequence travels as its low 18 bits and compares modulo 2^18. A peer takes a block when
// the sequence he expects lies from start to last, acts on the messages from it on and then
// expects last + 1. A block without messages {0, base, base - 1, 0} moves a joining peer's
// expected sequence to his base.

#include <cstdint>
#include <functional>
#include <vector>

#include "net/link/game_connection.h"
#include "net/objects/net_object.h"
#include "net/wire/bit_stream.h"
#include "net/wire/message_ring.h"
#include "platform/sequence_order.h"

// The message sender: one-off game messages addressed to a networked object and a set of
// players, delivered reliably and in order. Every message is queued once with a sequence
// number; each connection packs the messages its player has not received yet as one block per
// packet, and goes back to the first lost one. The same object reads the players' blocks and
// hands each message to its target's handler.

// Message ids of the families the server's command, chat and avatar objects speak.
constexpr uint32_t kNetMessageAvatar = 8;
constexpr uint32_t kNetMessageAdminCommand = 15;
constexpr uint32_t kNetMessageChat = 147;

// The net id of a family's session singleton: owner 255, serial = the family's id, the same
// on every machine.
constexpr uint32_t FamilySingletonNetId(uint32_t family) { return MakeNetId(kNetOwnerNobody, family); }

// Bit i: the peer of player index i.
using PeerMask = uint32_t;
constexpr PeerMask kEveryPeer = 0xFFFFFFFF;

// The mask of one player's peer; 0 outside 0-31 (a shift past the word is undefined).
PeerMask PeerMaskOf(int32_t playerIndex);
// Every player but that one; 255 (nobody) gives every player.
PeerMask PeerMaskExcept(int32_t playerIndex);

// Sequences travel as their low 18 bits and compare modulo 2^18.
constexpr int kMessageSequenceBits = 18;
constexpr uint32_t kMessageSequenceMask = (1u << kMessageSequenceBits) - 1;
constexpr int kMessageCountBits = 7;
constexpr int kMessageBlockHeadBits = 3 * kMessageSequenceBits + kMessageCountBits;
constexpr int kMessageHeadBits =
    kMessageSequenceBits + BitStream::kNetIdOwnerBits + BitStream::kNetIdSerialBits;
// The largest body an empty block can carry in a packet with the largest packet head
// (sequence, the widest acknowledgement window, the closing bit, the entry count) and the
// sender's entry id.
constexpr int kMaxMessageBodyBits = BitStream::kMaxBits - (32 + 169 + 1 + 7) -
                                    (BitStream::kNetIdOwnerBits + BitStream::kNetIdSerialBits) -
                                    kMessageBlockHeadBits - kMessageHeadBits;

// a - b as a signed 18-bit difference.
constexpr int32_t MessageSequenceDiff(uint32_t a, uint32_t b) {
  return SequenceDiff<kMessageSequenceBits>(a, b);
}

struct MessageHeader {
  uint32_t peerMask;
  uint32_t sequence;
  uint16_t dataOffset;
  uint16_t bits;
  uint32_t target;
};

struct PeerMessageState {
  uint32_t baseSequence = 0;
  uint32_t lastPending = 0;
  uint32_t highestQueued = 0;
  uint32_t blockEnd = 0;
  uint32_t previousBlockEnd = 0;
  // Receiving side, 18 bits.
  uint32_t expected = 0;
  // A console starts expecting sequence 0 and compares modulo 2^18: a base too far from 0
  // would read as old. Until an empty block that moves it to the base is acknowledged, only
  // that block is sent; after it, blocks from the base start there.
  uint8_t priming = 0;
  uint8_t primed = 0;
};

// What a test observer sees of every message queued.
struct SentMessage {
  // The target's family (its serial) and its whole net id.
  uint32_t messageId;
  uint32_t target;
  PeerMask mask;
  std::vector<uint8_t> bytes;
  int32_t bits;
};

class NetSender : public NetObject, public ReliableBlockState {
 public:
  static constexpr uint32_t kClassId = 1;
  static constexpr size_t kDataRingBytes = 64 * 1024;
  static constexpr size_t kHeaderRingBytes = 32 * 1024;
  static constexpr int kPeers = 32;

  // The session's connections, which outlive the sender.
  explicit NetSender(PlayerConnections& connections);
  ~NetSender() override;

  // Starts a message to that object (or net id); an unfinished one is discarded.
  BitStream& BeginMessage(const NetObject& target, PeerMask mask);
  BitStream& BeginMessageTo(uint32_t targetNetId, PeerMask mask);
  // To the session singleton of a family (FamilySingletonNetId).
  BitStream& BeginMessage(uint32_t family, PeerMask mask) {
    return BeginMessageTo(FamilySingletonNetId(family), mask);
  }
  BitStream& GetStream() { return stream_; }
  // Ends the message: true when it was queued. An empty message takes no sequence; one that
  // overflowed its stream, or longer than a packet can carry, is refused (and counted).
  bool SendMessage();

  // A player joined: it gets the messages queued from now on.
  void ResetPeer(uint8_t playerIndex);
  // A player left: the channel forgets him (no room is kept for him).
  void RemovePeer(uint8_t playerIndex);
  const PeerMessageState& Peer(uint8_t playerIndex) const { return peers_[playerIndex & 31]; }
  uint32_t NextSequence() const { return nextMessageSequence_; }
  // The players whose channels are set up: a message queued now reaches them.
  PeerMask ActivePeers() const { return activePeers_; }
  int QueuedMessages() const { return queued_; }
  // The next message gets this sequence. Only while nothing is queued (tests of the wrap).
  void StartSequencesAt(uint32_t sequence);
  // The next sequence expected from a player (tests of the wrap).
  void SetExpected(uint8_t playerIndex, uint32_t sequence) {
    peers_[playerIndex & 31].expected = sequence & kMessageSequenceMask;
  }

  // The player whose packet is being handled: what is queued meanwhile is his doing (a relay
  // of his message, an answer to it). kNetOwnerNobody outside his packets: the server's own.
  void SetOrigin(uint8_t playerIndex) { origin_ = playerIndex; }
  uint8_t Origin() const { return origin_; }

  // Players the session must remove, each answered once: those whose oldest needed message had
  // to be dropped to make room (their channel stays stopped until they leave), and those whose
  // messages filled the rings (blamed: their queued messages are withdrawn so that nobody else
  // loses one, and what they cause until they are gone is refused).
  PeerMask TakeStalledPeers();
  PeerMask StalledPeers() const { return stalled_; }
  bool IsBlamed(uint8_t playerIndex) const { return (blamed_ & PeerMaskOf(playerIndex)) != 0; }

  struct Counters {
    uint32_t emptyMessages = 0;
    uint32_t refusedMessages = 0;
    uint32_t droppedMessages = 0;
    uint32_t stalledPeers = 0;
    uint32_t blamedPeers = 0;
    uint32_t withdrawnMessages = 0;
    uint32_t skippedBlocks = 0;
    uint32_t brokenBlocks = 0;
  };
  const Counters& GetCounters() const { return counters_; }

  // Every queued message is shown to the observer (tests).
  using Observer = std::function<void(const SentMessage&)>;
  static void SetObserver(Observer observer);

  // --- as a networked object -----------------------------------------------------------------
  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  uint32_t RemoveSentBits(uint32_t, uint32_t) override { return packResult_; }
  uint32_t MergeDirtyMask(uint32_t pending, uint32_t dirty) override;
  bool IsMaskEmpty(uint32_t pending) override { return pending == dirtyMask; }
  void ClearDirtyMask() override {}
  uint32_t GetRequiredLevel() override { return 1; }
  uint32_t ResetDirtyMask() override {
    dirtyMask = 0;
    return 0;
  }
  NetMessageHandler GetHandler() override;

  uint32_t PreviousBlockEnd(uint8_t playerIndex) const override;
  void BlockDelivered(uint8_t playerIndex, uint32_t packedValue) override;
  void LowerPreviousBlockEnd(uint8_t playerIndex, uint32_t value) override;

  // Reads one block of player p's messages (the dispatcher).
  void ReceiveBlock(uint8_t sender, BitStream& stream);

 private:
  static constexpr int kHeaderSlots = static_cast<int>(kHeaderRingBytes / sizeof(MessageHeader));

  MessageHeader HeaderAt(int index) const;
  // The header ring's slot of the queued message at that index (its origin's place).
  int SlotOf(int index) const;
  // Index of the first queued message with that sequence or a later one, -1 when none is.
  // Queued sequences grow but may have gaps (withdrawn messages).
  int IndexFrom(uint32_t sequence) const;
  int NextIndexFor(int index, uint8_t peer) const;
  void MakeRoom(size_t headerBytes, size_t dataBytes);
  // Where a player's channel would resend from; false when he can need nothing.
  bool NeedsFrom(uint8_t peer, uint32_t* from) const;
  bool NeededBy(const MessageHeader& header, uint8_t peer) const;
  PeerMask NeedersOf(const MessageHeader& header) const;
  // The player whose messages hold more than half of what the rings keep for someone; -1.
  int32_t FindFiller() const;
  // The filler goes: his channel stops and his queued messages leave the rings.
  void Withdraw(uint8_t filler);
  // A player's index is free: what he caused counts as nobody's from now on.
  void ForgetOrigin(uint8_t playerIndex);
  // The oldest message leaves the rings; the players who still needed it are stalled.
  void DropOldest(PeerMask needers);

  PlayerConnections* connections_;
  uint8_t building_ = 0;
  uint32_t nextMessageSequence_ = 0;
  uint32_t packResult_ = 0;
  PeerMessageState peers_[kPeers];
  PeerMask activePeers_ = 0;
  PeerMask stalled_ = 0;
  PeerMask unreported_ = 0;
  PeerMask blamed_ = 0;
  uint8_t origin_ = kNetOwnerNobody;
  BitStream stream_;
  uint32_t messageTarget_ = 0;
  PeerMask messagePeers_ = 0;
  MessageRing data_;
  MessageRing headers_;
  // Who caused each queued message, by its header's slot.
  uint8_t origins_[kHeaderSlots] = {};
  int queued_ = 0;
  Counters counters_;
};

// The message dispatcher: the handler of the message sender's id.
void DispatchMessageBlock(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
