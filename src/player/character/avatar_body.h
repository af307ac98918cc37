#pragma once

// The body of a player's soldier: the visible, animated and hit-testable skinned character
// that a player holds. Its own behaviour (animation selection, hits, aim point) is still to
// come; here it carries what the character factory gives it.

#include <cstdint>

#include "player/character/character.h"

class CAvatarBody : public CSkinnedCharacter {
 public:
  CAvatarBody() = default;
  ~CAvatarBody() override = default;

  CAvatarBody* AsAvatarBody() override { return this; }
  using CGameObject::AsAvatarBody;

  // TODO(pending): the avatar body's own operations.
  virtual bool GetAimPoint(RQ::Vector3& /*out*/) const { return false; }
  virtual void SpareBodyHook1() {}
  virtual void SpareBodyHook2() {}

  // What the factory copies in from the body's record.
  void SetDropModel(uint32_t modelId) { m_dropModel = modelId; }
  uint32_t DropModel() const { return m_dropModel; }
  void SetBodyWords(const uint32_t (&words)[3]);
  const uint32_t* BodyWords() const { return m_bodyWords; }
  void SetVoiceSet(uint32_t voiceSet) { m_voiceSet = voiceSet; }
  uint32_t VoiceSet() const { return m_voiceSet; }

 private:
  uint32_t m_dropModel = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_voiceSet = 0;
};
