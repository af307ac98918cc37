#include "net/game/round_end_broadcast.h"

#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"

namespace {

struct BroadcastRecord {
  RoundEndValues last;
  uint32_t mask = 0;
  uint32_t count = 0;
  bool pending = false;
  // Who has the pending round end queued, and from which message sequence: a channel set up
  // after that sequence (a new console at the index) does not have it.
  uint32_t told = 0;
  uint32_t toldAt[32] = {};
};

BroadcastRecord gRecord;

// Records that the next message queued reaches the players of the mask whose channels exist.
void NoteTold(uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  const uint32_t reached = peerMask & sender->ActivePeers();
  for (int p = 0; p < 32; ++p) {
    if ((reached & PeerMaskOf(p)) == 0) continue;
    gRecord.told |= PeerMaskOf(p);
    gRecord.toldAt[p] = sender->NextSequence();
  }
}

bool AlreadyTold(int32_t player) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || (gRecord.told & PeerMaskOf(player)) == 0) return false;
  const uint8_t index = static_cast<uint8_t>(player);
  return MessageSequenceDiff(sender->Peer(index).baseSequence, gRecord.toldAt[player]) <= 0;
}

}  // namespace

void RoundEndBroadcast::Send(const RoundEndValues& values, uint32_t peerMask) {
  gRecord.last = values;
  gRecord.mask = peerMask;
  ++gRecord.count;
  gRecord.pending = true;
  gRecord.told = 0;
  if (NetRoundEnd* roundEnd = GetNetRoundEnd()) {
    NoteTold(peerMask);
    roundEnd->Send(values, peerMask);
  }
}

void RoundEndBroadcast::TellJoiner(int32_t player) {
  if (!gRecord.pending || player < 0 || player >= 32 || AlreadyTold(player)) return;
  NetRoundEnd* roundEnd = GetNetRoundEnd();
  if (roundEnd == nullptr) return;
  NoteTold(PeerMaskOf(player));
  roundEnd->Send(gRecord.last, PeerMaskOf(player));
}

const RoundEndValues& RoundEndBroadcast::LastSent() { return gRecord.last; }
uint32_t RoundEndBroadcast::LastPeerMask() { return gRecord.mask; }
uint32_t RoundEndBroadcast::SendCount() { return gRecord.count; }
bool RoundEndBroadcast::Pending() { return gRecord.pending; }
void RoundEndBroadcast::EndPending() { gRecord.pending = false; }
void RoundEndBroadcast::Reset() { gRecord = BroadcastRecord{}; }
