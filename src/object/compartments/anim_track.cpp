/*
 * Reads animation tracks in place from loaded blocks and advances the play state of frame
 * animations. AnimTrack_GetOrCreate checks a block's header once, wraps it in a packed or a float
 * track and keeps that in a global list, so the same block address yields the same track until
 * AnimTrack_FreeAll. Evaluation turns a time in frames into a key index and a fraction, and the
 * subclass decodes the neighbouring keys. The frame animation half is separate: a state made from
 * a definition is moved by time or by whole frames, giving two frames to blend and the fraction
 * between them.
 */
#include "object/compartments/anim_track.h"

#include <cmath>

#include "engine/float_pack.h"
#include "engine/random.h"
#include "platform/print.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr uint32_t kAnimTrackInUseOffset = 4;
constexpr uint32_t kAnimTrackKeyCountOffset = 8;
constexpr uint32_t kAnimTrackFlagsOffset = 12;
constexpr uint32_t kAnimTrackFormatOffset = 13;
constexpr uint32_t kAnimTrackExponentOffset = 14;
// Game ticks (1/59.94 s) to seconds.
constexpr float kAnimTrackSecondsPerTick = 0.016683351f;
// Playback rate at speed 1: one tick moves a frame animation by 0.016683351 * 30, about half a
// frame.
constexpr float kAnimTrackFramesPerSecond = 30.0f;

// Head of the chain linked through m_pNext, newest track first.
CAnimTrack* gAnimTrackList = nullptr;

void AnimTrackRefuse(const char* why) {
  PRINT_print(kPrintChannelGeneral, "AnimTrack - track block refused: %s\n", why);
}

// The frame a play position lies in, or -1 when it lies outside [0, frames): comparing as floats
// first keeps the conversion defined for any value.
int32_t FrameAnimTruncate(float position, int32_t frames) {
  if (!(position >= 0.0f) || !(position < static_cast<float>(frames))) return -1;
  return static_cast<int32_t>(position);
}

void FrameAnimRestart(FrameAnimState& state) {
  state.position = 0.0f;
  state.frameA = 0;
  state.frameB = 0;
  state.fraction = 0.0f;
}

}  // namespace

CAnimTrack::CAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse, uint8_t flags,
                       uint32_t keySize)
    : m_block(block),
      m_frameCount(frameCount),
      m_inUse(inUse > 0 ? inUse : 1),
      m_flags(flags),
      m_keySize(keySize) {}

// A track stores two keys before frame 0 and two from the frame count on, so index -2 is the first
// stored key. With 10 frames the 14 keys have indices -2 to 11, and index 0 lies two keys past the
// header. Clamping in 64 bits keeps the sums from overflowing and holds any index inside the range
// that was checked at creation.
uint64_t CAnimTrack::KeyOffset(int32_t index) const {
  const int64_t lowest = -2;
  const int64_t highest = int64_t{m_frameCount} + 1;
  int64_t clamped = index;
  if (clamped < lowest) clamped = lowest;
  if (clamped > highest) clamped = highest;
  return kAnimTrackHeaderSize + static_cast<uint64_t>(clamped + 2) * m_keySize;
}

// Only the upper end is limited here, to the key at the frame count; a negative index still
// reaches the lead-in keys and is held at -2 by KeyOffset.
void CAnimTrack::GetPositionKeyClamped(RQ::Vector3& out, int32_t index) const {
  GetPositionKey(out, index >= m_frameCount ? m_frameCount : index);
}

void CAnimTrack::GetRotationKeyClamped(RQ::Quaternion& out, int32_t index) const {
  GetRotationKey(out, index >= m_frameCount ? m_frameCount : index);
}

// Splits a time in frames into a key index and a fraction: 2.25 gives 2 and 0.25. A negative,
// infinite or NaN time counts as 0. From the frame count on it returns false and leaves both
// outputs alone, and the callers use the key at the frame count instead.
bool CAnimTrack::FrameOf(float time, int32_t* frame, float* fraction) const {
  float t = std::isfinite(time) && time > 0.0f ? time : 0.0f;
  if (t >= static_cast<float>(m_frameCount)) return false;
  *frame = static_cast<int32_t>(t);
  *fraction = t - static_cast<float>(*frame);
  return true;
}

void CAnimTrack::EvaluatePositionLinear(RQ::Vector3& out, float time) const {
  int32_t i = 0;
  float u = 0.0f;
  if (!FrameOf(time, &i, &u)) {
    GetPositionKey(out, m_frameCount);
    return;
  }
  RQ::Vector3 a;
  RQ::Vector3 b;
  GetPositionKey(a, i);
  GetPositionKey(b, i + 1);
  out.Set(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u);
}

// Catmull-Rom curve through the keys i - 1 to i + 2, giving key i at u = 0 and key i + 1 at u = 1.
// Since i runs from 0 to the frame count less 1, the extra keys at both ends supply the outer
// neighbours. Values 0, 1, 3, 4 give 2 at u = 0.5.
void CAnimTrack::EvaluatePositionSpline(RQ::Vector3& out, float time) const {
  int32_t i = 0;
  float u = 0.0f;
  if (!FrameOf(time, &i, &u)) {
    GetPositionKey(out, m_frameCount);
    return;
  }
  RQ::Vector3 p[4];
  for (int32_t k = 0; k < 4; ++k) GetPositionKey(p[k], i - 1 + k);
  const float u2 = u * u;
  const float u3 = u2 * u;
  auto spline = [&](float p0, float p1, float p2, float p3) {
    return 0.5f * ((-p0 + 3.0f * p1 - 3.0f * p2 + p3) * u3 +
                   (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u2 + (p2 - p0) * u + 2.0f * p1);
  };
  out.Set(spline(p[0].x, p[1].x, p[2].x, p[3].x), spline(p[0].y, p[1].y, p[2].y, p[3].y),
          spline(p[0].z, p[1].z, p[2].z, p[3].z));
}

void CAnimTrack::EvaluateRotation(RQ::Quaternion& out, float time) const {
  int32_t i = 0;
  float u = 0.0f;
  if (!FrameOf(time, &i, &u)) {
    GetRotationKey(out, m_frameCount);
    return;
  }
  RQ::Quaternion from;
  RQ::Quaternion to;
  GetRotationKey(from, i);
  GetRotationKey(to, i + 1);
  RQ::Quaternion::Slerp(out, to, from, u);
}

CPackedAnimTrack::CPackedAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse,
                                   uint8_t flags, uint8_t exponentBase)
    : CAnimTrack(block, frameCount, inUse, flags, kPackedAnimKeySize),
      m_exponentBase(exponentBase) {}

void CPackedAnimTrack::GetPositionKey(RQ::Vector3& out, int32_t index) const {
  const uint64_t at = KeyOffset(index);
  float v[3];
  for (int k = 0; k < 3; ++k) {
    // Positions expand with the track's own exponent base, rotations with a fixed one.
    v[k] = ExpandPackedKeyValue(m_block.Get<uint16_t>(at + 2 * k).value_or(0), m_exponentBase);
  }
  out.Set(v[0], v[1], v[2]);
}

void CPackedAnimTrack::GetRotationKey(RQ::Quaternion& out, int32_t index) const {
  // The rotation follows the three 16-bit position values, hence the 6 bytes.
  const uint64_t at = KeyOffset(index) + 6;
  float v[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = ExpandPackedKeyValue(m_block.Get<uint16_t>(at + 2 * k).value_or(0),
                                kPackedRotationExponentBase);
  }
  // The scalar part is stored first but passed last. Normalising restores the unit length that
  // 16-bit components only approximate.
  out = RQ::Quaternion(v[1], v[2], v[3], v[0]);
  out.Normalize();
}

CFloatAnimTrack::CFloatAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse,
                                 uint8_t flags)
    : CAnimTrack(block, frameCount, inUse, flags, kFloatAnimKeySize) {}

void CFloatAnimTrack::GetPositionKey(RQ::Vector3& out, int32_t index) const {
  const uint64_t at = KeyOffset(index);
  out.Set(m_block.Get<float>(at).value_or(0.0f), m_block.Get<float>(at + 4).value_or(0.0f),
          m_block.Get<float>(at + 8).value_or(0.0f));
}

void CFloatAnimTrack::GetRotationKey(RQ::Quaternion& out, int32_t index) const {
  // The rotation starts at byte 16 of the key; the four bytes after the position are not read. As
  // in the packed key the scalar comes first, and its fallback of 1 makes an unreadable key the
  // identity rotation.
  const uint64_t at = KeyOffset(index) + 16;
  out = RQ::Quaternion(m_block.Get<float>(at + 4).value_or(0.0f),
                       m_block.Get<float>(at + 8).value_or(0.0f),
                       m_block.Get<float>(at + 12).value_or(0.0f),
                       m_block.Get<float>(at).value_or(1.0f));
}

CAnimTrack* AnimTrack_GetOrCreate(const void* block, std::size_t length) {
  if (block == nullptr) {
    AnimTrackRefuse("no block");
    return nullptr;
  }
  // The block's address is the track's identity. A hit returns before any check, so `length`
  // matters only the first time, and the block must stay in place as long as its track, which
  // reads keys from it on demand.
  for (CAnimTrack* track = gAnimTrackList; track != nullptr; track = track->m_pNext) {
    if (track->Block() == block) return track;
  }
  const ImageView view(block, length);
  if (!view.Contains(0, kAnimTrackHeaderSize)) {
    AnimTrackRefuse("shorter than its header");
    return nullptr;
  }
  const int32_t inUse = view.Get<int32_t>(kAnimTrackInUseOffset).value_or(0);
  const uint32_t keys = view.Get<uint32_t>(kAnimTrackKeyCountOffset).value_or(0);
  const uint8_t flags = view.Get<uint8_t>(kAnimTrackFlagsOffset).value_or(0);
  const uint8_t format = view.Get<uint8_t>(kAnimTrackFormatOffset).value_or(0);
  const uint8_t exponentBase = view.Get<uint8_t>(kAnimTrackExponentOffset).value_or(0);
  if (format != kAnimTrackFormatPacked && format != kAnimTrackFormatFloat) {
    AnimTrackRefuse("unknown key format");
    return nullptr;
  }
  // Has to precede the subtractions below, which are unsigned and would wrap for fewer than four
  // keys.
  if (keys < kAnimTrackExtraKeys) {
    AnimTrackRefuse("fewer than four keys");
    return nullptr;
  }
  const uint32_t keySize =
      format == kAnimTrackFormatPacked ? kPackedAnimKeySize : kFloatAnimKeySize;
  // The frame count must fit an i32; 64 bits keep n x key size from wrapping.
  if (keys - kAnimTrackExtraKeys > static_cast<uint32_t>(INT32_MAX) - 1 ||
      !view.Contains(kAnimTrackHeaderSize, uint64_t{keys} * keySize)) {
    AnimTrackRefuse("keys pass the end of the block");
    return nullptr;
  }
  if (format == kAnimTrackFormatPacked && exponentBase > kPackedKeyMaxExponentBase) {
    AnimTrackRefuse("packed exponent base out of range");
    return nullptr;
  }
  // The extra keys at the ends are not frames: 34 keys make 30 frames, and exactly four make a
  // track of none, which evaluates to key 0 at any time.
  const int32_t frames = static_cast<int32_t>(keys - kAnimTrackExtraKeys);
  CAnimTrack* track = nullptr;
  if (format == kAnimTrackFormatPacked) {
    track = CreateInPool<CPackedAnimTrack>(kPoolGame, "", view, frames, inUse, flags, exponentBase);
  } else {
    track = CreateInPool<CFloatAnimTrack>(kPoolGame, "", view, frames, inUse, flags);
  }
  // A track that got no room in the pool is not linked, so a later call with the same block tries
  // again.
  if (track == nullptr) return nullptr;
  track->m_pNext = gAnimTrackList;
  gAnimTrackList = track;
  return track;
}

// Every track pointer handed out earlier is dead after this. The link is read before the track
// that holds it is destroyed.
void AnimTrack_FreeAll() {
  while (gAnimTrackList != nullptr) {
    CAnimTrack* track = gAnimTrackList;
    gAnimTrackList = track->m_pNext;
    DestroyInPool(kPoolGame, track);
  }
}

std::size_t AnimTrack_Count() {
  std::size_t count = 0;
  for (CAnimTrack* track = gAnimTrackList; track != nullptr; track = track->m_pNext) ++count;
  return count;
}

bool FrameAnimDef_Read(const ImageView& data, uint64_t offset, FrameAnimDef* out) {
  // The whole record must lie inside the data; otherwise `out` is left as it was.
  const std::optional<ImageView> head = data.Sub(offset, kFrameAnimDefSize);
  if (!head) return false;
  out->speed = head->Get<float>(0).value_or(0.0f);
  out->maxSpeed = head->Get<float>(4).value_or(0.0f);
  out->fixedSpeed = head->Get<uint32_t>(8).value_or(0);
  out->playMode = head->Get<uint32_t>(12).value_or(0);
  out->stepped = head->Get<uint32_t>(16).value_or(0);
  out->fixedStart = head->Get<uint32_t>(20).value_or(0);
  out->frameCount = head->Get<int32_t>(40).value_or(0);
  return true;
}

FrameAnimState FrameAnimState_Make(const FrameAnimDef& def) {
  FrameAnimState state;
  const int32_t n = def.frameCount;
  state.position = 0.0f;
  if (def.fixedStart == 0 && n > 1) {
    // A random start lies between the first and the last frame, so objects sharing a definition
    // need not move in unison.
    state.position = RandomRangeFloat(0.0f, static_cast<float>(n - 1));
  }
  // Without a fixed speed, each state draws its own between speed and maxSpeed.
  state.speed = def.fixedSpeed != 0 ? def.speed : RandomRangeFloat(def.speed, def.maxSpeed);
  state.playMode = def.playMode;
  state.stamp = kFrameAnimStampNew;
  state.direction = 0;
  state.hold = 0;
  state.frameA = 0;
  state.frameB = n > 1 ? 1 : 0;
  state.fraction = 0.0f;
  return state;
}

void FrameAnimState_Advance(const FrameAnimDef& def, float dtTicks, uint32_t stamp,
                            FrameAnimState& state) {
  // A state moves at most once per stamp, however often it is asked. The stamp is recorded before
  // the hold test, so a held state also counts as handled.
  if (state.stamp == stamp) return;
  state.stamp = stamp;
  if (state.hold != 0) return;
  const int32_t n = def.frameCount;
  // With at most one frame there is nothing to blend or wrap (and the remainder by n - 1 would
  // divide by 0).
  if (n <= 1 || !std::isfinite(state.position)) {
    FrameAnimRestart(state);
    if (n <= 1) return;
  }
  const float last = static_cast<float>(n - 1);
  const float frames = static_cast<float>(n);
  // The remainder keeps the step shorter than the play range, so one wrap or one turn below is
  // enough. With 11 frames, 50 ticks at speed 1 make about 25.02 frames, which become 5.02.
  const float step = std::fmod(
      dtTicks * kAnimTrackSecondsPerTick * state.speed * kAnimTrackFramesPerSecond, last);
  if (!std::isfinite(step)) {
    FrameAnimRestart(state);
    return;
  }
  const bool stepped = def.stepped != 0;
  float& p = state.position;
  int32_t a = 0;
  int32_t b = 0;
  switch (state.playMode) {
    case kFrameAnimLoop:
      p += step;
      // Blending needs a following frame, so the blended loop wraps at the last frame, while the
      // stepped loop shows every frame for its full length. With 4 frames, 3.2 wraps to 0.2 when
      // blended and 4.2 to 0.2 when stepped.
      if (!stepped) {
        if (p >= last) p -= last;
      } else if (p >= frames) {
        p -= frames;
      }
      break;
    case kFrameAnimPingPong:
      if (state.direction == 0) {
        p += step;
        const float end = stepped ? frames : last;
        if (p >= end) {
          state.direction = 1;
          // The overshoot is reflected. With 4 frames, blended 3.2 turns into 2.8; stepped 4.2
          // also becomes 2.8, which is frame 2, so the last frame is not shown twice in a row.
          p = last - (p - end);
        }
      } else {
        p -= step;
        if (p < 0.0f) {
          state.direction = 0;
          // The same turn at the start: -0.2 becomes 0.2 when blended, but 1.2 when stepped, so
          // that frame 0 is not repeated.
          p = stepped ? 1.0f - p : -p;
        }
      }
      break;
    case kFrameAnimOnce:
      p += step;
      if (!stepped) {
        // Written as a negation so that NaN also ends on the last frame.
        if (!(p < last)) p = last;
      } else if (p >= frames) {
        // Any position from n - 1 up to n still truncates to the last frame, so the picture stays
        // there.
        p = last;
      }
      break;
    default:
      break;
  }
  if (state.playMode == kFrameAnimLoop || state.playMode == kFrameAnimPingPong ||
      state.playMode == kFrameAnimOnce) {
    a = FrameAnimTruncate(p, n);
    b = a;
    if (!stepped && a >= 0) {
      // Exactly the last frame (the once mode's end, a ping-pong turn) blends in from the one
      // before it at fraction 1, rather than restarting for want of a frame after it.
      if (a == n - 1 && p == last) a = n - 2;
      b = a + 1;
    }
  }
  // Catches positions that left the range, such as one driven below 0 by a negative speed in the
  // loop mode: the truncation gave -1, and the animation starts over.
  if (!std::isfinite(p) || a < 0 || a > n - 1 || b < 0 || b > n - 1) {
    FrameAnimRestart(state);
    return;
  }
  state.frameA = a;
  state.frameB = b;
  state.fraction = p - static_cast<float>(a);
}

// Moves on by exactly one frame, whatever the speed, play mode, hold or stamp; the stamp is
// recorded but not compared, so each call counts. A non-finite position is first set to 0 and then
// steps to frame 1.
void FrameAnimState_Step(const FrameAnimDef& def, uint32_t stamp, FrameAnimState& state) {
  state.stamp = stamp;
  const int32_t n = def.frameCount;
  if (n <= 1 || !std::isfinite(state.position)) {
    FrameAnimRestart(state);
    if (n <= 1) return;
  }
  state.position += 1.0f;
  if (state.position >= static_cast<float>(n)) state.position -= static_cast<float>(n);
  const int32_t a = FrameAnimTruncate(state.position, n);
  if (a < 0) {
    FrameAnimRestart(state);
    return;
  }
  state.frameA = a;
  // Unlike the timed advance, the last frame blends into the first: with 4 frames, position 3.5
  // gives frames 3 and 0 at fraction 0.5.
  state.frameB = (a + 1) % n;
  state.fraction = state.position - static_cast<float>(a);
}

void EvaluateObjectTrack(const FrameAnimTrackSet& set, uint32_t index, uint32_t frameStamp) {
  // A set without definitions or states, or an index past its count, is ignored.
  if (set.defs == nullptr || set.states == nullptr || index >= set.count) return;
  FrameAnimState_Step(set.defs[index], frameStamp, set.states[index]);
}
