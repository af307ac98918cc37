#pragma once

// Where a sound sits: the base of the position sources the sound events carry, a source that
// follows a game object and one fixed at a position. A source lives with the event that
// carries it; the audio layer copies one when it needs it longer. Main thread only.

#include <cstddef>
#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

class CSoundSource {
 public:
  virtual ~CSoundSource();
  // The operations after the destructor, in their table's order.
  // A copy into `place`, which holds kSoundSourceBytes suitably aligned.
  virtual CSoundSource* CopyInto(void* place) const = 0;
  virtual float Radius() const { return 0.0f; }
  virtual int32_t Query3() const { return 0; }
  virtual CGameObject* FollowedObject() const { return nullptr; }
  // 1 for a source at a fixed position.
  virtual int32_t IsFixed() const { return 0; }
  virtual int32_t Query6() const { return 0; }
};

// Follows a game object; forgets it when the object is deleted.
class CSoundObjectSource final : public CSoundSource {
 public:
  CSoundObjectSource() = default;
  explicit CSoundObjectSource(CGameObject* object) { SetObject(object); }
  CSoundObjectSource(const CSoundObjectSource& other) : CSoundSource(), m_object(other.m_object) {}
  CSoundObjectSource& operator=(const CSoundObjectSource&) = delete;
  ~CSoundObjectSource() override;

  void SetObject(CGameObject* object);
  CSoundSource* CopyInto(void* place) const override;
  // Heard from anywhere.
  float Radius() const override;
  CGameObject* FollowedObject() const override;

 private:
  CWeakRef<CGameObject> m_object;
};

// Stays where it was put (the sound emitter nodes' and the script sound nodes' source).
class CFixedSoundSource final : public CSoundSource {
 public:
  CFixedSoundSource() = default;
  explicit CFixedSoundSource(const RQ::Vector3& position) : m_position(position) {}
  void SetPosition(const RQ::Vector3& position) { m_position = position; }
  const RQ::Vector3& Position() const { return m_position; }
  uint8_t Flag() const { return m_flag; }
  CSoundSource* CopyInto(void* place) const override;
  int32_t IsFixed() const override { return 1; }

 private:
  uint8_t m_flag = 0;
  RQ::Vector3 m_position;
};

constexpr std::size_t kSoundSourceBytes = sizeof(CSoundObjectSource) > sizeof(CFixedSoundSource)
                                              ? sizeof(CSoundObjectSource)
                                              : sizeof(CFixedSoundSource);
