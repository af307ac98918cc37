#include "net/link/net_sender.h"

#include <cstring>

#include "net/objects/net_id_registry.h"
#include "platform/byte_fields.h"
#include "platform/print.h"
#include "platform/sequence_order.h"

namespace {

constexpr NetObjectParams kNetSenderParams{0, 1, 1, 1};

NetSender::Observer& SenderObserver() {
  static NetSender::Observer observer;
  return observer;
}

size_t EntryBytes(const MessageHeader& header) {
  return 4 + static_cast<size_t>((header.bits + 7) / 8);
}

// Origins are kept by header slot: the header ring holds whole headers only.
static_assert(NetSender::kHeaderRingBytes % sizeof(MessageHeader) == 0, "whole header slots");

}  // namespace

PeerMask PeerMaskOf(int32_t playerIndex) {
  if (playerIndex < 0 || playerIndex > 31) return 0;
  return PeerMask{1} << playerIndex;
}

PeerMask PeerMaskExcept(int32_t playerIndex) { return kEveryPeer & ~PeerMaskOf(playerIndex); }

void NetSender::SetObserver(Observer observer) { SenderObserver() = std::move(observer); }

NetSender::NetSender(PlayerConnections& connections)
    : NetObject(kNetSenderParams, kClassId, 0, kNetOwnerNobody),
      connections_(&connections),
      data_(kDataRingBytes),
      headers_(kHeaderRingBytes) {
  // Room is made before each write (MakeRoom); the rings' own callbacks are not needed.
}

NetSender::~NetSender() = default;

BitStream& NetSender::BeginMessage(const NetObject& target, PeerMask mask) {
  return BeginMessageTo(target.NetId(), mask);
}

BitStream& NetSender::BeginMessageTo(uint32_t targetNetId, PeerMask mask) {
  building_ = 1;
  stream_.Reset(BitStream::kMaxBytes);
  messageTarget_ = targetNetId;
  messagePeers_ = mask;
  return stream_;
}

bool NetSender::SendMessage() {
  if (building_ == 0) return false;
  building_ = 0;
  const int bits = stream_.GetPosition() > stream_.GetHighestBit() + 1 ? stream_.GetPosition()
                                                                       : stream_.GetHighestBit() + 1;
  if (bits <= 0 && !stream_.HasOverflowed()) {
    // No sequence for it: the block search expects the queued sequences without gaps.
    ++counters_.emptyMessages;
    stream_.Reset(BitStream::kMaxBytes);
    return false;
  }
  if (origin_ < kPeers && (blamed_ & PeerMaskOf(origin_)) != 0) {
    // His messages filled the rings; until he is gone nothing more of his is queued.
    ++counters_.refusedMessages;
    stream_.Reset(BitStream::kMaxBytes);
    return false;
  }
  if (stream_.HasOverflowed() || bits > kMaxMessageBodyBits) {
    ++counters_.refusedMessages;
    PRINT_print(kPrintChannelGeneral,
                "WARNING: a message of %d bits to net id %08x is too long for a packet; not sent\n",
                bits, messageTarget_);
    stream_.Reset(BitStream::kMaxBytes);
    return false;
  }
  const size_t bytes = static_cast<size_t>((bits + 7) / 8);
  MakeRoom(sizeof(MessageHeader), 4 + bytes);
  if (headers_.Free() < sizeof(MessageHeader) || data_.Free() < 4 + bytes) {
    // Cannot happen with an empty ring large enough for any message; never lose order.
    ++counters_.refusedMessages;
    stream_.Reset(BitStream::kMaxBytes);
    return false;
  }
  const uint32_t sequence = nextMessageSequence_;
  const MessageHeader header{messagePeers_, sequence, static_cast<uint16_t>(data_.WritePosition()),
                             static_cast<uint16_t>(bits), messageTarget_};
  origins_[headers_.WritePosition() / sizeof header] = origin_;
  headers_.Write(&header, sizeof header);
  uint8_t word[4];
  WriteLittleEndian32(word, sequence);
  data_.Write(word, 4);
  data_.Write(stream_.GetData(), bytes);
  ++queued_;
  for (int p = 0; p < kPeers; ++p) {
    if ((messagePeers_ & PeerMaskOf(p)) == 0) continue;
    PeerMessageState& peer = peers_[p];
    if (SequenceBefore(peer.highestQueued, sequence)) peer.highestQueued = sequence;
  }
  ++dirtyMask;
  ++nextMessageSequence_;
  if (SenderObserver()) {
    SenderObserver()({NetIdSerial(messageTarget_), messageTarget_, messagePeers_,
                      std::vector<uint8_t>(stream_.GetData(), stream_.GetData() + bytes), bits});
  }
  stream_.Reset(BitStream::kMaxBytes);
  return true;
}

void NetSender::StartSequencesAt(uint32_t sequence) {
  if (queued_ != 0) return;
  nextMessageSequence_ = sequence;
  dirtyMask = sequence;
  for (PeerMessageState& peer : peers_) peer.highestQueued = sequence;
}

void NetSender::ResetPeer(uint8_t playerIndex) {
  if (playerIndex >= kPeers) return;
  peers_[playerIndex] = PeerMessageState{};
  peers_[playerIndex].baseSequence = nextMessageSequence_;
  // Nothing queued for him yet: below his base.
  peers_[playerIndex].highestQueued = nextMessageSequence_ - 1;
  // A block of up to 127 messages from the base must read as "not before 0".
  const uint32_t base = nextMessageSequence_ & kMessageSequenceMask;
  peers_[playerIndex].priming = base != 0 && base + 128 >= (1u << (kMessageSequenceBits - 1)) ? 1 : 0;
  activePeers_ |= PeerMaskOf(playerIndex);
  stalled_ &= ~PeerMaskOf(playerIndex);
  unreported_ &= ~PeerMaskOf(playerIndex);
  blamed_ &= ~PeerMaskOf(playerIndex);
  ForgetOrigin(playerIndex);
}

void NetSender::BlockDelivered(uint8_t playerIndex, uint32_t packedValue) {
  PeerMessageState& peer = peers_[playerIndex & 31];
  if (peer.priming != 0 && packedValue == 0) {
    peer.priming = 0;
    peer.primed = 1;
  }
}

void NetSender::RemovePeer(uint8_t playerIndex) {
  activePeers_ &= ~PeerMaskOf(playerIndex);
  stalled_ &= ~PeerMaskOf(playerIndex);
  unreported_ &= ~PeerMaskOf(playerIndex);
  blamed_ &= ~PeerMaskOf(playerIndex);
  ForgetOrigin(playerIndex);
}

void NetSender::ForgetOrigin(uint8_t playerIndex) {
  if (playerIndex >= kPeers) return;
  for (int i = 0; i < queued_; ++i) {
    uint8_t& origin = origins_[SlotOf(i)];
    if (origin == playerIndex) origin = kNetOwnerNobody;
  }
}

PeerMask NetSender::TakeStalledPeers() {
  const PeerMask mask = unreported_ & activePeers_;
  unreported_ = 0;
  return mask;
}

MessageHeader NetSender::HeaderAt(int index) const {
  MessageHeader header;
  headers_.PeekAt(headers_.ReadPosition() + static_cast<size_t>(index) * sizeof header, &header,
                  sizeof header);
  return header;
}

int NetSender::SlotOf(int index) const {
  return static_cast<int>((headers_.ReadPosition() / sizeof(MessageHeader) +
                           static_cast<size_t>(index)) %
                          static_cast<size_t>(kHeaderSlots));
}

int NetSender::IndexFrom(uint32_t sequence) const {
  int lo = 0;
  int hi = queued_;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (SequenceBefore(HeaderAt(mid).sequence, sequence)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < queued_ ? lo : -1;
}

int NetSender::NextIndexFor(int index, uint8_t peer) const {
  for (int i = index; i < queued_; ++i) {
    if ((HeaderAt(i).peerMask & PeerMaskOf(peer)) != 0) return i;
  }
  return -1;
}

// A message may still be needed by a player while it lies at or after his resend point or the
// point an unsettled packet would send him back to.
bool NetSender::NeedsFrom(uint8_t peer, uint32_t* from) const {
  if ((activePeers_ & PeerMaskOf(peer) & ~stalled_) == 0) return false;
  GameConnection* connection = connections_->FindByPlayerIndex(peer);
  if (connection == nullptr) return false;
  const uint32_t base = peers_[peer].baseSequence;
  uint32_t point = 0;
  // Without an entry for the channel nothing has gone out: everything from his base.
  if (!connection->OldestResendPoint(this, &point) || point == 0) point = base;
  *from = SequenceBefore(point, base) ? base : point;
  return true;
}

bool NetSender::NeededBy(const MessageHeader& header, uint8_t peer) const {
  if ((header.peerMask & PeerMaskOf(peer)) == 0) return false;
  uint32_t from = 0;
  return NeedsFrom(peer, &from) && !SequenceBefore(header.sequence, from);
}

int32_t NetSender::FindFiller() const {
  uint32_t from[kPeers] = {};
  PeerMask needing = 0;
  for (int p = 0; p < kPeers; ++p) {
    if (NeedsFrom(static_cast<uint8_t>(p), &from[p])) needing |= PeerMaskOf(p);
  }
  // What each origin holds of the rings' bytes that somebody still needs.
  size_t held[kPeers] = {};
  size_t total = 0;
  for (int i = 0; i < queued_; ++i) {
    const MessageHeader header = HeaderAt(i);
    bool needed = false;
    for (int p = 0; p < kPeers && !needed; ++p) {
      needed = (header.peerMask & needing & PeerMaskOf(p)) != 0 &&
               !SequenceBefore(header.sequence, from[p]);
    }
    if (!needed) continue;
    const size_t bytes = sizeof header + EntryBytes(header);
    total += bytes;
    const uint8_t origin = origins_[SlotOf(i)];
    if (origin < kPeers) held[origin] += bytes;
  }
  int32_t filler = -1;
  for (int p = 0; p < kPeers; ++p) {
    if ((activePeers_ & ~blamed_ & PeerMaskOf(p)) == 0) continue;
    if (filler < 0 || held[p] > held[filler]) filler = p;
  }
  // Several players at their fair rate fill the rings only while one of them acknowledges
  // nothing: then no one holds the greater part, and the one who lags goes.
  return filler >= 0 && held[filler] * 2 > total ? filler : -1;
}

void NetSender::Withdraw(uint8_t filler) {
  stalled_ |= PeerMaskOf(filler);
  unreported_ |= PeerMaskOf(filler);
  blamed_ |= PeerMaskOf(filler);
  ++counters_.blamedPeers;
  // Every message goes round the rings once, oldest first: read from the front, and written
  // back at the end unless he caused it. Reading frees at least what writing takes.
  const int count = queued_;
  queued_ = 0;
  uint8_t entry[4 + BitStream::kMaxBytes];
  for (int i = 0; i < count; ++i) {
    MessageHeader header;
    const uint8_t origin = origins_[headers_.ReadPosition() / sizeof header];
    headers_.Read(&header, sizeof header);
    const size_t bytes = EntryBytes(header);
    data_.Read(entry, bytes);
    if (origin == filler) {
      ++counters_.withdrawnMessages;
      continue;
    }
    header.dataOffset = static_cast<uint16_t>(data_.WritePosition());
    origins_[headers_.WritePosition() / sizeof header] = origin;
    headers_.Write(&header, sizeof header);
    data_.Write(entry, bytes);
    ++queued_;
  }
}

PeerMask NetSender::NeedersOf(const MessageHeader& header) const {
  PeerMask needers = 0;
  for (int p = 0; p < kPeers; ++p) {
    if (NeededBy(header, static_cast<uint8_t>(p))) needers |= PeerMaskOf(p);
  }
  return needers;
}

void NetSender::DropOldest(PeerMask needers) {
  const MessageHeader header = HeaderAt(0);
  for (int p = 0; p < kPeers; ++p) {
    if ((needers & PeerMaskOf(p)) == 0) continue;
    // His channel cannot go on without it: he is removed, the others keep theirs.
    stalled_ |= PeerMaskOf(p);
    unreported_ |= PeerMaskOf(p);
    ++counters_.stalledPeers;
  }
  headers_.Skip(sizeof header);
  data_.Skip(EntryBytes(header));
  --queued_;
  ++counters_.droppedMessages;
}

void NetSender::MakeRoom(size_t headerBytes, size_t dataBytes) {
  while (queued_ > 0 && (headers_.Free() < headerBytes || data_.Free() < dataBytes)) {
    const PeerMask needers = NeedersOf(HeaderAt(0));
    if (needers != 0) {
      // Someone would lose a message: the player whose messages fill the rings goes instead.
      const int32_t filler = FindFiller();
      if (filler >= 0) {
        Withdraw(static_cast<uint8_t>(filler));
        continue;
      }
    }
    DropOldest(needers);
  }
}

uint32_t NetSender::MergeDirtyMask(uint32_t pending, uint32_t dirty) {
  return SequenceBefore(pending, dirty) || pending == 0 ? pending : dirty;
}

uint32_t NetSender::PreviousBlockEnd(uint8_t playerIndex) const {
  return peers_[playerIndex & 31].previousBlockEnd;
}

void NetSender::LowerPreviousBlockEnd(uint8_t playerIndex, uint32_t value) {
  uint32_t& end = peers_[playerIndex & 31].previousBlockEnd;
  if (SequenceBefore(value, end)) end = value;
}

uint32_t NetSender::PackUpdate(uint8_t p, BitStream& stream, uint32_t r, bool) {
  if (p >= kPeers || (stalled_ & PeerMaskOf(p)) != 0 || (activePeers_ & PeerMaskOf(p)) == 0) {
    packResult_ = nextMessageSequence_;
    return r;
  }
  PeerMessageState& peer = peers_[p];
  if (r != 0 && SequenceBefore(peer.highestQueued, r)) {
    packResult_ = nextMessageSequence_;
    return r;
  }
  if (peer.baseSequence == nextMessageSequence_) {
    packResult_ = nextMessageSequence_;
    return r;
  }
  if (peer.priming != 0) {
    // {start 0, first base, last base - 1, no message}: the console's next expected becomes
    // the base. The resend point stays at 0 until it is acknowledged.
    const int at = stream.GetPosition();
    stream.WriteBits(0u, kMessageSequenceBits);
    stream.WriteBits(peer.baseSequence & kMessageSequenceMask, kMessageSequenceBits);
    stream.WriteBits((peer.baseSequence - 1) & kMessageSequenceMask, kMessageSequenceBits);
    stream.WriteBits(0u, kMessageCountBits);
    if (stream.HasOverflowed()) stream.Truncate(at);
    packResult_ = 0;
    return r;
  }
  int index = -1;
  if (r != 0) {
    // What was dropped or withdrawn from his resend point on was not his to get: a message he
    // needed would have stopped his channel.
    index = IndexFrom(r);
    if (index < 0) {
      packResult_ = r;
      return r;
    }
  } else {
    index = IndexFrom(peer.baseSequence);
    peer.blockEnd = peer.primed != 0 ? peer.baseSequence : 0;
    peer.previousBlockEnd = peer.blockEnd;
    if (index < 0) return r;
  }
  index = NextIndexFor(index, p);
  if (index < 0) {
    packResult_ = nextMessageSequence_;
    return r;
  }
  if (r != 0 && !SequenceBefore(peer.lastPending, r)) peer.blockEnd = peer.previousBlockEnd;
  peer.lastPending = r;

  const int blockAt = stream.GetPosition();
  const MessageHeader firstHeader = HeaderAt(index);
  stream.WriteBits(peer.blockEnd & kMessageSequenceMask, kMessageSequenceBits);
  stream.WriteBits(firstHeader.sequence & kMessageSequenceMask, kMessageSequenceBits);
  const int placeholders = stream.GetPosition();
  stream.WriteBits(r & kMessageSequenceMask, kMessageSequenceBits);
  stream.WriteBits(0u, kMessageCountBits);
  if (stream.HasOverflowed()) {
    stream.Truncate(blockAt);
    packResult_ = r;
    return r;
  }

  uint8_t body[BitStream::kMaxBytes + 4];
  int count = 0;
  uint32_t last = 0;
  while (index >= 0 && count < (1 << kMessageCountBits) - 1) {
    const MessageHeader header = HeaderAt(index);
    const int messageAt = stream.GetPosition();
    bool fits = stream.GetBitsLeft() > header.bits;
    if (fits) {
      stream.WriteBits(header.sequence & kMessageSequenceMask, kMessageSequenceBits);
      stream.WriteNetId(header.target);
      const size_t bytes = static_cast<size_t>((header.bits + 7) / 8);
      data_.PeekAt(static_cast<size_t>(header.dataOffset) + 4, body, bytes);
      stream.WriteBitsFrom(body, header.bits);
      fits = !stream.HasOverflowed();
    }
    if (!fits) {
      if (count == 0) {
        stream.Truncate(blockAt);
        packResult_ = r;
        return r;
      }
      stream.Truncate(messageAt);
      break;
    }
    ++count;
    last = header.sequence;
    if (!SequenceBefore(header.sequence, peer.highestQueued)) break;
    index = NextIndexFor(index + 1, p);
  }
  const int end = stream.GetPosition();
  stream.SetPosition(placeholders);
  stream.WriteBits(last & kMessageSequenceMask, kMessageSequenceBits);
  stream.WriteBits(static_cast<uint32_t>(count), kMessageCountBits);
  stream.SetPosition(end);
  peer.previousBlockEnd = peer.blockEnd;
  peer.blockEnd = last + 1;
  packResult_ = last + 1;
  return r;
}

void NetSender::ReceiveBlock(uint8_t p, BitStream& stream) {
  uint32_t start = 0, first = 0, last = 0, count = 0;
  if (!stream.ReadBits(start, kMessageSequenceBits) || !stream.ReadBits(first, kMessageSequenceBits) ||
      !stream.ReadBits(last, kMessageSequenceBits) || !stream.ReadBits(count, kMessageCountBits)) {
    return;
  }
  PeerMessageState* peer = p < kPeers ? &peers_[p] : nullptr;
  const uint32_t expected = peer != nullptr ? peer->expected : 0;
  const int32_t fromStart = MessageSequenceDiff(expected, start);
  const bool inOrder =
      peer != nullptr && (fromStart == 0 || (fromStart > 0 && fromStart <= MessageSequenceDiff(last, start)));
  if (!inOrder) ++counters_.skippedBlocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t sequence = 0, id = 0;
    if (!stream.ReadBits(sequence, kMessageSequenceBits) || !stream.ReadNetId(id)) break;
    const uint32_t owner = NetIdOwner(id);
    NetObject* target = nullptr;
    if (inOrder && MessageSequenceDiff(sequence, expected) >= 0 &&
        (owner < 32 || owner == kNetOwnerNobody)) {
      target = LookupNetObject(id);
    }
    NetMessageHandler handler = target != nullptr ? target->GetHandler() : FindHandler(id);
    const int before = stream.GetPosition();
    if (handler != nullptr) handler(p, &stream, target, false);
    if (handler == nullptr || stream.HasReadError()) {
      // Nothing says where the next message starts: the rest of the block is lost.
      ++counters_.brokenBlocks;
      stream.SetReadError();
      break;
    }
    const int consumed = stream.GetPosition() - before;
    // A handler may end its target (a granted pick-up's record goes with its object).
    if (target != nullptr && consumed > 0 && LookupNetObject(id) == target) {
      target->AddBytesReceived(static_cast<uint32_t>((consumed + 7) / 8));
    }
  }
  // The packet is acknowledged whatever its messages held, so the player counts the block as
  // delivered: expecting anything before its end would refuse every later block.
  if (inOrder) peer->expected = (last + 1) & kMessageSequenceMask;
}

void DispatchMessageBlock(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  if (auto* channel = dynamic_cast<NetSender*>(target)) {
    channel->ReceiveBlock(sender, *stream);
    return;
  }
  // No channel to take it: read the block whole and change nothing.
  uint32_t skip = 0, count = 0;
  for (int i = 0; i < 3; ++i) stream->ReadBits(skip, kMessageSequenceBits);
  stream->ReadBits(count, kMessageCountBits);
  for (uint32_t i = 0; i < count && !stream->HasReadError(); ++i) {
    uint32_t id = 0;
    stream->ReadBits(skip, kMessageSequenceBits);
    if (!stream->ReadNetId(id)) break;
    NetMessageHandler handler = FindHandler(id);
    if (handler == nullptr) {
      stream->SetReadError();
      break;
    }
    handler(sender, stream, nullptr, false);
  }
}

NetMessageHandler NetSender::GetHandler() { return &DispatchMessageBlock; }
