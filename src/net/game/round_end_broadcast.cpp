#include "net/game/round_end_broadcast.h"

#include "net/game/net_managers.h"

namespace {

struct BroadcastRecord {
  RoundEndValues last;
  uint32_t mask = 0;
  uint32_t count = 0;
};

BroadcastRecord gRecord;

}  // namespace

void RoundEndBroadcast::Send(const RoundEndValues& values, uint32_t peerMask) {
  gRecord.last = values;
  gRecord.mask = peerMask;
  ++gRecord.count;
  if (NetRoundEnd* roundEnd = GetNetRoundEnd()) roundEnd->Send(values, peerMask);
}

const RoundEndValues& RoundEndBroadcast::LastSent() { return gRecord.last; }
uint32_t RoundEndBroadcast::LastPeerMask() { return gRecord.mask; }
uint32_t RoundEndBroadcast::SendCount() { return gRecord.count; }
void RoundEndBroadcast::Reset() { gRecord = BroadcastRecord{}; }
