#include "net/game/round_end_broadcast.h"

#include "net/game/net_managers.h"

namespace {

struct BroadcastRecord {
  RoundEndValues last;
  uint32_t mask = 0;
  uint32_t count = 0;
  bool pending = false;
};

BroadcastRecord gRecord;

}  // namespace

void RoundEndBroadcast::Send(const RoundEndValues& values, uint32_t peerMask) {
  gRecord.last = values;
  gRecord.mask = peerMask;
  ++gRecord.count;
  gRecord.pending = true;
  if (NetRoundEnd* roundEnd = GetNetRoundEnd()) roundEnd->Send(values, peerMask);
}

const RoundEndValues& RoundEndBroadcast::LastSent() { return gRecord.last; }
uint32_t RoundEndBroadcast::LastPeerMask() { return gRecord.mask; }
uint32_t RoundEndBroadcast::SendCount() { return gRecord.count; }
bool RoundEndBroadcast::Pending() { return gRecord.pending; }
void RoundEndBroadcast::EndPending() { gRecord.pending = false; }
void RoundEndBroadcast::Reset() { gRecord = BroadcastRecord{}; }
