#pragma once

// What a computer-controlled soldier does from moment to moment: small behaviour objects, the
// actions, queued in chains on the soldier's action stack. Only the front chain runs: its head
// and its followers every AI update, until the head finishes or a required follower fails;
// then the next chain becomes the front at the next update. Actions come from the AI pool.
// Main thread only.

#include <cstddef>
#include <cstdint>

#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

class CAIStateAction;
class CRuntimeRig;
class CSoldier;
class CSoldierAI;

// The kinds' four-character codes, most significant byte first.
namespace AIActionCode {
constexpr uint32_t kDeath = 0x4E444945u;            // "NDIE"
constexpr uint32_t kVoice = 0x41494441u;            // "AIDA"
constexpr uint32_t kCoverVisibility = 0x43565441u;  // "CVTA"
constexpr uint32_t kFireBurst = 0x53544146u;        // "STAF"
constexpr uint32_t kMoveFire = 0x4C4F4346u;         // "LOCF"
constexpr uint32_t kWeaponChore = 0x57454141u;      // "WEAA"
constexpr uint32_t kDeathPose = 0x56444154u;        // "VDAT"
constexpr uint32_t kState = 0x53544154u;            // "STAT"
constexpr uint32_t kMountedGun = 0x4D4D4754u;       // "MMGT"
constexpr uint32_t kLocomotion = 0x4C4F434Fu;       // "LOCO"
constexpr uint32_t kRigAnimation = 0x50414141u;     // "PAAA"
constexpr uint32_t kTimerReset = 0x52544141u;       // "RTAA"
constexpr uint32_t kGrenadeReturn = 0x50474141u;    // "PGAA"
constexpr uint32_t kGrenadeKick = 0x4B474141u;      // "KGAA"
}  // namespace AIActionCode

// The voice event that means none.
constexpr uint32_t kNoVoiceEvent = 34;

class CAIAction {
 public:
  CAIAction() = default;
  // The rest of the chain goes with it.
  virtual ~CAIAction();
  CAIAction(const CAIAction&) = delete;
  CAIAction& operator=(const CAIAction&) = delete;

  virtual uint32_t GetTypeCode() const = 0;
  virtual uint32_t GetStateHash() const { return 0; }
  // dt in ticks since the previous run; false: finished.
  virtual bool Update(float dt, CSoldierAI* ai) = 0;
  virtual bool IsReady() const { return true; }
  // False: no longer valid.
  virtual bool Validate() { return true; }

  // From the AI pool: null when it has no room (no action then).
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  CAIAction* next = nullptr;
  uint8_t started = 0;
  uint8_t required = 0;
};

// Up to 25 chains; level 0 is the front. An action's update may clear the stack, pop or keep
// its front: the chain that is running is then freed only when Run or Validate returns.
class CAIActionStack {
 public:
  static constexpr int32_t kLevels = 25;

  CAIActionStack() = default;
  virtual ~CAIActionStack();
  CAIActionStack(const CAIActionStack&) = delete;
  CAIActionStack& operator=(const CAIActionStack&) = delete;

  void Clear();
  void KeepFront();
  // A new level at the back; on a full stack the chain is deleted and false answered.
  bool PushChain(CAIAction* head);
  // At the end of the last level's chain; on an empty stack the action is deleted (false).
  bool AppendToBack(CAIAction* action);
  void PopFront();
  void Validate();
  void Run(float dt, CSoldierAI* ai);

  uint32_t GetFrontStateHash() const;
  uint32_t GetFrontTypeCode() const;
  int32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  CAIAction* Level(int32_t i) const { return i >= 0 && i < m_count ? m_levels[i] : nullptr; }

 private:
  // Deletes the chain, or marks it for deletion when it is the one running.
  void Release(CAIAction* head);
  // Removes the follower after prev from the chain and deletes it.
  static void DropFollower(CAIAction* prev);
  // The pass over the running chain ended: true when it was taken off meanwhile (then freed).
  bool EndPass(CAIAction* head);

  CAIAction* m_levels[kLevels] = {};
  int32_t m_count = 0;
  CAIAction* m_running = nullptr;
  bool m_runningDetached = false;
};

// "NDIE": reports the death, waits its delay, leaves any rig and destroys the soldier.
class CAIDeathAction final : public CAIAction {
 public:
  uint32_t GetTypeCode() const override { return AIActionCode::kDeath; }
  bool Update(float dt, CSoldierAI* ai) override;
  void SetDelay(float seconds) { m_delay = seconds; }
  float Delay() const { return m_delay; }

 private:
  float m_delay = 0.0f;
  // Seconds since the action started, for the release line.
  float m_waited = 0.0f;
  CSoldierAI* m_ai = nullptr;
};

// "AIDA": the soldier speaks one voice event, once.
class CAIVoiceAction final : public CAIAction {
 public:
  explicit CAIVoiceAction(uint32_t voiceEvent) : m_voiceEvent(voiceEvent) {}
  uint32_t GetTypeCode() const override { return AIActionCode::kVoice; }
  bool Update(float dt, CSoldierAI* ai) override;
  uint32_t VoiceEvent() const { return m_voiceEvent; }

 private:
  uint32_t m_voiceEvent;
};

// A state action (ai/ai_state_actions.h) on a new level at the back, its state the rig's, with
// the voice event after it; null (and no voice) when none could be made or the stack is full.
CAIStateAction* PushStateAction(CSoldierAI* ai, CRuntimeRig* rig, uint32_t poseHash,
                                CGameObject* target, uint32_t voiceEvent);
// A voice action at the end of the last level's chain; null for no AI, event 34, no room or an
// empty stack.
CAIVoiceAction* QueueVoiceAction(CSoldierAI* ai, uint32_t voiceEvent);

// How the voice action and the fire control speak (the soldier voice events by default; tests
// listen). Null puts the default back.
using AIVoiceSpeaker = int32_t (*)(uint32_t voiceEvent, CGameObject* soldier, uint32_t voiceSet);
void AIActions_SetVoiceSpeaker(AIVoiceSpeaker speaker);
// The soldier speaks the voice event in its own voice set through the speaker; nothing (-1)
// for no soldier.
int32_t AIActions_Speak(uint32_t voiceEvent, CSoldier* soldier);
