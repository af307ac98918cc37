/*
 * Turns messages into a countdown that can repeat. Configure reads the length and the repeat
 * count, Start passes the full length to RunFor, and the timer's event returns through the Started
 * rows to Expire, which either restarts the countdown or posts the done message, and sends the
 * list. A countdown of no length expires on the spot, so RunFor and SendList share sending_ to
 * keep a list that restarts its own timer from recursing. Pause and Resume carry the remaining
 * time across in savedTicks_.
 */
#include "logic/message_timer_node.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "logic/game_mode_services.h"
#include "player/player_interface.h"

namespace {

using Rows = StateTransition;

// A countdown this short runs out at the next timer pass, whatever the frame's length.
constexpr float kNextTimerPass = std::numeric_limits<float>::min();

// The sum is formed in 64 bits because signed 32-bit overflow is undefined; 2147483647 + 1 stays
// 2147483647.
int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(sum, std::numeric_limits<int32_t>::min()),
      std::numeric_limits<int32_t>::max()));
}

MessageTimerNode* Timer(void* owner) { return MessageTimerNode::FromOwner(owner); }

bool TimerIsOneShot(void* owner, const CMessage&, const StateTransition&) {
  return Timer(owner)->OneShot();
}
void TimerUnconfigure(void* owner, const CMessage&, const StateTransition&) {
  Timer(owner)->Unconfigure();
}
void TimerConfigure(void* owner, const CMessage&, const StateTransition&) {
  Timer(owner)->Configure();
}
void TimerStart(void* owner, const CMessage&, const StateTransition&) { Timer(owner)->Start(); }
void TimerHalt(void* owner, const CMessage&, const StateTransition&) { Timer(owner)->Halt(); }
void TimerShow(void* owner, const CMessage&, const StateTransition&) {
  Timer(owner)->ShowAtLevelStart();
}
void TimerTick(void* owner, const CMessage&, const StateTransition&) { Timer(owner)->Tick(); }
void TimerPause(void* owner, const CMessage&, const StateTransition&) { Timer(owner)->Pause(); }
void TimerResume(void* owner, const CMessage&, const StateTransition&) { Timer(owner)->Resume(); }
void TimerAddTime(void* owner, const CMessage& message, const StateTransition&) {
  Timer(owner)->AddTime(Node_MessageAmount(message, 1));
}
void TimerSubtractTime(void* owner, const CMessage& message, const StateTransition&) {
  Timer(owner)->SubtractTime(Node_MessageAmount(message, 1));
}

// The kill row sits in the parent state, so the three child tables need none of their own.
const Rows kTimerListeningRows[] = {
    {kKillMessage, nullptr, &MessageTimerNode::kDeafState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

const Rows kTimerUninitializedRows[] = {
    {kInitialiseEvent, nullptr, &MessageTimerNode::kStoppedState, TimerConfigure, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// A resume message in Stopped runs Start, not Resume: it begins a full countdown and takes nothing
// from savedTicks_.
const Rows kTimerStoppedRows[] = {
    {kTimerStartMessage, nullptr, &MessageTimerNode::kStartedState, TimerStart, 0},
    {kTimerResumeMessage, nullptr, &MessageTimerNode::kStartedState, TimerStart, 0},
    {kLevelStartMessage, nullptr, &MessageTimerNode::kStoppedState, TimerShow, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// A start message has no row here, so it does not restart a running countdown. A paused timer also
// stays in this state and is told apart by paused_ alone. The guarded done row must stay ahead of
// the plain one, or a one-shot timer would go to Stopped and could be started again.
const Rows kTimerStartedRows[] = {
    {kTimerStopMessage, nullptr, &MessageTimerNode::kStoppedState, TimerHalt, 0},
    {kTimerEvent, nullptr, &MessageTimerNode::kStartedState, TimerTick, 0},
    {kLevelStartMessage, nullptr, &MessageTimerNode::kStartedState, TimerShow, 0},
    {kTimerPauseMessage, nullptr, &MessageTimerNode::kStartedState, TimerPause, 0},
    {kTimerResumeMessage, nullptr, &MessageTimerNode::kStartedState, TimerResume, 0},
    {kTimerAddTimeMessage, nullptr, &MessageTimerNode::kStartedState, TimerAddTime, 0},
    {kTimerSubtractTimeMessage, nullptr, &MessageTimerNode::kStartedState, TimerSubtractTime, 0},
    {kTimerDoneMessage, TimerIsOneShot, &MessageTimerNode::kDeafState, nullptr, 0},
    {kTimerDoneMessage, nullptr, &MessageTimerNode::kStoppedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// With no parent and no rows, nothing leads out of this state.
const StateDef MessageTimerNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef MessageTimerNode::kListeningState = {"Listening", nullptr, kTimerListeningRows,
                                                    nullptr, nullptr, 0};
const StateDef MessageTimerNode::kUninitializedState = {
    "Uninitialized", &kListeningState, kTimerUninitializedRows, nullptr, TimerUnconfigure, 0};
const StateDef MessageTimerNode::kStoppedState = {"Stopped", &kListeningState, kTimerStoppedRows,
                                                  nullptr, nullptr, 0};
const StateDef MessageTimerNode::kStartedState = {"Started", &kListeningState, kTimerStartedRows,
                                                  nullptr, nullptr, 0};

// The scene part only stores the reference, so it can take *this before the other members exist.
MessageTimerNode::MessageTimerNode(ScriptObject* object) : scenePart_(*this) {
  Attach(object, &kUninitializedState);
}

MessageTimerNode::~MessageTimerNode() = default;

bool MessageTimerNode::OneShot() const {
  return FlexProp_GetBool(GetProperties(), kNodePropOneShot);
}

void MessageTimerNode::Unconfigure() {
  seconds_ = 0;
  timer_.Stop();
}

void MessageTimerNode::Configure() {
  const FlexPropHandle properties = GetProperties();
  seconds_ = FlexProp_GetInt(properties, kTimerPropSeconds);
  repeats_ = FlexProp_GetInt(properties, kTimerPropRepeats);
  if (FlexProp_GetBool(properties, kNodePropStartsEnabled)) {
    // Posted instead of calling Start, so that the machine itself moves to Started. The timer
    // event has a row only there; a countdown begun from Stopped would run out unheard.
    Node_PostCode(GetReceiver(), kTimerStartMessage);
  }
}

void MessageTimerNode::Start() {
  // A pause pending from before would make the next Pause do nothing.
  paused_ = 0;
  RunFor(FullTicks());
}

void MessageTimerNode::Halt() {
  paused_ = 0;
  timer_.Stop();
  if (!FlexProp_GetBool(GetProperties(), kTimerPropShowOnHud)) return;
  if (PlayerInterface* player = FirstPlayer()) player->SetHudTimer(0.0f);
}

// The scene property wins: with both set, the HUD is left alone and only attached_ is raised. The
// HUD is given whole seconds, not ticks, and hudShown_ is set even when there is no player to show
// it to.
void MessageTimerNode::ShowAtLevelStart() {
  const FlexPropHandle properties = GetProperties();
  if (FlexProp_GetBool(properties, kTimerPropShowInScene)) {
    AttachToScene();
    attached_ = 1;
    return;
  }
  if (!FlexProp_GetBool(properties, kTimerPropShowOnHud)) return;
  AttachToScene();
  hudShown_ = 1;
  if (PlayerInterface* player = FirstPlayer()) {
    player->SetHudTimer(static_cast<float>(seconds_));
  }
}

void MessageTimerNode::Tick() { Expire(); }

void MessageTimerNode::Pause() {
  // A second pause would overwrite the saved remainder with a reading from a timer already
  // stopped.
  if (paused_ != 0) return;
  paused_ = 1;
  savedTicks_ = timer_.TimeLeft();
  timer_.Stop();
}

// The flag falls before RunFor, because a remainder of 0 expires inside that call and the list it
// sends may pause this node again.
void MessageTimerNode::Resume() {
  if (paused_ == 0) return;
  paused_ = 0;
  RunFor(savedTicks_);
}

// The remainder never exceeds the full length: with a 10 second timer and 8 seconds saved, adding
// 5 gives 10, not 13.
void MessageTimerNode::AddTime(int32_t seconds) {
  savedTicks_ = std::min(savedTicks_ + Node_SecondsToTicks(static_cast<float>(seconds)),
                         FullTicks());
}

// Stops at zero: 3 seconds saved less 5 gives 0, which Resume turns into an immediate expiry.
void MessageTimerNode::SubtractTime(int32_t seconds) {
  savedTicks_ = std::max(savedTicks_ - Node_SecondsToTicks(static_cast<float>(seconds)), 0.0f);
}

void MessageTimerNode::RunFor(float ticks) {
  if (ticks > 0.0f) {
    timer_.StartTimer(ticks, kTimerEvent, &GetReceiver());
  } else if (sending_) {
    // Started while it sends its own list (directly or through other nodes): expiring now
    // would send the list that starts it again, without end. It waits for the next pass.
    timer_.StartTimer(kNextTimerPass, kTimerEvent, &GetReceiver());
  } else {
    // Drops a countdown still pending, whose event would otherwise bring a second expiry.
    timer_.Stop();
    Expire();
  }
}

// Without repeats, the list goes out before the done message is posted. With repeats_ 2 and
// counter_ 0, the expiries raise the counter to 1, 2 and 3; the first two restart the timer, and
// the third passes 2 and posts done, so the list goes out three times. With a length of 0, all
// three are counted in one pass and sent together.
void MessageTimerNode::Expire() {
  if (repeats_ == 0) {
    SendList(1);
    Node_PostCode(GetReceiver(), kTimerDoneMessage);
    return;
  }
  // Each restart that takes no time expires at once. The repeats are level data: the
  // expiries run in this loop, where the nested restarts of one expiry inside the other would
  // take a stack frame each. As nested, the last expiry's TimerDone comes before every send.
  const float ticks = FullTicks();
  int32_t expiries = 0;
  for (;;) {
    ++expiries;
    counter_ = SaturatingAdd(counter_, 1);
    if (counter_ > repeats_) {
      Node_PostCode(GetReceiver(), kTimerDoneMessage);
      break;
    }
    if (ticks > 0.0f) {
      // The timer is running again before the list goes out, so a stop or pause that the list
      // sends back here acts on the new countdown.
      timer_.StartTimer(ticks, kTimerEvent, &GetReceiver());
      break;
    }
  }
  SendList(expiries);
}

// A nested call finds sending_ already set and leaves it so; only the outermost call clears it,
// after its last round.
void MessageTimerNode::SendList(int32_t times) {
  const bool outer = !sending_;
  sending_ = true;
  for (int32_t i = 0; i < times; ++i) {
    Node_SendListToTargets(GetScriptObject(), kTimerPropMessages, kTimerPropTargets);
  }
  if (outer) sending_ = false;
}

void MessageTimerNode::AttachToScene() {
  // A repeated level start message must not queue the same part twice.
  if (inScene_) return;
  inScene_ = true;
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
}

// Gives null for an empty scene, an empty first slot or an object that is no player, so callers
// test the result.
PlayerInterface* MessageTimerNode::FirstPlayer() const {
  GameModeServices& services = CurrentGameModeServices();
  if (services.ScenePlayerCount() < 1) return nullptr;
  CGameObject* object = services.ScenePlayer(0);
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}
