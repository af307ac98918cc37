#pragma once

// Wire layout. A game frame, as the game packet link carries it (bytes, little-endian):
//   u32 payload length + 8, u16 payload length, u8 5 (the frame kind), u8 0;
//   the payload: u32 0, u32 CRC-32 of the packet, the packet (at most 480 bytes).
// The packet is a bit stream (net/wire/bit_stream.h gives the bit order and the fields):
//   sequence          32 bits: 1 for a connection's first packet, one more for each after it
//   acknowledgements  the latest sequence received (32 bits), then 1 bit set when the window
//                     of the 128 packets below it is all ones; when clear, an 8-bit mask of
//                     its 16-bit words that are not, then those words, word 0 first (bit k of
//                     the window: packet latest - 1 - k arrived)
//   closing           1 bit
//   entry count       7 bits
//   entries           each a net id (15 bits), then the body its object packed or its
//                     handler reads, with no length: a body that cannot be read ends the packet

#include <cstdint>
#include <memory>

#include "net/wire/ack_window.h"
#include "net/wire/bit_stream.h"
#include "net/wire/node_pool.h"

class NetObject;
struct NetGameLink;
struct NetGamePacket;

// The peer of a connection as the lobby layer gave it. Only the link is used here.
struct PeerLinkRecord {
  NetGameLink* link = nullptr;
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t remoteId = 0;
};

// How frames reach the game packet link: the online library's NetGameLinkSend and
// NetGameLinkRecv unless a test installs its own. Null restores those.
struct GameLinkOps {
  int32_t (*send)(NetGameLink* link, NetGamePacket* packets, int32_t length);
  int32_t (*recv)(NetGameLink* link, void* buffer, int32_t length, int32_t capacity);
  // The bytes queued for reading; null: the online library's NetGameLinkPeek.
  int32_t (*queued)(NetGameLink* link);
};
void SetGameLinkOps(const GameLinkOps* ops);

// The frame's two heads and its largest size (the layout above).
constexpr int kGameFrameHead = 8;
constexpr int kGamePayloadHead = 8;
constexpr int kGameFrameBytes = 536;
constexpr uint8_t kGameFrameKind = 5;

// Frames `stream`'s bytes and hands them to the peer's link. False when the link refused.
bool SendPacket(const PeerLinkRecord& peer, const BitStream& stream,
                uint8_t (&frame)[kGameFrameBytes]);
constexpr int kFrameLoaded = 0;
constexpr int kFrameNone = 2;
// Reads frames until one loads into `stream` (kFrameLoaded) or none is waiting (kFrameNone).
// A frame with a payload below 8 bytes, a first word other than 0, data above 480 bytes or a
// CRC mismatch is skipped and counted in `refused`.
// With a budget, every frame taken (loaded or skipped) costs one and none is taken at 0.
int ReceiveFrame(const PeerLinkRecord& peer, BitStream& stream, uint32_t* refused = nullptr,
                 int* budget = nullptr);
// At least as many frames as the peer's link holds now (each takes 16 bytes or more there).
int QueuedGameFrames(const PeerLinkRecord& peer);

// The message sender's side that packet settling needs: its per-peer previous-block-end value.
class ReliableBlockState {
 public:
  virtual ~ReliableBlockState() = default;
  virtual uint32_t PreviousBlockEnd(uint8_t playerIndex) const = 0;
  // The value becomes min(its value, `value`).
  virtual void LowerPreviousBlockEnd(uint8_t playerIndex, uint32_t value) = 0;
  // The packet of a block packed from resend point `packedValue` was acknowledged.
  virtual void BlockDelivered(uint8_t playerIndex, uint32_t packedValue) {
    (void)playerIndex;
    (void)packedValue;
  }
};
// The one object whose packed blocks get send records, and its block state: the session's
// message sender, which the session manager passes to each connection. Null for none.
struct MessageSenderLink {
  NetObject* object = nullptr;
  ReliableBlockState* state = nullptr;
};

// The connections by player index, as the session keeps them: the message sender asks them
// where a player's channel may still go back to.
class GameConnection;
class PlayerConnections {
 public:
  virtual ~PlayerConnections() = default;
  // Null when the player has no connection.
  virtual GameConnection* FindByPlayerIndex(uint8_t playerIndex) = 0;
};

// One object as a peer sees it.
struct ConnectionEntry {
  NetObject* object = nullptr;
  uint32_t pending = 0;
  uint8_t priority = 0;
};
using ConnectionList = NodePool<ConnectionEntry>;

// One message block packed into a packet, until the peer's acknowledgement settles it.
struct SendRecord {
  uint32_t packedValue = 0;
  uint32_t senderState = 0;
  ConnectionList::Node* entry = nullptr;  // null once the object is gone
  uint32_t packetSequence = 0;
  uint8_t priority = 0;
  uint8_t playerIndex = 0;
};

// The server's end of the game link to one player: the objects as the player sees them, the
// packets it builds for him and the ones it takes from him. Main thread only; no allocation
// after construction.
// What the lobby layer gives a joining peer's connection beside its link.
struct LinkParameters {
  uint16_t w = 0;
  uint8_t b = 0;
};

class GameConnection {
 public:
  GameConnection(const PeerLinkRecord& peer, uint32_t remoteId,
                 const MessageSenderLink& sender = {});
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;

  // Merges every object's dirty mask into its pending mask; unless `mergeOnly`, builds one
  // packet in `stream` and sends it through `frame`.
  void SendUpdate(bool mergeOnly, BitStream& stream, uint8_t (&frame)[kGameFrameBytes]);
  // Handles one packet loaded into `stream`.
  void ReceivePacket(BitStream& stream);

  // The session manager's side of the object list. False when the list's pool is full.
  bool AddObject(NetObject* object, uint32_t pending, uint8_t priority);
  // Takes the object's entry out, and out of every send record.
  void RemoveObject(NetObject* object);
  ConnectionEntry* FindEntry(NetObject* object);
  // The earliest point the object's packing may still go back to: its entry's pending value
  // or that of an unsettled record (the smallest, wrap-safe; 0 stays 0). False when the object
  // has no entry.
  bool OldestResendPoint(const NetObject* object, uint32_t* point);

  // Closed while its own packet was handled: the rest of the packet is dropped.
  void MarkClosed() { closed_ = true; }
  bool IsClosed() const { return closed_; }
  // The session's message sender changed; records already made keep their entries.
  void SetMessageSender(const MessageSenderLink& sender) { sender_ = sender; }
  const LinkParameters& GetLinkParameters() const { return linkParameters_; }
  void SetLinkParameters(const LinkParameters& parameters) { linkParameters_ = parameters; }

  const PeerLinkRecord& Peer() const { return peer_; }
  uint32_t RemoteId() const { return remoteId_; }
  uint8_t PlayerIndex() const { return playerIndex_; }
  void SetPlayerIndex(uint8_t index) { playerIndex_ = index; }
  uint32_t Level() const { return level_; }
  void SetLevel(uint32_t level) { level_ = level; }
  uint32_t SendInterval() const { return sendInterval_; }
  uint32_t NextSequence() const { return nextSequence_; }
  const AckWindow& Received() const { return received_; }
  const AckWindow& Acked() const { return acked_; }
  ConnectionList& Objects() { return objects_; }
  int SendRecordCount() const { return recordCount_; }
  int SendRecordCapacity() const { return recordCapacity_; }
  const SendRecord& SendRecordAt(int i) const;
  // Entries packed into the last packet.
  int LastPacketEntries() const { return lastPacketEntries_; }

  // What was refused: old or duplicate packets, packets whose header was cut, entries dropped
  // with the rest of their packet, acknowledgement windows ignored, packets that ended early.
  struct Counters {
    uint32_t oldPackets = 0;
    uint32_t cutHeaders = 0;
    uint32_t ignoredWindows = 0;
    uint32_t endedPackets = 0;
    uint32_t droppedEntries = 0;
  };
  const Counters& GetCounters() const { return counters_; }

 private:
  void SortByPriority();
  void SettleRecords(const AckWindow& window);
  void LoseRecord(const SendRecord& record);
  void PopRecord();

  PeerLinkRecord peer_;
  MessageSenderLink sender_;
  ConnectionList objects_;
  std::unique_ptr<SendRecord[]> records_;
  int recordCapacity_;
  int recordHead_ = 0;
  int recordCount_ = 0;
  uint32_t nextSequence_ = 1;
  AckWindow received_;
  AckWindow acked_;
  uint8_t playerIndex_ = 0;
  uint32_t level_ = 0;
  uint32_t sendInterval_;
  uint32_t remoteId_;
  uint8_t closing_ = 0;
  int lastPacketEntries_ = 0;
  Counters counters_;
  bool closed_ = false;
  LinkParameters linkParameters_;
};
