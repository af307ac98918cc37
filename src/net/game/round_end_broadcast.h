#pragma once

#include <cstdint>

// The round end that the server sends to every peer: the values of its pending round end, on
// the round-end singleton (family 12) when it exists. Each send is also recorded with its peer
// mask, for diagnostics and tests. Main thread only.

// Peer mask: bit i is player index i; all ones is every peer.
constexpr uint32_t kAllPeers = 0xFFFFFFFFu;

// The masks of one peer and of all but one come from the sender (net/link/net_sender.h).

struct RoundEndValues {
  int32_t winningTeam = 0;
  // The winner's player index, -1 for none (a pointer means nothing to a peer).
  int32_t winnerIndex = -1;
  // The net id of the winner's network part (his avatar); none without one.
  uint32_t winnerNetId = 0xFFFFFFFFu;
  float delayTicks = 0.0f;
  uint8_t freeze = 0;
  uint8_t outcome = 0;
  uint8_t changeMap = 0;
  uint8_t restart = 0;
  uint32_t nextMapCode = 0;
};

class RoundEndBroadcast {
 public:
  static void Send(const RoundEndValues& values, uint32_t peerMask);
  // What was sent last, to whom, and how many sends there were; for tests and diagnostics.
  static const RoundEndValues& LastSent();
  static uint32_t LastPeerMask();
  static uint32_t SendCount();
  // A sent round end stays pending until its level change ends it: a console that joins
  // meanwhile is told of it after its snapshot, so that it is not left in a round that ended.
  static bool Pending();
  // Tells that player of the pending round end unless a message queued for his channel
  // already does (his channel was set up before the broadcast): none is told twice.
  static void TellJoiner(int32_t player);
  static void EndPending();
  static void Reset();
};
