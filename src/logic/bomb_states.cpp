/*
 * Drives one bomb target through arming, fuse and defusing as a state machine over a shared
 * MPBombData. Step runs the current state's Update and answers the state to run next, so the
 * caller has to keep the result. Changes made by the updates go through TransitionVia, which asks
 * the target first, then to Transition, which calls Exit on the old state and Enter on the new
 * one. armLevel and fuseElapsed live in the shared data and so carry over from state to state:
 * arming raises armLevel, defusing lowers it, and the fuse keeps counting through a defuse. The
 * exploded and defused states do their work in a single update and then stay put.
 */
#include "logic/bomb_states.h"

#include "engine/name_hash.h"
#include "logic/bomb_mode.h"
#include "logic/mp_bomb.h"
#include "object/entity/object_message.h"
#include "player/character/soldier.h"
#include "player/controller.h"
#include "player/player_interface.h"

namespace {

GameModeServices& Services() { return CurrentGameModeServices(); }

bool BombModeCode() {
  const int32_t code = Services().GameModeCode();
  return code == kGameModeCodeBomb || code == kGameModeCodeBombTarget;
}

// Player-controlled: the local player class, read through its controller slot.
bool HoldsUse(CGameObject* player) {
  const PlayerInterface* p = player->AsPlayerInterface();
  const int32_t slot = p != nullptr ? p->GetSlotIndex() : -1;
  return Controller::Get().GetButtonValue(slot, kBombUseChannel) != 0;
}

bool IsPlayerObject(CGameObject* object) { return object->AsPlayerBase() != nullptr; }
bool IsSoldierObject(CGameObject* object) { return object->AsSoldier() != nullptr; }

void SendToGroup(MPBombData& data, uint32_t message, uint32_t group) {
  Message_SendToGroup(message, data.node, 0, 0, group);
}

}  // namespace

MPBombState::~MPBombState() = default;

// The actor is stored before Exit and Enter run, and both may clear it. It survives into arming
// begun from unarmed and defusing begun from armed, because neither the base Exit nor those two
// Enter methods touch it. Enter's answer is ignored, so a state cannot redirect the change from
// there.
MPBombState* MPBombState::Transition(MPBombState* next, CGameObject* actor, int32_t) {
  if (actor != nullptr) data_.actor = actor;
  Exit();
  next->Enter();
  return next;
}

MPBombState* MPBombState::Step(float ticks) {
  MPBombState* next = Update(ticks);
  if (Services().IsNetworked()) {
    // FindPlayerCandidate drops only the dead it walks past before it stops, and the arming state
    // never calls it, so the whole list is swept here.
    for (CWeakRef<CGameObject>& entry : data_.players) {
      const PlayerInterface* p = entry.get() != nullptr ? entry->AsPlayerInterface() : nullptr;
      if (p != nullptr && p->GetHealth() <= 0.0f) entry = nullptr;
    }
  }
  return next;
}

MPBombState* MPBombState::TransitionVia(MPBombState* next, CGameObject* actor, int32_t reason) {
  // Approval comes before any side effect: after a refusal the actor, the sounds and the current
  // state are as they were. Transition is then called on the state being left, so the arming and
  // defusing overrides see how their own work ended.
  MPBombState* approved = data_.target->ApproveTransition(next, actor, reason);
  if (approved != next) return this;
  return Transition(next, actor, reason);
}

MPBombState* MPBombState::OnPlayerEnter(CGameObject* player) {
  // Once a target has decided the round, the others take no more arrivals. Leaving stays open to
  // them, so their lists can still empty.
  const MPBomb* deciding = DecidingBombTarget();
  if (deciding != nullptr && deciding != data_.target) return this;
  MPBombData::Add(data_.players, kBombPlayersInRange, player);
  return OnPlayerArrived(player);
}

MPBombState* MPBombState::OnPlayerLeave(CGameObject* player) {
  MPBombData::Remove(data_.players, kBombPlayersInRange, player);
  return OnPlayerLeft(player);
}

MPBombState* MPBombState::OnSoldierEnter(CGameObject* soldier) {
  const MPBomb* deciding = DecidingBombTarget();
  if (deciding != nullptr && deciding != data_.target) return this;
  MPBombData::Add(data_.soldiers, kBombSoldiersInRange, soldier);
  return OnSoldierArrived(soldier);
}

MPBombState* MPBombState::OnSoldierLeave(CGameObject* soldier) {
  MPBombData::Remove(data_.soldiers, kBombSoldiersInRange, soldier);
  return OnSoldierLeft(soldier);
}

CGameObject* MPBombState::FindPlayerCandidate(int32_t team) {
  for (CWeakRef<CGameObject>& entry : data_.players) {
    CGameObject* object = entry.get();
    if (object == nullptr) continue;
    PlayerInterface* p = object->AsPlayerInterface();
    if (p == nullptr || p->GetHealth() <= 0.0f) {
      entry = nullptr;
      continue;
    }
    if (team != 0 && p->GetTeam() != team) continue;
    // A networked player's avatar has no local player: consoles arm through their requests.
    if (p->GetLocalPlayer() == nullptr) continue;
    // List order decides among several. The use key is asked only where AsPlayer answers; another
    // object with a local player qualifies by being in range.
    if (object->AsPlayer() == nullptr || HoldsUse(object)) return object;
  }
  return nullptr;
}

CGameObject* MPBombState::FindSoldierCandidate(int32_t team) {
  for (CWeakRef<CGameObject>& entry : data_.soldiers) {
    CGameObject* object = entry.get();
    if (object == nullptr) continue;
    CSoldier* soldier = object->AsSoldier();
    if (soldier == nullptr || soldier->AI().IsDead()) {
      entry = nullptr;
      continue;
    }
    // Only the low byte of the soldier's team is compared: 0x0102 would match team 2. Soldiers
    // have no key to hold, so the first living one of the team is taken.
    if (team != 0 && (soldier->AI().GetTeam() & 0xFF) != team) continue;
    return object;
  }
  return nullptr;
}

bool MPBombState::IsInRange(CGameObject* actor) const {
  if (actor == nullptr) return false;
  if (IsPlayerObject(actor)) return MPBombData::Contains(data_.players, kBombPlayersInRange, actor);
  return MPBombData::Contains(data_.soldiers, kBombSoldiersInRange, actor);
}

// An actor that is not an AsPlayer has no key to read and counts as pressing, so the updates stop
// it by death or range instead.
bool MPBombState::IsPressingUse(CGameObject* actor) {
  if (actor == nullptr) return false;
  if (actor->AsPlayer() != nullptr) return HoldsUse(actor);
  return true;
}

bool MPBombState::IsDeadActor(CGameObject* actor) {
  if (actor == nullptr) return true;
  if (const PlayerInterface* p = actor->AsPlayerInterface()) return p->GetHealth() <= 0.0f;
  if (CSoldier* soldier = actor->AsSoldier()) return soldier->AI().IsDead();
  // Something that is neither player nor soldier has no health to read here and counts as alive.
  return false;
}

// ---- unarmed ----

MPBombState* MPBombUnarmedState::Enter() {
  // armLevel is not reset, so arming that was broken off keeps its progress, which Update then
  // drains.
  data_.actor = nullptr;
  data_.fuseElapsed = 0.0f;
  // The target and the group are told while isArmed still has its old value.
  data_.target->OnDisarmed(0);
  SendToGroup(data_, kBombMessageUnarmed, kBombPropStateGroup);
  data_.isArmed = 0;
  return this;
}

MPBombState* MPBombUnarmedState::Update(float ticks) {
  const int32_t team = static_cast<int32_t>(data_.team);
  // Another target of the team is armed: the one bomb is used up.
  if (data_.carried != 0 && Services().IsTeamBombPlanted(team)) return this;
  // Progress drains at a quarter of the rate it was gained: 100 ticks of arming take 400 ticks to
  // fade. Coming back after 200 of them leaves 50 ticks of progress to build on.
  if (data_.armLevel > 0.0f) {
    data_.armLevel -= ticks * kBombQuarterRate;
    // A target left alone for long must not need more than the whole arm time.
    if (data_.armLevel < 0.0f) data_.armLevel = 0.0f;
  }
  // Players are tried before soldiers. When the bomb is a carried one, the candidate must also
  // have it.
  if (CGameObject* player = FindPlayerCandidate(team)) {
    const PlayerInterface* p = player->AsPlayerInterface();
    if (data_.carried == 0 || (p != nullptr && p->HasBomb())) {
      return TransitionVia(&data_.arming, player, kBombReasonBegin);
    }
  }
  if (CGameObject* soldier = FindSoldierCandidate(team)) {
    if (data_.carried == 0 || Soldier_HasBomb(soldier)) {
      return TransitionVia(&data_.arming, soldier, kBombReasonBegin);
    }
  }
  return this;
}

// ---- arming ----

MPBombState* MPBombArmingState::Enter() {
  counter_ = 0;
  return this;
}

MPBombState* MPBombArmingState::Exit() {
  data_.actor = nullptr;
  return this;
}

MPBombState* MPBombArmingState::Update(float ticks) {
  CGameObject* actor = data_.actor.get();
  ++counter_;
  // counter_ counts updates, not ticks, and must exceed 6, so the sound comes on every seventh
  // update: it reaches 7, plays, and starts again from 0.
  if (actor != nullptr && actor->AsPlayer() != nullptr && counter_ > kBombTickSoundPeriod) {
    counter_ = 0;
    Services().PlaySoundEvent(kBombSoundArmingTick);
  }
  if (data_.isArmed != 0) {
    data_.fuseElapsed += ticks;
    data_.target->OnFuseTick(data_.fuseElapsed);
  }
  data_.armLevel += ticks;
  // Tested before completion, so an actor who dies, lets go or steps out on the last update does
  // not arm the target.
  if (IsDeadActor(actor)) return TransitionVia(&data_.unarmed, nullptr, kBombReasonInterrupted);
  const bool player = IsPlayerObject(actor);
  if ((player && !IsPressingUse(actor)) ||
      ((player || IsSoldierObject(actor)) && !IsInRange(actor))) {
    return TransitionVia(&data_.unarmed, nullptr, kBombReasonInterrupted);
  }
  if (data_.armLevel >= data_.armTime) {
    // A null actor leaves data_.actor in place, and Transition needs it to find the carrier.
    return TransitionVia(&data_.armed, nullptr, kBombReasonCompleted);
  }
  // TODO(pending): the player has no objective-action flag yet to set here (the spawn and
  // placement built none); to wire when the player carries it.
  return this;
}

MPBombState* MPBombArmingState::Transition(MPBombState* next, CGameObject* actor,
                                           int32_t reason) {
  if (reason == kBombReasonCompleted) {
    if (BombModeCode()) {
      Services().PlayAnnouncerEvent(kBombAnnounceArmed, static_cast<int32_t>(data_.otherTeam));
    }
    if (data_.carried != 0) {
      // The bomb is used up.
      if (CGameObject* carrier = data_.actor.get()) {
        if (PlayerInterface* p = carrier->AsPlayerInterface()) {
          p->SetBombCarrier(false);
        } else {
          Soldier_SetBombCarrier(carrier, false);
        }
      }
    }
  }
  // Has to come last: the base runs Exit, which clears the data_.actor read above.
  return MPBombState::Transition(next, actor, reason);
}

// ---- armed ----

MPBombState* MPBombArmedState::Enter() {
  // Reached after completed arming and again after a defuse is broken off. fuseElapsed is left
  // alone, so the fuse runs on from where it was, while byte_ starts over and the ten-second
  // warning may be given again.
  data_.actor = nullptr;
  byte_ = 0;
  Services().PlaySoundEvent(kBombSoundArmed);
  SendToGroup(data_, kBombMessageArmed, kBombPropStateGroup);
  data_.isArmed = 1;
  if (data_.carried != 0) {
    Services().SetTeamBombPlanted(static_cast<int32_t>(data_.team), true);
    if (MPGameModeBomb* mode = BombGameMode()) mode->SetOutcomeValue(data_.scoreValue);
  }
  return this;
}

MPBombState* MPBombArmedState::Update(float ticks) {
  data_.fuseElapsed += ticks;
  data_.target->OnFuseTick(data_.fuseElapsed);
  // byte_ lets the warning through once per entry. With a fuse of 2400 ticks, 600 left are 10.01 s
  // and pass in silence; 599 left are 9.99 s and set it off.
  if (byte_ == 0 &&
      (data_.fuseLength - data_.fuseElapsed) * kBombTicksToSeconds < kBombTenSeconds) {
    byte_ = 1;
    const int32_t code = Services().GameModeCode();
    if (BombModeCode()) {
      Services().PlayAnnouncerEvent(kBombAnnounceTenSeconds,
                                    static_cast<int32_t>(data_.otherTeam));
    } else if (code == kGameModeCodePassive) {
      Services().PlayAnnouncerNumber(2);
    }
  }
  // Undoes a partial defuse at a quarter of the rate. With an armTime of 300, a defuse stopped at
  // 200 is wiped out after 400 ticks, and the next defender needs the full time again.
  if (data_.armLevel < data_.armTime) data_.armLevel += ticks * kBombQuarterRate;
  const int32_t defenders = static_cast<int32_t>(data_.otherTeam);
  if (CGameObject* player = FindPlayerCandidate(defenders)) {
    return TransitionVia(&data_.defusing, player, kBombReasonBegin);
  }
  if (CGameObject* soldier = FindSoldierCandidate(defenders)) {
    return TransitionVia(&data_.defusing, soldier, kBombReasonBegin);
  }
  // Tested after the defenders, so one who qualifies on the update the fuse runs out still gets to
  // defusing, which tests the fuse itself.
  if (data_.fuseElapsed >= data_.fuseLength) {
    return TransitionVia(&data_.exploded, nullptr, kBombReasonBegin);
  }
  return this;
}

// ---- defusing ----

MPBombState* MPBombDefusingState::Enter() {
  byte_ = 0;
  return this;
}

MPBombState* MPBombDefusingState::Exit() {
  data_.actor = nullptr;
  return this;
}

MPBombState* MPBombDefusingState::Update(float ticks) {
  CGameObject* actor = data_.actor.get();
  // Defusing spends what arming built up, so a full armLevel of 300 takes 300 ticks of work to
  // clear.
  data_.armLevel -= ticks;
  if (data_.isArmed != 0) {
    data_.fuseElapsed += ticks;
    data_.target->OnFuseTick(data_.fuseElapsed);
  }
  const bool player = actor != nullptr && IsPlayerObject(actor);
  if (IsDeadActor(actor) || (player && !IsPressingUse(actor)) ||
      ((player || (actor != nullptr && IsSoldierObject(actor))) && !IsInRange(actor))) {
    return TransitionVia(&data_.armed, nullptr, kBombReasonInterrupted);
  }
  // Comes before the fuse test, so a defuse finished on the fuse's last update counts. A carried
  // bomb ends in the final defused state; otherwise the target returns to unarmed and can be armed
  // again.
  if (data_.armLevel <= 0.0f) {
    if (data_.isArmed == 0) return TransitionVia(&data_.unarmed, nullptr, kBombReasonBegin);
    if (data_.carried != 0) return TransitionVia(&data_.defused, nullptr, kBombReasonCompleted);
    return TransitionVia(&data_.unarmed, nullptr, kBombReasonCompleted);
  }
  if (data_.fuseElapsed >= data_.fuseLength) {
    return TransitionVia(&data_.exploded, nullptr, kBombReasonBegin);
  }
  return this;
}

MPBombState* MPBombDefusingState::Transition(MPBombState* next, CGameObject* actor,
                                             int32_t reason) {
  if (reason == kBombReasonCompleted) {
    Services().PlaySoundEvent(kBombSoundDefused);
    if (BombModeCode()) {
      Services().PlayAnnouncerEvent(kBombAnnounceDefused, static_cast<int32_t>(data_.otherTeam));
    }
  }
  return MPBombState::Transition(next, actor, reason);
}

// ---- exploded ----

MPBombState* MPBombExplodedState::Enter() {
  SendToGroup(data_, kBombMessageExploded, kBombPropStateGroup);
  return this;
}

MPBombState* MPBombExplodedState::Update(float) {
  // counter_ is 1 from the constructor and nothing sets it again, so the explosion happens once,
  // on the first update after Enter has sent its message.
  if (counter_ == 0) return this;
  counter_ = 0;
  data_.target->Explode(nullptr);
  SendToGroup(data_, kTriggerMessage, kBombPropExplodedGroup);
  Services().PlaySoundEvent(Crc32StringUpper("explo_grenade"));
  const int32_t team = static_cast<int32_t>(data_.team);
  const bool allDone = Services().MarkTeamObjectiveDone(team, BombObjectiveIdOf(data_.node));
  // A carried bomb decides the round with one explosion; otherwise the round goes on until the
  // team's objectives are reported done.
  if (allDone || data_.carried != 0) {
    if (Services().GameModeCode() == kGameModeCodePassive) {
      SendToGroup(data_, kTriggerMessage, kBombPropPassiveGroup);
    }
    // From here on the other targets turn arrivals away in OnPlayerEnter and OnSoldierEnter.
    SetDecidingBombTarget(data_.target);
    Services().EndRound(team, nullptr, data_.roundEndDelay, kGameModeEndFreeze,
                        kGameModeEndOutcome, kGameModeEndExplicitLevel);
  }
  return this;
}

// ---- defused ----

MPBombState* MPBombDefusedState::Update(float) {
  // Same one-time guard as in the exploded state; here the defending team gets the round.
  if (counter_ == 0) return this;
  counter_ = 0;
  SetDecidingBombTarget(data_.target);
  Services().EndRound(static_cast<int32_t>(data_.otherTeam), nullptr, data_.roundEndDelay,
                      kGameModeEndFreeze, kGameModeEndOutcome, kGameModeEndExplicitLevel);
  return this;
}
