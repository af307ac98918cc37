#pragma once

// The completion notice of one layer of a first-person character's graph: the event that the
// animation started on the layer posts to the character's script holder when it ends. The
// graph tells a layer's handler on every update while its task has stopped, and again at each
// end of a looping one; a notice posts once per start, so that a script that waits for the end
// of an action hears of it once.

#include <cstdint>

#include "anim/anim_graph_instance.h"
#include "object/base/weak_ref.h"
#include "player/character/character.h"

constexpr int32_t kAnimNoticeNone = -1;

class CAnimNotice final : public AnimLayerFinishHandler {
 public:
  // Takes the id and the receiver before a start; disarmed until the start succeeds.
  void Take(int32_t id, CCharacter* receiver);
  // The start succeeded: the next end posts the id (none for kAnimNoticeNone).
  void Arm() { m_armed = m_id != kAnimNoticeNone; }
  // The start found no animation: the id is posted once at the owner's next update instead
  // (never from inside the play call, whose caller may not expect it yet).
  void HoldForNextUpdate();
  // Posts a held id; nothing when none is held.
  void PostHeld();
  void OnLayerFinished(Kesta::Character::JointMask* mask) override;

  int32_t Id() const { return m_id; }
  CCharacter* Receiver() const { return m_receiver.get(); }
  bool Armed() const { return m_armed; }
  int32_t HeldId() const { return m_held; }

 private:
  void Post(int32_t id);

  int32_t m_id = kAnimNoticeNone;
  CWeakRef<CCharacter> m_receiver;
  bool m_armed = false;
  int32_t m_held = kAnimNoticeNone;
};
