/*
 * Records the values and peer mask of the latest round end send, counts the sends, and builds the
 * peer masks.
 */
#include "net/round_end_broadcast.h"

namespace {

constexpr int32_t kPeerBits = 32;

struct BroadcastRecord {
  RoundEndValues last;
  uint32_t mask = 0;
  uint32_t count = 0;
};

BroadcastRecord gRecord;

}  // namespace

// The range check keeps the shift defined. Owner -1 gives 0, so PeerMaskExcept(-1) leaves out
// nobody.
uint32_t PeerMaskOf(int32_t owner) {
  if (owner < 0 || owner >= kPeerBits) return 0;
  return 1u << owner;
}

uint32_t PeerMaskExcept(int32_t owner) { return kAllPeers & ~PeerMaskOf(owner); }

void RoundEndBroadcast::Send(const RoundEndValues& values, uint32_t peerMask) {
  gRecord.last = values;
  gRecord.mask = peerMask;
  ++gRecord.count;
}

const RoundEndValues& RoundEndBroadcast::LastSent() { return gRecord.last; }
uint32_t RoundEndBroadcast::LastPeerMask() { return gRecord.mask; }
uint32_t RoundEndBroadcast::SendCount() { return gRecord.count; }
void RoundEndBroadcast::Reset() { gRecord = BroadcastRecord{}; }
