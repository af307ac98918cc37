// Fuzz target for keyframe track blocks: byte 0 is the number of probes (modulo 16), then the
// probes (f32 time, i32 key index), then the block. A taken block holds every key its count
// names; every key read and every evaluation stays inside it (the sanitizers watch the copy),
// and a packed track reads only finite keys.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "object/compartments/anim_track.h"
#include "platform/print.h"

namespace {

constexpr size_t kAnimTrackFuzzProbeSize = 8;

void AnimTrackFuzzCheckKey(const CAnimTrack& track, bool packed, int32_t index) {
  RQ::Vector3 p;
  RQ::Quaternion q;
  track.GetPositionKey(p, index);
  track.GetRotationKey(q, index);
  if (packed && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                  std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                  std::isfinite(q.w))) {
    abort();
  }
  track.GetPositionKeyClamped(p, index);
  track.GetRotationKeyClamped(q, index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PRINT_setchannel(kPrintChannelGeneral, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const size_t probes = data[0] % 16;
  const size_t head = 1 + probes * kAnimTrackFuzzProbeSize;
  if (size < head) return 0;
  // The block in its own allocation, so that a read past its end is caught.
  std::vector<uint8_t> block(data + head, data + size);
  CAnimTrack* track = AnimTrack_GetOrCreate(block.empty() ? nullptr : block.data(), block.size());
  if (track != nullptr) {
    if (AnimTrack_GetOrCreate(block.data(), block.size()) != track) abort();
    const bool packed = block[13] == kAnimTrackFormatPacked;
    const uint64_t keySize = packed ? kPackedAnimKeySize : kFloatAnimKeySize;
    const int32_t frames = track->GetFrameCount();
    if (frames < 0 ||
        kAnimTrackHeaderSize + (uint64_t(frames) + kAnimTrackExtraKeys) * keySize > block.size()) {
      abort();
    }
    if (track->GetInUse() < 1) abort();
    track->GetFlag0();
    track->GetFlag1();
    RQ::Vector3 p;
    RQ::Quaternion q;
    track->GetLeadInPosition(p);
    track->GetLeadInRotation(q);
    for (size_t i = 0; i < probes; ++i) {
      float time;
      int32_t index;
      std::memcpy(&time, data + 1 + i * kAnimTrackFuzzProbeSize, sizeof time);
      std::memcpy(&index, data + 1 + i * kAnimTrackFuzzProbeSize + 4, sizeof index);
      AnimTrackFuzzCheckKey(*track, packed, index);
      track->EvaluatePositionLinear(p, time);
      track->EvaluatePositionSpline(p, time);
      track->EvaluateRotation(q, time);
    }
    // The edges of the stored keys.
    for (int32_t index : {-2, -1, 0, frames, frames + 1}) {
      AnimTrackFuzzCheckKey(*track, packed, index);
    }
  }
  AnimTrack_FreeAll();
  return 0;
}
