/*
 * Carries one id from an animation's start to a script message, sent by the layer's finish
 * callback or by a later PostHeld.
 */
#include "player/character/anim_notice.h"

#include "object/entity/world.h"
#include "player/character/character.h"

void CAnimNotice::Take(int32_t id, CCharacter* receiver) {
  m_id = id;
  m_receiver.Assign(receiver);
  m_armed = false;
  // A held id not yet posted is dropped by the new start.
  m_held = kAnimNoticeNone;
}

void CAnimNotice::HoldForNextUpdate() {
  m_armed = false;
  m_held = m_id;
}

void CAnimNotice::PostHeld() {
  const int32_t id = m_held;
  // Cleared before posting, so that an id held anew from the script's handler survives.
  m_held = kAnimNoticeNone;
  if (id != kAnimNoticeNone) Post(id);
}

void CAnimNotice::OnLayerFinished(Kesta::Character::JointMask*) {
  if (!m_armed) return;
  // Disarmed first: the script may start the next animation on this layer from its handler.
  m_armed = false;
  Post(m_id);
}

void CAnimNotice::Post(int32_t id) {
  // The weak reference may have emptied since Take.
  CCharacter* receiver = m_receiver.get();
  if (receiver == nullptr || id == kAnimNoticeNone) return;
  ScriptObject* holder = receiver->ScriptHolder();
  if (holder != nullptr) ScriptObject_SendMessage(&holder, id, 0, 0);
}
