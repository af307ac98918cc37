#pragma once

// Recorded keyframe tracks (a position and a rotation per frame, read from a track block of the
// level data) and the play heads of frame-numbered animations.
//
// A track block: u32 at 4 the in-use mark, u32 at 8 the stored key count n (n - 4 frames), u8
// at 12 flags, u8 at 13 the key format (2 packed, 0 float), u8 at 14 the exponent base of packed
// positions, keys from 16: two lead-in keys, the frames, two lead-out keys. Blocks are read
// through an ImageView and never written; the in-use mark lives in the track object.

#include <cstddef>
#include <cstdint>

#include "engine/image/image_view.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector.h"

constexpr uint8_t kAnimTrackFormatFloat = 0;
constexpr uint8_t kAnimTrackFormatPacked = 2;
constexpr uint32_t kAnimTrackHeaderSize = 16;
constexpr uint32_t kPackedAnimKeySize = 14;
constexpr uint32_t kFloatAnimKeySize = 32;
// Two lead-in and two lead-out keys surround the frames.
constexpr uint32_t kAnimTrackExtraKeys = 4;
// Packed rotations expand from this exponent base.
constexpr uint32_t kPackedRotationExponentBase = 111;

class CAnimTrack {
 public:
  virtual ~CAnimTrack() = default;

  // The key's value, index counted from frame 0; indices clamp to the stored -2 .. count + 1.
  virtual void GetPositionKey(RQ::Vector3& out, int32_t index) const = 0;
  virtual void GetRotationKey(RQ::Quaternion& out, int32_t index) const = 0;
  // Indices at or above the frame count read the first lead-out key.
  void GetPositionKeyClamped(RQ::Vector3& out, int32_t index) const;
  void GetRotationKeyClamped(RQ::Quaternion& out, int32_t index) const;

  // A time below 0 or not finite evaluates frame 0; at or past the frame count the first
  // lead-out key.
  void EvaluatePositionLinear(RQ::Vector3& out, float time) const;
  // Catmull-Rom through the keys around the time.
  void EvaluatePositionSpline(RQ::Vector3& out, float time) const;
  // Slerp from key i to key i + 1, not renormalised.
  void EvaluateRotation(RQ::Quaternion& out, float time) const;

  // The block's stored mark when above 0, else 1 (the first user marks the block in use).
  int32_t GetInUse() const { return m_inUse; }
  int32_t GetFrameCount() const { return m_frameCount; }
  bool GetFlag0() const { return (m_flags & 1u) != 0; }
  bool GetFlag1() const { return (m_flags & 2u) != 0; }
  void GetLeadInPosition(RQ::Vector3& out) const { GetPositionKey(out, -2); }
  void GetLeadInRotation(RQ::Quaternion& out) const { GetRotationKey(out, -2); }

  const void* Block() const { return m_block.bytes; }
  CAnimTrack* m_pNext = nullptr;

 protected:
  // The block has been checked: every key from -2 to count + 1 lies inside it.
  CAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse, uint8_t flags,
             uint32_t keySize);
  // The byte offset of the key, index clamped to the stored keys.
  uint64_t KeyOffset(int32_t index) const;

  ImageView m_block;

 private:
  // Frame index and fraction of an evaluation time; false when it lies at or past the end.
  bool FrameOf(float time, int32_t* frame, float* fraction) const;

  int32_t m_frameCount;
  int32_t m_inUse;
  uint8_t m_flags;
  uint32_t m_keySize;
};

// Seven i16 per key: position x, y, z, rotation w, x, y, z.
class CPackedAnimTrack final : public CAnimTrack {
 public:
  CPackedAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse, uint8_t flags,
                   uint8_t exponentBase);
  void GetPositionKey(RQ::Vector3& out, int32_t index) const override;
  // Normalised after expansion.
  void GetRotationKey(RQ::Quaternion& out, int32_t index) const override;

 private:
  uint8_t m_exponentBase;
};

// Eight f32 per key: position x, y, z, an unread word, rotation w, x, y, z.
class CFloatAnimTrack final : public CAnimTrack {
 public:
  CFloatAnimTrack(const ImageView& block, int32_t frameCount, int32_t inUse, uint8_t flags);
  void GetPositionKey(RQ::Vector3& out, int32_t index) const override;
  // As stored, not normalised.
  void GetRotationKey(RQ::Quaternion& out, int32_t index) const override;
};

// The level's track of the block (by block address), else a new one at the head of the list.
// A damaged block (unknown format, fewer than four keys, keys past its end, a packed exponent
// base that would expand to infinity) gives null and one line on "general".
CAnimTrack* AnimTrack_GetOrCreate(const void* block, std::size_t length);
// Level unload: every track goes.
void AnimTrack_FreeAll();
std::size_t AnimTrack_Count();

// The head of a frame animation definition (44 bytes in its owner's data), read by name.
constexpr uint32_t kFrameAnimDefSize = 44;
enum FrameAnimPlayMode : uint32_t {
  kFrameAnimLoop = 1,
  kFrameAnimPingPong = 2,
  kFrameAnimOnce = 3,
};
struct FrameAnimDef {
  float speed = 0.0f;  // the fixed speed, or the lowest random one
  float maxSpeed = 0.0f;
  uint32_t fixedSpeed = 0;
  uint32_t playMode = 0;
  uint32_t stepped = 0;     // frames are shown whole, not blended
  uint32_t fixedStart = 0;  // start at frame 0, not at a random frame
  int32_t frameCount = 0;   // word 10
};
// False when the head does not fit in the view at offset.
bool FrameAnimDef_Read(const ImageView& data, uint64_t offset, FrameAnimDef* out);

constexpr uint32_t kFrameAnimStampNew = 0xFFFFFFFFu;
struct FrameAnimState {
  float position = 0.0f;  // in frames
  uint32_t stamp = kFrameAnimStampNew;
  uint32_t direction = 0;  // 0 forward, 1 backward (ping-pong)
  uint32_t playMode = 0;
  uint8_t hold = 0;  // set: the state does not advance
  int32_t frameA = 0;
  int32_t frameB = 1;
  float fraction = 0.0f;
  float speed = 0.0f;  // frames per 30th of a second
};

// A random start frame and speed unless the definition fixes them (draws the program's random
// generator).
FrameAnimState FrameAnimState_Make(const FrameAnimDef& def);
// At most once per stamp; by the frame's game ticks at 30 frames per second.
void FrameAnimState_Advance(const FrameAnimDef& def, float dtTicks, uint32_t stamp,
                            FrameAnimState& state);
// One frame forward, looping.
void FrameAnimState_Step(const FrameAnimDef& def, uint32_t stamp, FrameAnimState& state);

// A smart object's frame animations: count definitions with one state each.
struct FrameAnimTrackSet {
  const FrameAnimDef* defs = nullptr;
  FrameAnimState* states = nullptr;
  uint32_t count = 0;
};
// Steps state index by one frame with the game's frame counter as the stamp; an index at or
// above the count, or a set without definitions, does nothing.
void EvaluateObjectTrack(const FrameAnimTrackSet& set, uint32_t index, uint32_t frameStamp);
