#pragma once

// The level designer's timer: once started it counts down and, when the time is up, sends its
// message list to its targets, once or a given number of times more. It can be stopped,
// paused and resumed, and shows itself in the scene or on the first player's HUD at the
// level's start. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/event_timer.h"
#include "object/scene/game_object.h"

class PlayerInterface;

constexpr uint32_t kMessageTimerTypeHash = 0xED7FCEBEu;

// Its properties.
constexpr uint32_t kTimerPropSeconds = 0x77D103F9u;      // int: the countdown's length
constexpr uint32_t kTimerPropRepeats = 0xAFFBB6F6u;      // int: expiries after the first
constexpr uint32_t kTimerPropShowInScene = 0x82196E4Eu;  // bool
constexpr uint32_t kTimerPropShowOnHud = 0xA2456844u;    // bool
constexpr uint32_t kTimerPropMessages = 0x34A6BA8Au;     // id list
constexpr uint32_t kTimerPropTargets = 0x42D59805u;      // id list (not the group)

// What it hears, and what it posts to itself after its last expiry.
constexpr uint32_t kTimerStartMessage = 0x86D0EF17u;
constexpr uint32_t kTimerStopMessage = 0x9E23C1B9u;
constexpr uint32_t kTimerPauseMessage = 0x1DBCB671u;
constexpr uint32_t kTimerResumeMessage = 0x8E6ECF16u;
// Both carry their seconds as the message's amount (1 without one).
constexpr uint32_t kTimerAddTimeMessage = 0x17238B26u;
constexpr uint32_t kTimerSubtractTimeMessage = 0x471044DEu;
constexpr uint32_t kTimerDoneMessage = 0x378DA684u;

class MessageTimerNode final : public CStateMachineEntity {
 public:
  // The game object the node attaches to the scene; it does nothing of its own.
  class ScenePart final : public CGameObject {
   public:
    explicit ScenePart(MessageTimerNode& node) : node_(node) {}
    void Update(float) override {}
    CEventReceiver* GetEventReceiver() override { return &node_.GetReceiver(); }
    ScriptObject* GetScriptObjectRef() override { return node_.GetScriptObject(); }

   private:
    MessageTimerNode& node_;
  };

  explicit MessageTimerNode(ScriptObject* object);
  ~MessageTimerNode() override;

  // The machine's states: Listening holds Uninitialized, Stopped and Started.
  static const StateDef kDeafState;
  static const StateDef kListeningState;
  static const StateDef kUninitializedState;
  static const StateDef kStoppedState;
  static const StateDef kStartedState;

  static MessageTimerNode* FromOwner(void* owner) {
    return static_cast<MessageTimerNode*>(CStateMachineEntity::FromOwner(owner));
  }

  // The table's actions.
  void Unconfigure();
  void Configure();
  void Start();
  void Halt();
  void ShowAtLevelStart();
  void Tick();
  void Pause();
  void Resume();
  void AddTime(int32_t seconds);
  void SubtractTime(int32_t seconds);
  bool OneShot() const;

  int32_t Seconds() const { return seconds_; }
  int32_t Counter() const { return counter_; }
  int32_t Repeats() const { return repeats_; }
  bool Paused() const { return paused_ != 0; }
  float SavedTicks() const { return savedTicks_; }
  bool HudShown() const { return hudShown_ != 0; }
  bool Attached() const { return attached_ != 0; }
  bool InScene() const { return inScene_; }
  const CEventTimer& Timer() const { return timer_; }
  CGameObject& GameObjectPart() { return scenePart_; }

 private:
  float FullTicks() const { return Node_SecondsToTicks(static_cast<float>(seconds_)); }
  // Runs the countdown for that many ticks; a countdown of none expires now.
  void RunFor(float ticks);
  // One expiry, and the expiries of the restarts that take no time, in a loop.
  void Expire();
  void SendList(int32_t times);
  void AttachToScene();
  // The first player of the scene, when there is one.
  PlayerInterface* FirstPlayer() const;

  ScenePart scenePart_;
  CEventTimer timer_;
  int32_t seconds_ = 0;
  int32_t counter_ = 0;
  int32_t repeats_ = 0;
  uint8_t hudShown_ = 0;
  uint8_t attached_ = 0;
  uint8_t paused_ = 0;
  float savedTicks_ = 0.0f;
  bool inScene_ = false;
  // Set while it sends its list: a start that takes no time waits for the next timer pass.
  bool sending_ = false;
};
