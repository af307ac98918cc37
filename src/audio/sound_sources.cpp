/*
 * Makes position sources copyable through their base, so a holder can keep one without knowing its
 * class.
 */
#include "audio/sound_sources.h"

#include <limits>
#include <new>

#include "object/scene/game_object.h"

CSoundSource::~CSoundSource() = default;

CSoundObjectSource::~CSoundObjectSource() { m_object.Assign(nullptr); }

void CSoundObjectSource::SetObject(CGameObject* object) { m_object.Assign(object); }

CSoundSource* CSoundObjectSource::CopyInto(void* place) const {
  // Built in the caller's memory, which isn't freed here: the copy ends by a destructor call, not
  // by delete.
  return new (place) CSoundObjectSource(*this);
}

float CSoundObjectSource::Radius() const { return std::numeric_limits<float>::max(); }

CGameObject* CSoundObjectSource::FollowedObject() const { return m_object.get(); }

CSoundSource* CFixedSoundSource::CopyInto(void* place) const {
  return new (place) CFixedSoundSource(*this);
}
