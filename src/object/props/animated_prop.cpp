/*
 * Plays a transform clip on a game object. Each frame CAnimatedProp::Update first checks whether
 * the prop is done, then advances its AnimPlayer, samples the clip into a matrix and sets that as
 * its world matrix. The player holds the time, rate and mode and reports the ends it passes to its
 * owner. A prop that is done asks for its destruction once and deletes itself when the release
 * comes due.
 */
#include "object/props/animated_prop.h"

#include "object/entity/event_receiver.h"
#include "object/entity/message.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

// Expects a unit quaternion; nothing here normalises it. A quarter turn about z, (0, 0, 0.707,
// 0.707), gives the rows (0, -1, 0), (1, 0, 0) and (0, 0, 1).
void AnimPlayer_BuildMatrix(const RQ::Vector4& q, const RQ::Vector3& t, RQ::Matrix4& out) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float m[16] = {
      1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y), 0.0f,
      2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x), 0.0f,
      2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f,
      t.x, t.y, t.z, 1.0f};
  out.Set(m);
}

bool AnimPlayer::Start(const CTransformClip* clip) {
  // A rate of 1 / 0 frames, or a length that the time can never stay below, would leave the
  // player spinning on infinities or firing its end message every tick.
  if (clip == nullptr || clip->FrameCount() <= 0 || !(clip->Length() > 0.0f)) {
    m_pClip = nullptr;
    return false;
  }
  m_pClip = clip;
  m_time = 0.0f;
  // With 20 frames the rate is 0.05, so a dt of 2 moves the time on by 0.1.
  m_rate = 1.0f / static_cast<float>(clip->FrameCount());
  m_firstPose.Identity();
  m_inverseFirstPose.Identity();
  if (clip->IsRelative()) {
    AnimPlayer_BuildMatrix(clip->FirstRotation(), clip->FirstTranslation(), m_firstPose);
    if (!RQ::Matrix4::Inverse(m_inverseFirstPose, m_firstPose)) m_inverseFirstPose.Identity();
  }
  return true;
}

void AnimPlayer::Tell(uint32_t typeId) const {
  if (m_pOwner == nullptr) return;
  m_pOwner->HandleEvent(CSimpleMessage(typeId));
}

void AnimPlayer::Advance(float dt) {
  if (m_pClip == nullptr) return;
  m_time += dt * m_rate;
  const float length = m_pClip->Length();
  const float frames = static_cast<float>(m_pClip->FrameCount());
  switch (m_mode) {
    case kAnimPlayLoop:
      if (m_time > length) {
        Tell(kAnimPlayerLooped);
        // Subtracting keeps the overshoot, so the loop runs on evenly: at length 1, a time of 1.05
        // becomes 0.05. One call takes off one length at most.
        m_time -= length;
      }
      break;
    case kAnimPlayPingPong:
      if (m_time > length) {
        Tell(kAnimPlayerReachedEnd);
        // The rate is assigned, not negated, so passing the same end twice cannot flip the
        // direction back.
        m_rate = -1.0f / frames;
      } else if (m_time < 0.0f) {
        Tell(kAnimPlayerReachedStart);
        m_rate = 1.0f / frames;
      }
      break;
    case kAnimPlayOnce:
      // The time is not held at the end. CAnimatedProp sees IsFinished on its next update and
      // stops advancing, which keeps this message from repeating.
      if (m_time >= length) Tell(kAnimPlayerFinished);
      break;
    default:
      break;
  }
}

bool AnimPlayer::IsFinished() const {
  return m_mode == kAnimPlayOnce && m_pClip != nullptr && m_time >= m_pClip->Length();
}

// The player keeps a bare pointer, so an owner that goes away first must be replaced or set to
// null here.
CEventReceiver* AnimPlayer::SetOwner(CEventReceiver* owner) {
  CEventReceiver* previous = m_pOwner;
  m_pOwner = owner;
  return previous;
}

void AnimPlayer::Sample(RQ::Matrix4& out) const {
  if (m_pClip == nullptr) {
    out.Identity();
    return;
  }
  const RQ::Vector3 translation = m_translationForm == 1
                                      ? m_pClip->TranslationAtSecondForm(m_time)
                                      : m_pClip->TranslationAt(m_time);
  AnimPlayer_BuildMatrix(m_pClip->RotationAt(m_time), translation, out);
}

// Being noexcept, a null from the pool makes the new expression yield null without running the
// constructor.
void* CAnimatedProp::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolGame, "CAnimatedProp", static_cast<int32_t>(size), 0, 16, 0);
}

void CAnimatedProp::operator delete(void* address) { PoolFree(kPoolGame, address); }

CAnimatedProp::CAnimatedProp() { m_base.Identity(); }

CAnimatedProp::~CAnimatedProp() = default;

void CAnimatedProp::SetBaseMatrix(const float matrix[16]) { m_base.Set(matrix); }

void CAnimatedProp::Update(float dt) {
  if (m_destroyRequested) return;
  // Tested before advancing, so the pose of the finishing frame is still set and the prop goes one
  // update later.
  if (FirstChild() == nullptr || m_player.IsFinished()) {
    // Once: a prop already on the release list must not be scheduled again.
    m_destroyRequested = true;
    Destroy(1);
    return;
  }
  const CTransformClip* clip = m_player.Clip();
  if (clip == nullptr) return;
  m_player.Advance(dt);
  RQ::Matrix4 sampled;
  m_player.Sample(sampled);
  // The base matrix places only clips with translation; otherwise the sampled matrix becomes the
  // world matrix as it is.
  if (clip->HasTranslation()) {
    if (clip->IsRelative()) {
      RQ::Matrix4::Product(m_player.InverseFirstPose(), sampled, sampled);
      RQ::Matrix4::Product(sampled, m_player.FirstPose(), sampled);
    }
    RQ::Matrix4 world;
    RQ::Matrix4::Product(sampled, m_base, world);
    SetWorldMatrix(world);
  } else {
    SetWorldMatrix(sampled);
  }
}

// Returns the block to the pool through the class's operator delete; no member may be touched
// afterwards.
void CAnimatedProp::OnReleased() { delete this; }
