/*
 * Runs capture points whose value moves between -1, held by the axis, and +1, held by the allies.
 * Both kinds wait for the level-start message; after that, enter and leave events record who is
 * inside. Update then drops the dead, pays out for a held point, moves the value and compares it
 * with the last one handled, sending messages when it reaches an end or crosses 0. The
 * single-player point drives counters and timers, while the multiplayer one reports to the
 * objective mode. Points list themselves on construction so that a departing soldier or player can
 * be taken out of them.
 */
#include "logic/flag_capture_trigger.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "logic/counter_node.h"
#include "logic/game_mode_services.h"
#include "logic/message_timer_node.h"
#include "logic/objective_mode.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "player/character/soldier.h"
#include "player/player_interface.h"

namespace {

// Every single-player point, for the spawner's release of a soldier; and every multiplayer
// point, for a leaver. Neither has a fixed size: a point left out would keep its entries.
std::vector<CFlagCaptureTrigger*>& SinglePoints() {
  // A function-local static is built on first use, so a point can register without depending on
  // the order of static construction.
  static std::vector<CFlagCaptureTrigger*> points;
  return points;
}
std::vector<MPFlagCaptureTrigger*>& TeamPoints() {
  static std::vector<MPFlagCaptureTrigger*> points;
  return points;
}

template <typename T>
void Forget(std::vector<T*>& points, const T* point) {
  // A point that is not in the list leaves it unchanged.
  points.erase(std::remove(points.begin(), points.end(), point), points.end());
}

// A move over the span of 2 in the given seconds; none (0) for seconds of 0 or less, which
// move the whole span at once.
float CaptureRate(int32_t seconds) {
  // For 10 seconds the rate is 2 / (10 x ticks per second) a tick: the sweep from -1 to +1 takes
  // the full 10 seconds, and from 0 to an end takes 5.
  return seconds > 0 ? 2.0f / (static_cast<float>(seconds) * kNodeTicksPerSecond) : 0.0f;
}

// The value moved by rate x ticks toward `end` (+1 or -1) and kept on the span; seconds of 0
// or less reach the end in one step. A value within a hair of an end or of 0 is taken as it:
// steps of float ticks do not add up exactly.
float Advance(float value, float rate, int32_t seconds, float ticks, float end) {
  // For seconds of 0 or less the rate is 0 and would move nothing, hence the jump. Otherwise the
  // step is clamped: 0.95 plus a step of 0.1 gives 1.05, kept as 1.
  float next = seconds > 0 ? value + end * rate * ticks : end;
  next = std::min(1.0f, std::max(-1.0f, next));
  constexpr float kHair = 1e-5f;
  // Callers compare with 1, -1 and 0 exactly, so 0.999995 has to become 1. kHair must stay smaller
  // than one frame's step, or the value could not leave a mark it stands on.
  for (float mark : {-1.0f, 0.0f, 1.0f}) {
    if (std::fabs(next - mark) < kHair) next = mark;
  }
  return next;
}

// The point tells just the first id of its group; 0 stands for no group, and Send then stays
// silent.
uint32_t TargetOf(const ScriptObject* object) {
  const FlexPropList* group = Node_GetList(object, kNodePropGroup);
  return Node_ListIsEmpty(group) ? 0 : group->ids[0];
}

CGameObject* EventGameObject(const CMessage& event) {
  // The object is looked up through its handle, so one that is gone or is not a CGameObject gives
  // null.
  ScriptObject* record = Node_EventObject(event);
  if (record == nullptr) return nullptr;
  const CObjectHandle handle(record->m_handle);
  return dynamic_cast<CGameObject*>(handle.Subject());
}

bool IsPlayer(CGameObject* object) {
  return object != nullptr && object->AsPlayerInterface() != nullptr;
}

CSoldier* SoldierOf(CGameObject* object) {
  return object != nullptr ? object->AsSoldier() : nullptr;
}

// An entry whose object is gone or dead.
bool EntryIsDead(CGameObject* object) {
  if (object == nullptr) return true;
  if (const PlayerInterface* player = object->AsPlayerInterface()) {
    // Written as a negation so that a NaN health also counts as dead.
    return !(player->GetHealth() > 0.0f);
  }
  if (CSoldier* soldier = object->AsSoldier()) return soldier->AI().IsDead();
  // An object that is neither player nor soldier stays listed until it leaves or is gone.
  return false;
}

void RemoveFrom(CaptureList& list, const CGameObject* object) {
  for (CaptureList::Node* n = list.First(); n != nullptr;) {
    // The next node is read first because Release takes this one out of the chain being walked.
    CaptureList::Node* next = list.Next(n);
    if (n->value.get() == object) list.Release(n);
    n = next;
  }
}

// Listed once; a full list takes nobody.
void AddTo(CaptureList& list, CGameObject* object) {
  // A null must not be added: it would look the same as an entry whose object is gone.
  if (object == nullptr) return;
  for (CaptureList::Node* n = list.First(); n != nullptr; n = list.Next(n)) {
    if (n->value.get() == object) return;
  }
  if (CaptureList::Node* node = list.Acquire()) node->value = object;
}

// ---- the single-player point's table ----

void SingleActivate(void* owner, const CMessage&, const StateTransition&) {
  CFlagCaptureTrigger::FromOwner(owner)->Activate();
}
void SinglePlayerEnter(void* owner, const CMessage& event, const StateTransition&) {
  CFlagCaptureTrigger::FromOwner(owner)->OnPlayerEvent(event, true);
}
void SinglePlayerLeave(void* owner, const CMessage& event, const StateTransition&) {
  CFlagCaptureTrigger::FromOwner(owner)->OnPlayerEvent(event, false);
}
void SingleCharacterEnter(void* owner, const CMessage& event, const StateTransition&) {
  CFlagCaptureTrigger::FromOwner(owner)->OnCharacterEvent(event, true);
}
void SingleCharacterLeave(void* owner, const CMessage& event, const StateTransition&) {
  CFlagCaptureTrigger::FromOwner(owner)->OnCharacterEvent(event, false);
}

// Enter and leave events have no row until level start, so they do not change who is recorded
// inside.
const StateTransition kSingleInactiveRows[] = {
    {kLevelStartMessage, nullptr, &CFlagCaptureTrigger::kReady, SingleActivate, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// These rows all lead back to the ready state, so once started the point stays in it.
const StateTransition kSingleReadyRows[] = {
    {kPlayerEnterEvent, nullptr, &CFlagCaptureTrigger::kReady, SinglePlayerEnter, 0},
    {kPlayerLeaveEvent, nullptr, &CFlagCaptureTrigger::kReady, SinglePlayerLeave, 0},
    {kCharacterEnterEvent, nullptr, &CFlagCaptureTrigger::kReady, SingleCharacterEnter, 0},
    {kCharacterLeaveEvent, nullptr, &CFlagCaptureTrigger::kReady, SingleCharacterLeave, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// ---- the multiplayer point's table ----

void TeamActivate(void* owner, const CMessage&, const StateTransition&) {
  MPFlagCaptureTrigger::FromOwner(owner)->Activate();
}
void TeamPlayerEnter(void* owner, const CMessage& event, const StateTransition&) {
  MPFlagCaptureTrigger::FromOwner(owner)->OnPlayerEvent(event, true);
}
void TeamPlayerLeave(void* owner, const CMessage& event, const StateTransition&) {
  MPFlagCaptureTrigger::FromOwner(owner)->OnPlayerEvent(event, false);
}
void TeamCharacterEnter(void* owner, const CMessage& event, const StateTransition&) {
  MPFlagCaptureTrigger::FromOwner(owner)->OnCharacterEvent(event, true);
}
void TeamCharacterLeave(void* owner, const CMessage& event, const StateTransition&) {
  MPFlagCaptureTrigger::FromOwner(owner)->OnCharacterEvent(event, false);
}

const StateTransition kTeamInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPFlagCaptureTrigger::kReady, TeamActivate, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kTeamReadyRows[] = {
    {kPlayerEnterEvent, nullptr, &MPFlagCaptureTrigger::kReady, TeamPlayerEnter, 0},
    {kPlayerLeaveEvent, nullptr, &MPFlagCaptureTrigger::kReady, TeamPlayerLeave, 0},
    {kCharacterEnterEvent, nullptr, &MPFlagCaptureTrigger::kReady, TeamCharacterEnter, 0},
    {kCharacterLeaveEvent, nullptr, &MPFlagCaptureTrigger::kReady, TeamCharacterLeave, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef CFlagCaptureTrigger::kInactive = {"Inactive", nullptr, kSingleInactiveRows, nullptr,
                                                 nullptr, 0};
const StateDef CFlagCaptureTrigger::kReady = {"Ready", nullptr, kSingleReadyRows, nullptr, nullptr,
                                              0};
const StateDef MPFlagCaptureTrigger::kInactive = {"Inactive", nullptr, kTeamInactiveRows, nullptr,
                                                  nullptr, 0};
const StateDef MPFlagCaptureTrigger::kReady = {"Ready", nullptr, kTeamReadyRows, nullptr, nullptr,
                                               0};

// ---- the single-player point ----

CFlagCaptureTrigger::CFlagCaptureTrigger(ScriptObject* object) : scenePart_(*this) {
  // Room is made once, for as many soldiers as the game allows; a negative limit counts as 0.
  soldiers_.Reserve(std::max(0, CurrentGameModeServices().SoldierLimit()));
  const FlexPropHandle p = Node_Properties(object);
  targetId_ = TargetOf(object);
  captureSeconds_ = FlexProp_GetInt(p, kCapturePropSeconds);
  counterEnabled_ = FlexProp_GetBool(p, kCapturePropCounter) ? 1 : 0;
  counterInterval_ = FlexProp_GetInt(p, kCapturePropCountInterval);
  counterAmount_ = FlexProp_GetInt(p, kCapturePropCountAmount);
  decayEnabled_ = FlexProp_GetBool(p, kCapturePropDecays) ? 1 : 0;
  decaySeconds_ = FlexProp_GetInt(p, kCapturePropDecaySeconds);
  timerEnabled_ = FlexProp_GetBool(p, kCapturePropTimer) ? 1 : 0;
  timeBonusEnabled_ = FlexProp_GetBool(p, kCapturePropTimeBonus) ? 1 : 0;
  timeInterval_ = FlexProp_GetInt(p, kCapturePropTimeInterval);
  secondsAdded_ = FlexProp_GetInt(p, kCapturePropTimeAmount);
  // The seconds are kept beside the rates because Advance needs both: a rate of 0 alone does not
  // say that the value should jump.
  rateUp_ = CaptureRate(captureSeconds_);
  rateDown_ = CaptureRate(decaySeconds_);
  // Paired with Forget in the destructor, without which RemoveSoldierFromAll would walk into a
  // destroyed point.
  SinglePoints().push_back(this);
  Attach(object, &kInactive);
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
}

CFlagCaptureTrigger::~CFlagCaptureTrigger() { Forget(SinglePoints(), this); }

int32_t CFlagCaptureTrigger::TableCount() { return static_cast<int32_t>(SinglePoints().size()); }

void CFlagCaptureTrigger::RemoveSoldierFromAll(CGameObject* soldier) {
  if (soldier == nullptr) return;
  // Just the address is compared, so the soldier's team and state do not matter here.
  for (CFlagCaptureTrigger* point : SinglePoints()) RemoveFrom(point->soldiers_, soldier);
}

void CFlagCaptureTrigger::Send(uint32_t messageId) {
  // A point in no group has nobody to tell; id 0 would reach every receiver.
  if (targetId_ != 0) Message_SendToObject(messageId, targetId_, GetScriptObject(), 0, 0, 0);
}

void CFlagCaptureTrigger::SendToFirst(uint32_t messageId, uint32_t listHash,
                                      const int32_t* amount) {
  // The first id of the list is the one receiver; an empty list or a first id of 0 sends nothing.
  // A null amount picks the plain message, while an amount of 0 is still sent as an amount.
  const FlexPropList* list = Node_GetList(GetScriptObject(), listHash);
  if (Node_ListIsEmpty(list) || list->ids[0] == 0) return;
  if (amount != nullptr) {
    Message_SendAmountToObject(messageId, list->ids[0], GetScriptObject(), *amount);
  } else {
    Message_SendToObject(messageId, list->ids[0], GetScriptObject(), 0, 0, 0);
  }
}

void CFlagCaptureTrigger::Activate() { Send(kCaptureChangingMessage); }

void CFlagCaptureTrigger::OnPlayerEvent(const CMessage& event, bool entered) {
  // The latest player event decides, whoever else is still inside.
  if (IsPlayer(EventGameObject(event))) occupied_ = entered ? 1 : 0;
}

void CFlagCaptureTrigger::OnCharacterEvent(const CMessage& event, bool entered) {
  CGameObject* object = EventGameObject(event);
  CSoldier* soldier = SoldierOf(object);
  // Soldiers of team 2 are the ones that hold back the rise in Update; others are not recorded.
  if (soldier == nullptr || soldier->AI().GetTeam() != 2) return;
  if (entered) {
    AddTo(soldiers_, object);
  } else {
    RemoveFrom(soldiers_, object);
  }
}

void CFlagCaptureTrigger::Rise(float ticks) {
  value_ = Advance(value_, rateUp_, captureSeconds_, ticks, 1.0f);
}
void CFlagCaptureTrigger::Fall(float ticks) {
  value_ = Advance(value_, rateDown_, decaySeconds_, ticks, -1.0f);
}

void CFlagCaptureTrigger::Update(float ticks) {
  // The dead go first, so a soldier killed since the last frame no longer blocks the rise in this
  // one.
  for (CaptureList::Node* n = soldiers_.First(); n != nullptr;) {
    CaptureList::Node* next = soldiers_.Next(n);
    if (EntryIsDead(n->value.get())) soldiers_.Release(n);
    n = next;
  }
  const float seconds = ticks * kCaptureSecondsPerTick;
  // Each periodic step fires at most once a frame: an interval of 0 would loop for ever.
  if (counterEnabled_ != 0 && changing_ == 0 && value_ > 0.0f) {
    counterAccumulator_ += seconds;
    if (counterAccumulator_ > static_cast<float>(counterInterval_)) {
      SendToFirst(kCounterIncrementMessage, kCaptureListCounter, &counterAmount_);
      counterAccumulator_ -= static_cast<float>(counterInterval_);
    }
  }
  // The counterpart for the axis side: while the value is settled below 0, time is added to the
  // timer at each interval.
  if (timerEnabled_ != 0 && timeBonusEnabled_ != 0 && changing_ == 0 && value_ < 0.0f) {
    timeAccumulator_ += seconds;
    if (timeAccumulator_ > static_cast<float>(timeInterval_)) {
      SendToFirst(kTimerAddTimeMessage, kCaptureListTimer, &secondsAdded_);
      timeAccumulator_ -= static_cast<float>(timeInterval_);
    }
  }
  // With a player inside, the value rises if no listed soldier is left and otherwise stands still.
  // Decay belongs to the other branch, so a contested point does not fall.
  if (occupied_ != 0) {
    value_ = std::min(value_, 1.0f);
    if (value_ != 1.0f && soldiers_.ActiveCount() == 0) Rise(ticks);
  } else if (decayEnabled_ != 0) {
    value_ = std::max(value_, -1.0f);
    if (value_ != -1.0f) Fall(ticks);
  }
  // Leaving previousValue_ alone here lets small steps add up: at 0.00004 a frame, the third frame
  // makes 0.00012 and is handled.
  if (std::fabs(value_ - previousValue_) < 0.0001f) return;
  // While changing, just the two ends matter; crossing 0 again sends nothing.
  if (changing_ != 0) {
    if (value_ <= -1.0f) {
      Send(kCaptureAxisMessage);
      changing_ = 0;
      // The time bonus starts from 0, so its first payment comes a full interval after the
      // capture.
      timeAccumulator_ = 0.0f;
    } else if (value_ >= 1.0f) {
      Send(kCaptureAlliedMessage);
      changing_ = 0;
      Node_SendListToTargets(GetScriptObject(), kCaptureListTakenMessages, kCaptureListTargets);
      // Undoes the pause sent when the allies lost the point.
      if (timerEnabled_ != 0) SendToFirst(kTimerResumeMessage, kCaptureListTimer, nullptr);
    }
  } else if (previousValue_ > 0.0f && value_ <= 0.0f) {
    // The allies have lost their hold, for example from 0.02 to 0. The count restarts, the lost
    // messages go out and the timer is paused until the value reaches 1 again.
    Send(kCaptureChangingMessage);
    changing_ = 1;
    counterAccumulator_ = 0.0f;
    Node_SendListToTargets(GetScriptObject(), kCaptureListLostMessages, kCaptureListTargets);
    if (timerEnabled_ != 0) SendToFirst(kTimerPauseMessage, kCaptureListTimer, nullptr);
  } else if (previousValue_ < 0.0f && value_ >= 0.0f) {
    // The axis losing its hold tells the group alone; the taken messages and the timer wait for
    // the value to reach 1.
    Send(kCaptureChangingMessage);
    changing_ = 1;
  }
  previousValue_ = value_;
}

// ---- the multiplayer point ----

MPFlagCaptureTrigger::MPFlagCaptureTrigger(ScriptObject* object) : scenePart_(*this) {
  // Each team has its own list of fixed capacity, and AddTo turns away entrants once it is full.
  allied_.Reserve(kCaptureTeamListCapacity);
  axis_.Reserve(kCaptureTeamListCapacity);
  const FlexPropHandle p = Node_Properties(object);
  captureSeconds_ = FlexProp_GetInt(p, kCapturePropSeconds);
  targetId_ = TargetOf(object);
  countInterval_ = FlexProp_GetInt(p, kCapturePropCountInterval);
  countAmount_ = FlexProp_GetInt(p, kCapturePropCountAmount);
  // The drain takes its settings from the same properties that give the single-player point its
  // time bonus.
  drainEnabled_ = FlexProp_GetBool(p, kCapturePropTimeBonus) ? 1 : 0;
  drainInterval_ = FlexProp_GetInt(p, kCapturePropTimeInterval);
  drainAmount_ = FlexProp_GetInt(p, kCapturePropTimeAmount);
  rateAllied_ = rateAxis_ = CaptureRate(captureSeconds_);
  const WorldEntry* entry = object != nullptr ? object->m_pInstance : nullptr;
  // Read from the placed entry and not from the property handle; without an entry the kind is 0.
  scoringKind_ =
      entry != nullptr ? static_cast<int32_t>(entry->GetIdProperty(kCapturePropScoringKind)) : 0;
  TeamPoints().push_back(this);
  Attach(object, &kInactive);
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
}

MPFlagCaptureTrigger::~MPFlagCaptureTrigger() {
  // The mode holds this point as an objective, so it must let go before the memory does.
  if (CObjectiveGameMode* mode = Mode()) mode->ForgetObjective(this);
  Forget(TeamPoints(), this);
}

CObjectiveGameMode* MPFlagCaptureTrigger::Mode() const {
  // The stored pointer is compared with the live mode before it is handed out, so callers get null
  // once that mode has ended and do not follow a stale pointer.
  return mode_ != nullptr && CurrentObjectiveMode() == mode_ ? mode_ : nullptr;
}

void MPFlagCaptureTrigger::ForgetPlayerEverywhere(CGameObject* player) {
  if (player == nullptr) return;
  for (MPFlagCaptureTrigger* point : TeamPoints()) {
    // Both lists are searched without asking for the team, so the player is found whichever side
    // it was recorded on.
    RemoveFrom(point->allied_, player);
    RemoveFrom(point->axis_, player);
  }
}

void MPFlagCaptureTrigger::Send(uint32_t messageId) {
  // A point in no group has nobody to tell; id 0 would reach every receiver.
  if (targetId_ != 0) Message_SendToObject(messageId, targetId_, GetScriptObject(), 0, 0, 0);
}

void MPFlagCaptureTrigger::Activate() {
  // Only a live objective mode takes points; without one the point reports to nobody.
  if (CObjectiveGameMode* mode = CurrentObjectiveMode()) {
    // Kept for Mode(), which gives the point its mode only while this same one is live.
    mode_ = mode;
    triggerIndex_ = mode->RegisterObjective(this);
  }
  Send(kCaptureChangingMessage);
  ownerTeam_ = 0;
  underAttack_ = 0;
}

void MPFlagCaptureTrigger::OnPlayerEvent(const CMessage& event, bool entered) {
  CGameObject* object = EventGameObject(event);
  if (!IsPlayer(object)) return;
  if (entered) {
    OnPlayerEnter(object);
  } else {
    OnPlayerLeave(object);
  }
}

void MPFlagCaptureTrigger::OnCharacterEvent(const CMessage& event, bool entered) {
  CGameObject* object = EventGameObject(event);
  if (SoldierOf(object) == nullptr) return;
  if (entered) {
    OnSoldierEnter(object);
  } else {
    OnSoldierLeave(object);
  }
}

void MPFlagCaptureTrigger::Enter(CaptureList& list, CGameObject* object) { AddTo(list, object); }
void MPFlagCaptureTrigger::Leave(CaptureList& list, CGameObject* object) {
  RemoveFrom(list, object);
}

void MPFlagCaptureTrigger::OnPlayerEnter(CGameObject* player) {
  // While the round is idle no player is recorded, in step with Update, which does nothing then
  // either.
  if (player == nullptr || CurrentGameModeServices().IsRoundIdle()) return;
  const PlayerInterface* p = player->AsPlayerInterface();
  if (p == nullptr) return;
  // Team 1 goes to the allied list and team 2 to the axis list; a player of another team has no
  // influence on the point.
  if (p->GetTeam() == 1) Enter(allied_, player);
  if (p->GetTeam() == 2) Enter(axis_, player);
}

void MPFlagCaptureTrigger::OnPlayerLeave(CGameObject* player) {
  if (player == nullptr || CurrentGameModeServices().IsRoundIdle()) return;
  const PlayerInterface* p = player->AsPlayerInterface();
  if (p == nullptr) return;
  if (p->GetTeam() == 1) Leave(allied_, player);
  if (p->GetTeam() == 2) Leave(axis_, player);
}

void MPFlagCaptureTrigger::OnSoldierEnter(CGameObject* soldier) {
  CSoldier* s = SoldierOf(soldier);
  if (s == nullptr) return;
  // The same team numbers as for players, so soldiers and players of one side share a list and
  // count alike.
  if (s->AI().GetTeam() == 1) Enter(allied_, soldier);
  if (s->AI().GetTeam() == 2) Enter(axis_, soldier);
}

void MPFlagCaptureTrigger::OnSoldierLeave(CGameObject* soldier) {
  CSoldier* s = SoldierOf(soldier);
  if (s == nullptr) return;
  if (s->AI().GetTeam() == 1) Leave(allied_, soldier);
  if (s->AI().GetTeam() == 2) Leave(axis_, soldier);
}

void MPFlagCaptureTrigger::OnAlliedCaptured() {
  neutral_ = 0;
  // The value is put exactly on the end, and the owner set here is what Update uses to tell an
  // attack.
  value_ = 1.0f;
  ownerTeam_ = 1;
  Send(kCaptureAlliedMessage);
}

void MPFlagCaptureTrigger::OnAxisCaptured() {
  neutral_ = 0;
  value_ = -1.0f;
  ownerTeam_ = 2;
  Send(kCaptureAxisMessage);
}

void MPFlagCaptureTrigger::OnNeutral() {
  neutral_ = 1;
  // An overshoot is thrown away: a fall from 0.01 to -0.02 is put back to 0, so the next capture
  // starts from the middle.
  value_ = 0.0f;
  ownerTeam_ = 0;
  Send(kCaptureChangingMessage);
}

void MPFlagCaptureTrigger::AdvanceAllied(float ticks) {
  value_ = Advance(value_, rateAllied_, captureSeconds_, ticks, 1.0f);
}

void MPFlagCaptureTrigger::AdvanceAxis(float ticks) {
  value_ = Advance(value_, rateAxis_, captureSeconds_, ticks, -1.0f);
}

void MPFlagCaptureTrigger::DropDead(CaptureList& list) {
  for (CaptureList::Node* n = list.First(); n != nullptr;) {
    CaptureList::Node* next = list.Next(n);
    // A gone object yields null, which EntryIsDead counts as dead, so its slot is freed here too.
    if (EntryIsDead(n->value.get())) list.Release(n);
    n = next;
  }
}

void MPFlagCaptureTrigger::Score(CObjectiveGameMode* mode, float ticks) {
  const float seconds = ticks * kCaptureSecondsPerTick;
  // Called while the point is not neutral, so the sign of the value names the side that holds it,
  // even as it is being pushed back.
  const bool allied = value_ > 0.0f;
  // Each periodic step fires at most once a frame: an interval of 0 would loop for ever.
  if (scoringKind_ == kCaptureScoringCount) {
    // The sum runs on without a mode, but then pays nobody. What exceeds the interval is kept for
    // the next payment.
    countAccumulator_ += seconds;
    if (countAccumulator_ > static_cast<float>(countInterval_)) {
      if (mode != nullptr) {
        if (allied) {
          mode->AddAlliedCount(countAmount_);
        } else {
          mode->AddAxisCount(countAmount_);
        }
      }
      countAccumulator_ -= static_cast<float>(countInterval_);
    }
  } else if (scoringKind_ == kCaptureScoringTime) {
    // The holder gains this frame's seconds directly, with no interval to wait for.
    if (mode != nullptr) {
      if (allied) {
        mode->AddAlliedTime(seconds);
      } else {
        mode->AddAxisTime(seconds);
      }
    }
    // On top of that the other side loses time: with an interval of 5 and an amount of 2, an
    // allied hold takes 2 from the axis each time the sum passes 5.
    if (drainEnabled_ != 0) {
      drainAccumulator_ += seconds;
      if (drainAccumulator_ > static_cast<float>(drainInterval_)) {
        if (mode != nullptr) {
          if (allied) {
            mode->SubAxisTime(static_cast<float>(drainAmount_));
          } else {
            mode->SubAlliedTime(static_cast<float>(drainAmount_));
          }
        }
        drainAccumulator_ -= static_cast<float>(drainInterval_);
      }
    }
  }
}

void MPFlagCaptureTrigger::Update(float ticks) {
  GameModeServices& services = CurrentGameModeServices();
  // A pending round end or an idle round freezes the point as it is: no scoring, no movement and
  // no removal of the dead.
  if (services.IsRoundEndPending() || services.IsRoundIdle()) return;
  DropDead(allied_);
  DropDead(axis_);
  CObjectiveGameMode* mode = Mode();
  // Scored before the value moves, so the holder is still paid for the frame in which it loses the
  // point.
  if (neutral_ == 0) Score(mode, ticks);
  const bool alliedIn = allied_.ActiveCount() > 0;
  const bool axisIn = axis_.ActiveCount() > 0;
  // The value moves when exactly one side is present. With both inside, or nobody, it stays where
  // it is; there is no decay here.
  if (alliedIn && !axisIn) {
    value_ = std::min(value_, 1.0f);
    if (value_ != 1.0f) AdvanceAllied(ticks);
  } else if (axisIn && !alliedIn) {
    value_ = std::max(value_, -1.0f);
    if (value_ != -1.0f) AdvanceAxis(ticks);
  }
  // Starts as false in every frame, so an attack that stops moving the value also ends the flag.
  bool underAttack = false;
  if (std::fabs(value_ - previousValue_) >= 0.0001f) {
    // Taken before the handlers below, because OnNeutral and the captures overwrite value_.
    const bool fell = value_ < previousValue_;
    if (neutral_ != 0) {
      if (value_ <= -1.0f) {
        OnAxisCaptured();
        drainAccumulator_ = 0.0f;
        // Each capture adds one held point to the side's tally, and the matching step to neutral
        // removes it, so the two must stay paired.
        if (mode != nullptr) mode->AddAxisHeld();
      } else if (value_ >= 1.0f) {
        OnAlliedCaptured();
        drainAccumulator_ = 0.0f;
        if (mode != nullptr) mode->AddAlliedHeld();
      }
    } else if (previousValue_ > 0.0f && value_ <= 0.0f) {
      OnNeutral();
      // The next holder has to wait a full interval for its first count, not the rest of the old
      // one.
      countAccumulator_ = 0.0f;
      if (mode != nullptr) mode->RemoveAlliedHeld();
    } else if (previousValue_ < 0.0f && value_ >= 0.0f) {
      OnNeutral();
      countAccumulator_ = 0.0f;
      if (mode != nullptr) mode->RemoveAxisHeld();
    }
    // The owner is read after the handlers: a fall from 1 to 0.9 under allied ownership is an
    // attack, but a fall that ends in neutral is not, since the owner is then 0.
    underAttack = (fell && ownerTeam_ == 1) || (!fell && ownerTeam_ == 2);
    // Takes the value after the handlers, so a crossing that was put back to 0 is not seen as a
    // change in the next frame.
    previousValue_ = value_;
  }
  // Passed on when the state changes, not in every frame.
  if ((underAttack ? 1 : 0) != underAttack_) SetUnderAttack(underAttack ? 1 : 0);
}
