#pragma once

// The listener every character hangs on its animation graph: the timed event records of the
// clips it plays become script messages to the character, flags of a soldier or of a player's
// weapon, object messages and engine events. Main thread only.

#include <cstdint>

#include "anim/anim_context.h"
#include "anim/playback_task.h"

class CCharacter;

// The event opcodes the sink knows.
namespace AnimEventOp {
constexpr uint16_t kScript50 = 0xC803;
constexpr uint16_t kScript49 = 0xC804;
constexpr uint16_t kScriptRecord = 0xC805;
constexpr uint16_t kScript53 = 0xC806;
constexpr uint16_t kArmsWeaponShown = 0xC807;
constexpr uint16_t kScript64 = 0xC808;
constexpr uint16_t kInertC80B = 0xC80B;
constexpr uint16_t kScript57 = 0xC80C;
constexpr uint16_t kSoldierFlagOn = 0xC80D;
constexpr uint16_t kSoldierFlagOff = 0xC80E;
constexpr uint16_t kScript58 = 0xC810;
constexpr uint16_t kScript59 = 0xC811;
constexpr uint16_t kScript56 = 0xC812;
constexpr uint16_t kInertC820 = 0xC820;
constexpr uint16_t kInertCA00 = 0xCA00;
constexpr uint16_t kInertCA0A = 0xCA0A;
constexpr uint16_t kInertCA13 = 0xCA13;
constexpr uint16_t kScript61WhenThree = 0xCA1E;
constexpr uint16_t kScript63 = 0xCA81;
constexpr uint16_t kScript55 = 0xCA82;
constexpr uint16_t kInertCAF0 = 0xCAF0;
constexpr uint16_t kObjectMessage = 0xCB25;
constexpr uint16_t kSubtreeEvent = 0xCB26;
constexpr uint16_t kSoldierRequestFlag = 0xCB27;
constexpr uint16_t kRigMessage = 0xCB28;
constexpr uint16_t kScript60 = 0xCB29;
constexpr uint16_t kInertCB30 = 0xCB30;
constexpr uint16_t kSoldierSecondOn = 0xCB31;
constexpr uint16_t kSoldierSecondOff = 0xCB32;
}  // namespace AnimEventOp

class AnimEventSink final : public AnimEventListener {
 public:
  void OnAnimEvent(const PlaybackTask::AnimEvent& event) override { HandleEvent(event); }
  // True for every opcode of the table (rows without effect too), false for any other; an
  // unknown opcode does nothing. Without an owner only the answer is given.
  bool HandleEvent(const PlaybackTask::AnimEvent& event);

  // Null until the owner's skeleton is set up.
  CCharacter* owner = nullptr;
};
