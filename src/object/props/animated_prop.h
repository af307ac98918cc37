#pragma once

// Animated props: a small game object that plays one transform clip on itself. Smart objects
// make one when a state change moves something (a door, a hatch), hang that object under it
// and let it run; the prop tells an owner by message when the clip ends, loops or turns, and
// destroys itself once a clip played once is over or the moved object has gone. Main thread
// only.

#include <cstddef>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/scene/game_object.h"

class CEventReceiver;

// Loop wrapped, ping-pong turned at its end, ping-pong back below 0, a clip played once over.
constexpr uint32_t kAnimPlayerLooped = 0x0889579Eu;
constexpr uint32_t kAnimPlayerReachedEnd = 0x3CB6D6EBu;
constexpr uint32_t kAnimPlayerReachedStart = 0xFAD9DF6Cu;
constexpr uint32_t kAnimPlayerFinished = 0xB3567E62u;

// The clip a creator hands to the player. Quaternions are (x, y, z, w).
class CTransformClip {
 public:
  virtual ~CTransformClip() = default;
  virtual int32_t FrameCount() const = 0;
  virtual float Length() const = 0;
  virtual bool HasTranslation() const = 0;
  virtual bool IsRelative() const = 0;
  virtual RQ::Vector3 FirstTranslation() const = 0;
  virtual RQ::Vector4 FirstRotation() const = 0;
  virtual RQ::Vector4 RotationAt(float time) const = 0;
  virtual RQ::Vector3 TranslationAt(float time) const = 0;
  virtual RQ::Vector3 TranslationAtSecondForm(float time) const = 0;
};

enum AnimPlayMode : int32_t { kAnimPlayOnce = 0, kAnimPlayLoop = 1, kAnimPlayPingPong = 2 };

// The rotation rows of the quaternion (fourth elements 0) and the translation as the fourth row.
void AnimPlayer_BuildMatrix(const RQ::Vector4& rotation, const RQ::Vector3& translation,
                            RQ::Matrix4& out);

class AnimPlayer {
 public:
  // Keeps the clip from time 0 at 1 / its frame count. A clip without frames or with a length
  // not above 0 cannot be played: it is refused (false) and the player keeps no clip.
  bool Start(const CTransformClip* clip);
  // Moves the time on and tells the owner about the ends it passed.
  void Advance(float dt);
  // A clip played once whose time has reached its length.
  bool IsFinished() const;
  // The previous owner.
  CEventReceiver* SetOwner(CEventReceiver* owner);
  // The clip's rotation and translation at the current time.
  void Sample(RQ::Matrix4& out) const;

  void SetMode(int32_t mode) { m_mode = mode; }
  void SetTranslationForm(int32_t form) { m_translationForm = form; }
  void SetTime(float time) { m_time = time; }
  const CTransformClip* Clip() const { return m_pClip; }
  float Time() const { return m_time; }
  float Rate() const { return m_rate; }
  int32_t Mode() const { return m_mode; }
  const RQ::Matrix4& FirstPose() const { return m_firstPose; }
  const RQ::Matrix4& InverseFirstPose() const { return m_inverseFirstPose; }

 private:
  void Tell(uint32_t typeId) const;

  const CTransformClip* m_pClip = nullptr;
  float m_time = 0.0f;
  float m_rate = 0.0f;
  int32_t m_mode = kAnimPlayOnce;
  int32_t m_translationForm = 0;
  CEventReceiver* m_pOwner = nullptr;
  RQ::Matrix4 m_firstPose = IdentityMatrix();
  RQ::Matrix4 m_inverseFirstPose = IdentityMatrix();

  static RQ::Matrix4 IdentityMatrix() {
    RQ::Matrix4 m;
    m.Identity();
    return m;
  }
};

class CAnimatedProp : public CGameObject {
 public:
  CAnimatedProp();
  ~CAnimatedProp() override;

  void SetBaseMatrix(const float matrix[16]);
  AnimPlayer& GetAnimPlayer() { return m_player; }
  const RQ::Matrix4& BaseMatrix() const { return m_base; }

  // Destroys itself without a child or once a clip played once is over; otherwise advances the
  // clip and moves itself by it.
  void Update(float dt) override;
  // The deferred release is due: the prop deletes itself.
  void OnReleased() override;

  // From the GAME pool, 16-byte aligned; null when the pool refuses.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* address);

  bool DestroyRequested() const { return m_destroyRequested; }

 private:
  AnimPlayer m_player;
  RQ::Matrix4 m_base;
  bool m_destroyRequested = false;
};
