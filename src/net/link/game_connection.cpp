#include "net/link/game_connection.h"

#include <cstring>

#include "engine/name_hash.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "online/links/net_game_link.h"
#include "platform/byte_fields.h"
#include "platform/sequence_order.h"

namespace {

constexpr int kGameCountBits = 7;

int32_t QueuedOnLink(NetGameLink* link) {
  const NetGamePacket* first = nullptr;
  return NetGameLinkPeek(link, &first);
}

const GameLinkOps kOnlineLinkOps = {&NetGameLinkSend, &NetGameLinkRecv, &QueuedOnLink};
const GameLinkOps* gLinkOps = &kOnlineLinkOps;

uint8_t CappedPriority(int value) { return static_cast<uint8_t>(value < 1 ? value : 1); }

}  // namespace

void SetGameLinkOps(const GameLinkOps* ops) { gLinkOps = ops != nullptr ? ops : &kOnlineLinkOps; }

bool SendPacket(const PeerLinkRecord& peer, const BitStream& stream,
                uint8_t (&frame)[kGameFrameBytes]) {
  const int n = stream.GetByteLength();
  if (n < 0 || n > BitStream::kMaxBytes || peer.link == nullptr) return false;
  const uint32_t payload = static_cast<uint32_t>(n + kGamePayloadHead);
  WriteLittleEndian32(frame, payload + kGameFrameHead);
  WriteLittleEndian16(frame + 4, static_cast<uint16_t>(payload));
  frame[6] = kGameFrameKind;
  frame[7] = 0;
  WriteLittleEndian32(frame + kGameFrameHead, 0);
  WriteLittleEndian32(frame + kGameFrameHead + 4, RQ::Crc32Bytes(stream.GetData(), n));
  if (n > 0) std::memcpy(frame + kGameFrameHead + kGamePayloadHead, stream.GetData(), static_cast<size_t>(n));
  return gLinkOps->send(peer.link, reinterpret_cast<NetGamePacket*>(frame), 1) > 0;
}

int QueuedGameFrames(const PeerLinkRecord& peer) {
  if (peer.link == nullptr) return 0;
  // A link of a test's own that cannot tell: a bound still, wide enough for any test.
  if (gLinkOps->queued == nullptr) return 1024;
  const int32_t bytes = gLinkOps->queued(peer.link);
  if (bytes <= 0) return 0;
  return bytes / 16 + 1;
}

int ReceiveFrame(const PeerLinkRecord& peer, BitStream& stream, uint32_t* refused, int* budget) {
  if (peer.link == nullptr) return kFrameNone;
  // Room for the link's largest payload, so that a frame never stays stuck in its queue.
  alignas(4) uint8_t buffer[kGameFrameHead + kNetGamePayloadMax + 16];
  for (;;) {
    if (budget != nullptr) {
      if (*budget <= 0) return kFrameNone;
      --*budget;
    }
    const int32_t size =
        gLinkOps->recv(peer.link, buffer, 1, static_cast<int32_t>(sizeof(buffer)));
    if (size <= 0) return kFrameNone;
    const int length = ReadLittleEndian16(buffer + 4);
    // Below 8 bytes the payload cannot hold its CRC; a frame shorter than it says is cut.
    const bool ok = size >= kGameFrameHead && length >= kGamePayloadHead &&
                    length <= size - kGameFrameHead &&
                    ReadLittleEndian32(buffer + kGameFrameHead) == 0 &&
                    stream.LoadPacket(buffer + kGameFrameHead + 4, length - 4);
    if (ok) return kFrameLoaded;
    if (refused != nullptr) ++*refused;
  }
}

GameConnection::GameConnection(const PeerLinkRecord& peer, uint32_t remoteId,
                               const MessageSenderLink& sender)
    : peer_(peer),
      sender_(sender),
      objects_(ActiveNetTuning().idTableSizeBasis),
      records_(new SendRecord[ActiveNetTuning().limit100 > 0 ? ActiveNetTuning().limit100 : 1]),
      recordCapacity_(ActiveNetTuning().limit100 > 0 ? ActiveNetTuning().limit100 : 1),
      sendInterval_(ActiveNetTuning().sendIntervalMs),
      remoteId_(remoteId) {}

const SendRecord& GameConnection::SendRecordAt(int i) const {
  return records_[static_cast<size_t>((recordHead_ + i) % recordCapacity_)];
}

bool GameConnection::AddObject(NetObject* object, uint32_t pending, uint8_t priority) {
  ConnectionList::Node* node = objects_.AcquireFront();
  if (node == nullptr) return false;
  node->value = {object, pending, priority};
  return true;
}

bool GameConnection::OldestResendPoint(const NetObject* object, uint32_t* point) {
  ConnectionList::Node* node = nullptr;
  for (ConnectionList::Node* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    if (n->value.object == object) {
      node = n;
      break;
    }
  }
  if (node == nullptr) return false;
  uint32_t oldest = node->value.pending;
  for (int i = 0; i < recordCount_ && oldest != 0; ++i) {
    const SendRecord& record = records_[static_cast<size_t>((recordHead_ + i) % recordCapacity_)];
    if (record.entry != node) continue;
    if (record.packedValue == 0 || SequenceBefore(record.packedValue, oldest)) {
      oldest = record.packedValue;
    }
  }
  *point = oldest;
  return true;
}

ConnectionEntry* GameConnection::FindEntry(NetObject* object) {
  for (ConnectionList::Node* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    if (n->value.object == object) return &n->value;
  }
  return nullptr;
}

void GameConnection::RemoveObject(NetObject* object) {
  for (ConnectionList::Node* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    if (n->value.object != object) continue;
    for (int i = 0; i < recordCount_; ++i) {
      SendRecord& record = records_[static_cast<size_t>((recordHead_ + i) % recordCapacity_)];
      if (record.entry == n) record.entry = nullptr;
    }
    objects_.Release(n);
    return;
  }
}

// Stable, ascending: every entry moves back behind the nearest entry before it whose priority
// is not greater than its own.
void GameConnection::SortByPriority() {
  ConnectionList::Node* node = objects_.First();
  if (node == nullptr) return;
  node = objects_.Next(node);
  while (node != nullptr) {
    ConnectionList::Node* next = objects_.Next(node);
    ConnectionList::Node* at = objects_.Previous(node);
    while (at != nullptr && at->value.priority > node->value.priority) at = objects_.Previous(at);
    if (at == nullptr) {
      objects_.MoveToFront(node);
    } else if (at != objects_.Previous(node)) {
      objects_.MoveAfter(node, at);
    }
    node = next;
  }
}

void GameConnection::SendUpdate(bool mergeOnly, BitStream& stream,
                                uint8_t (&frame)[kGameFrameBytes]) {
  for (ConnectionList::Node* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
    ConnectionEntry& e = n->value;
    e.pending = e.object->MergeDirtyMask(e.pending, e.object->dirtyMask);
  }
  if (mergeOnly) return;
  SortByPriority();

  stream.Reset(BitStream::kMaxBytes);
  stream.WriteU32(nextSequence_);
  received_.Write(stream);
  stream.WriteBool(closing_ != 0);
  const int countAt = stream.GetPosition();
  stream.WriteBits(0u, kGameCountBits);

  const int perPacket = ActiveNetTuning().objectsPerPacket;
  int count = 0;
  bool full = false;
  // One entry: packed when it fits; its priority steps while it stays pending.
  auto handle = [&](ConnectionList::Node* n) {
    ConnectionEntry& e = n->value;
    NetObject* object = e.object;
    const bool isSender = object == sender_.object && sender_.state != nullptr;
    const int p = stream.GetPosition();
    stream.WriteNetId(object->netId);
    if (stream.HasOverflowed()) {
      stream.Truncate(p);
      full = true;
    } else {
      const uint32_t senderState = isSender ? sender_.state->PreviousBlockEnd(playerIndex_) : 0;
      const int bodyAt = stream.GetPosition();
      const uint32_t written = object->PackUpdate(playerIndex_, stream, e.pending, false);
      if (stream.HasOverflowed()) {
        stream.Truncate(p);
        full = true;
        // What the sender moved past in the failed pack goes back.
        if (isSender) sender_.state->LowerPreviousBlockEnd(playerIndex_, senderState);
      } else {
        const int bits = stream.GetPosition() - bodyAt;
        e.pending = object->RemoveSentBits(e.pending, written);
        if (bits == 0) {
          stream.Truncate(p);
        } else {
          if (isSender) {
            // The sender's value as this pack left it: a loss lowers it back to there.
            records_[static_cast<size_t>((recordHead_ + recordCount_) % recordCapacity_)] = {
                written, sender_.state->PreviousBlockEnd(playerIndex_), n, nextSequence_,
                e.priority, playerIndex_};
            ++recordCount_;
          }
          ++count;
        }
        object->AddBytesSent(static_cast<uint32_t>((bits + 7) / 8));
      }
    }
    if (object->IsMaskEmpty(e.pending)) {
      e.priority = object->basePriority;
    } else {
      e.priority = CappedPriority(e.priority + object->priorityStep);
      object->OnUpdateDeferred();
    }
  };
  auto wanted = [&](ConnectionList::Node* n) {
    NetObject* object = n->value.object;
    return !object->IsMaskEmpty(n->value.pending) && object->GetRequiredLevel() <= level_;
  };

  // The messages go first: objects whose state fills every packet would otherwise hold them
  // back for good (the sender's priority never rises above theirs). A full record ring keeps
  // the block out of this packet, and the sender's resend point stays before it.
  ConnectionList::Node* senderNode = nullptr;
  if (sender_.object != nullptr && sender_.state != nullptr) {
    for (ConnectionList::Node* n = objects_.First(); n != nullptr; n = objects_.Next(n)) {
      if (n->value.object == sender_.object) {
        senderNode = n;
        break;
      }
    }
  }
  if (senderNode != nullptr && wanted(senderNode) && recordCount_ < recordCapacity_) {
    handle(senderNode);
  }
  for (ConnectionList::Node* n = objects_.Last(); n != nullptr && !full && count < perPacket;
       n = objects_.Previous(n)) {
    if (n == senderNode || !wanted(n)) continue;
    handle(n);
  }

  const int end = stream.GetPosition();
  stream.SetPosition(countAt);
  stream.WriteBits(static_cast<uint32_t>(count), kGameCountBits);
  stream.SetPosition(end);
  lastPacketEntries_ = count;
  SendPacket(peer_, stream, frame);
  ++nextSequence_;
}

void GameConnection::PopRecord() {
  recordHead_ = (recordHead_ + 1) % recordCapacity_;
  --recordCount_;
}

void GameConnection::LoseRecord(const SendRecord& record) {
  if (record.entry == nullptr) return;
  ConnectionEntry& e = record.entry->value;
  e.pending = e.object->MergeDirtyMask(e.pending, record.packedValue);
  if (sender_.state != nullptr && e.object == sender_.object) {
    sender_.state->LowerPreviousBlockEnd(record.playerIndex, record.senderState);
  }
  const uint8_t raised = CappedPriority(e.object->lossPriorityStep + record.priority);
  if (raised > e.priority) e.priority = raised;
}

// Every record up to the window's latest is settled: delivered when the window marks its
// packet (and the packet is newer than the last report), lost otherwise. The ring's order is
// packing order, so the walk stops at the first later record; it never takes more turns than
// the ring has records, whatever latest the peer names.
void GameConnection::SettleRecords(const AckWindow& window) {
  while (recordCount_ > 0) {
    const SendRecord& record = records_[static_cast<size_t>(recordHead_)];
    if (SequenceAfter(record.packetSequence, window.latest)) break;
    const bool delivered = SequenceAfter(record.packetSequence, acked_.latest) &&
                           window.Marks(record.packetSequence);
    if (!delivered) {
      LoseRecord(record);
    } else if (sender_.state != nullptr && record.entry != nullptr &&
               record.entry->value.object == sender_.object) {
      sender_.state->BlockDelivered(record.playerIndex, record.packedValue);
    }
    PopRecord();
  }
}

void GameConnection::ReceivePacket(BitStream& stream) {
  uint32_t sequence = 0;
  AckWindow window;
  bool flag = false;
  if (!stream.ReadBits(sequence, 32) || !AckWindow::Read(stream, window) ||
      !stream.ReadBool(flag)) {
    ++counters_.cutHeaders;
    return;
  }
  if (!received_.Advance(sequence)) {
    ++counters_.oldPackets;
    return;
  }
  // A report of packets not sent yet, or one older than the last, says nothing true; the
  // packet's entries still count.
  if (!SequenceBefore(window.latest, nextSequence_) ||
      SequenceBefore(window.latest, acked_.latest)) {
    ++counters_.ignoredWindows;
  } else {
    if (window.latest != acked_.latest) SettleRecords(window);
    acked_ = window;
  }

  uint32_t count = 0;
  if (!stream.ReadBits(count, kGameCountBits)) {
    ++counters_.endedPackets;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!stream.ReadNetId(id)) {
      ++counters_.endedPackets;
      counters_.droppedEntries += count - i;
      return;
    }
    const uint32_t owner = NetIdOwner(id);
    // Owners 32-62 are nobody's player index: no live object carries them.
    NetObject* target = owner >= 32 && owner != kNetOwnerNobody ? nullptr : LookupNetObject(id);
    NetMessageHandler handler = target != nullptr ? target->GetHandler() : FindHandler(id);
    const int before = stream.GetPosition();
    if (handler != nullptr) handler(playerIndex_, &stream, target, false);
    // A handler closed this connection: nothing more of its packet is handled.
    if (closed_) return;
    // Without a handler, or after one that could not read its message, nothing says where the
    // next entry starts.
    if (handler == nullptr || stream.HasReadError()) {
      ++counters_.endedPackets;
      counters_.droppedEntries += count - i;
      return;
    }
    const int consumed = stream.GetPosition() - before;
    // A handler may end its target (a granted pick-up's record goes with its object).
    if (target != nullptr && consumed > 0 && LookupNetObject(id) == target) {
      target->AddBytesReceived(static_cast<uint32_t>((consumed + 7) / 8));
    }
  }
}
