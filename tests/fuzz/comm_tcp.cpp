// Fuzz target for TCP comm's receive side: a stream as a peer might send it, split into pieces
// at arbitrary points, to a connected record through the socketless seam. A second frame
// reader here is the oracle: the owner must read exactly its frames (keep-alives left out),
// whole, in order, each stamped with the tick of the piece its first byte came in, and the
// record must end the connection at the first oversized frame and take nothing after it.
//
// Input: pieces, each one length byte and that many stream bytes (cut at the input's end).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/links/comm_tcp.h"
#include "online/core/sdk_core.h"
#include "driver/online_fuzz_support.h"

namespace {

constexpr int32_t kMaxPacket = 256;
constexpr int32_t kSlots = 8;
// The slot: the packet size plus 11, rounded down to four bytes; 6 of it are not payload.
constexpr int32_t kLongestFrame = ((kMaxPacket + 11) & ~3) - 6;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "comm tcp check failed: %s\n", what);
    abort();
  }
}

struct Frame {
  std::string payload;
  uint32_t tick;
};

// The oracle: frames of a two-byte little-endian length and the payload.
struct Oracle {
  std::vector<uint8_t> pending;
  uint32_t firstTick = 0;
  bool ended = false;
  std::vector<Frame> frames;
  void Feed(const uint8_t* bytes, size_t length, uint32_t tick) {
    for (size_t i = 0; i < length && !ended; ++i) {
      if (pending.empty()) firstTick = tick;
      pending.push_back(bytes[i]);
      if (pending.size() < 2) continue;
      const size_t size = pending[0] | pending[1] << 8;
      if (size > static_cast<size_t>(kLongestFrame)) {
        ended = true;
        break;
      }
      if (pending.size() < 2 + size) continue;
      if (size > 0) frames.push_back({std::string(pending.begin() + 2, pending.end()), firstTick});
      pending.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnlineLibrary();
  CommModule* m = CommTcpConstruct(kMaxPacket, kSlots, kSlots);
  Check(m != nullptr, "a record");
  Check(CommTcpStreamOpen(m) == 0, "connected without a socket");
  Check(CommTcpStreamOpen(m) == -2, "opened once");
  Oracle oracle;
  std::vector<Frame> got;
  uint32_t tick = GetSdkTick();
  size_t at = 0;
  auto drain = [&] {
    uint8_t buffer[kLongestFrame + 16];
    int32_t taken = 0;
    int32_t n;
    uint32_t stamp = 0;
    while ((n = m->recv(m, buffer, sizeof buffer, &stamp)) >= 0) {
      Check(n > 0 && n <= kLongestFrame, "a frame that fits its slot, never a keep-alive");
      Check(++taken <= kSlots, "no more frames than slots");
      got.push_back({std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), stamp});
    }
  };
  while (at < size) {
    const size_t piece = std::min<size_t>(data[at], size - at - 1);
    ++at;
    tick += 7;
    const uint8_t* bytes = data + at;
    size_t left = piece;
    oracle.Feed(bytes, piece, tick);
    while (left > 0) {
      const int32_t took = CommTcpStreamFeed(m, bytes, static_cast<int32_t>(left), tick);
      Check(took >= 0 && static_cast<size_t>(took) <= left, "takes what it was given at most");
      drain();
      if (took == 0) break;
      bytes += took;
      left -= static_cast<size_t>(took);
    }
    const bool open = m->status(m) == kCommStatusOnline;
    Check(open == !oracle.ended, "ends the connection exactly at an oversized frame");
    if (open) Check(left == 0, "an open record with an empty ring takes every byte");
    at += piece;
  }
  Check(got.size() == oracle.frames.size(), "the oracle's frames, no more, no fewer");
  for (size_t i = 0; i < got.size(); ++i) {
    Check(got[i].payload == oracle.frames[i].payload, "each frame whole and in order");
    Check(got[i].tick == oracle.frames[i].tick, "stamped with its first byte's tick");
  }
  // Sending on a socketless record queues and never reaches a socket.
  Check(m->send(m, nullptr, 0, 0) >= 0 || m->status(m) != kCommStatusOnline, "a queue query");
  m->destroy(m);
  return 0;
}
