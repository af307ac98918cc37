/*
 * Runs the player's play as a small state machine: a PlayerState root with child states for
 * idling, switching weapons, using a charge and being dead. Messages reach the handlers through
 * static tables. The root deals with damage, health and requests that start another state, while
 * the children follow the steps of their own phase and act on the CPlayer or pass events to the
 * weapon in hand. Activate supplies the player pointer that the states share, and the handlers
 * have to cope with it being null. The factory creates the root and hangs it on a script object's
 * component holder.
 */
#include "player/player_state.h"

#include <new>

#include "object/data/object_registries.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kStateSpineMode = 2;
constexpr float kStateSpineBlend = 0.15f;
constexpr float kStateNoEndTime = -1.0f;
constexpr float kStateDeathEndTime = 23.0f;
constexpr float kStateStrafeInput = 0.1f;
constexpr float kStateLowHealthFraction = 0.33333f;
constexpr int32_t kStateDeathStat = 10;
constexpr uint32_t kStateDeathCue = 7;
constexpr uint32_t kStateDeathWithRevivesCue = 19;
constexpr int32_t kStateSelfDamageShake = 3;
constexpr int32_t kStateLoopCue = 26;
constexpr uint32_t kStateSwitchFlag = 0x20000000u;

// The value a script message carries; a damage or health message's record when the holder
// passed it as data.
uintptr_t StateParameter(const CMessage& message) { return message.GetAssociatedObject(); }

// The message is either the record itself or carries the record's address as its value. That
// address is cast unchecked, so a sender must put nothing else there; a value of 0 gives null.
const CDamageMessage* StateDamageRecord(const CMessage& message) {
  if (const auto* own = dynamic_cast<const CDamageMessage*>(&message)) return own;
  return reinterpret_cast<const CDamageMessage*>(StateParameter(message));
}

// Looks in the same two places as the damage record. On false the caller's value is left
// untouched.
bool StateHealthValue(const CMessage& message, float* value) {
  const auto* own = dynamic_cast<const CFloatMessage*>(&message);
  if (own == nullptr) own = reinterpret_cast<const CFloatMessage*>(StateParameter(message));
  if (own == nullptr) return false;
  *value = own->value;
  return true;
}

// An input of exactly 0.1 either way is not yet strafing; -0.2 is.
bool StateIsStrafing(const CPlayer& player) {
  return player.m_strafeInput < -kStateStrafeInput || player.m_strafeInput > kStateStrafeInput;
}

// An event is dropped when no weapon is in hand.
void StateForwardToWeapon(CPlayer* player, uint32_t eventId, uintptr_t value) {
  if (player == nullptr || player->m_currentWeapon == nullptr) return;
  player->m_currentWeapon->SendScriptMessage(static_cast<int32_t>(eventId), value);
}

// A level without tuning has a maximum of 0: no fraction, so never a crossing.
float StateHealthFraction(const CPlayer& player) {
  const float maximum = player.GetMaxHealth();
  return maximum > 0.0f ? player.GetHealth() / maximum : 0.0f;
}

ObjectFactory gPlayerStateFactory;
// The initializer registers the factory during static initialization, so no start-up code has to
// call it. The flag is read by PlayerState_FactoryRegistered.
[[maybe_unused]] const bool gPlayerStateRegistered = [] {
  ObjectFactory_Register(&gPlayerStateFactory, kPlayerStateId, PlayerState_Factory, 1);
  return true;
}();

}  // namespace

// ---- tables ----

const PlayerStateHandler<PlayerState> PlayerState::kHandlers[] = {
    {PlayerStateEvent::kActivate, &PlayerState::Activate},
    {PlayerStateEvent::kDamage, &PlayerState::Damage},
    {PlayerStateEvent::kHealth, &PlayerState::Health},
    {PlayerStateEvent::kSwitchRequest, &PlayerState::SwitchRequest},
    {PlayerStateEvent::kChargeStart, &PlayerState::ChargeStart},
    {PlayerStateEvent::kKilled, &PlayerState::Killed},
    {PlayerStateEvent::kUse, &PlayerState::Use},
    {PlayerStateEvent::kMeleeStrike, &PlayerState::Melee},
    {PlayerStateEvent::kWeaponDown, &PlayerState::WeaponDown},
    {0, nullptr},
};

// One Forward serves several events because it takes the event id from the message itself.
const PlayerStateHandler<IdleState> IdleState::kHandlers[] = {
    {PlayerStateEvent::kFire, &IdleState::Forward},
    {PlayerStateEvent::kReload, &IdleState::Forward},
    {PlayerStateEvent::kUseWeapon, &IdleState::Forward},
    {PlayerStateEvent::kSightsUp, &IdleState::Forward},
    {PlayerStateEvent::kSightsDown, &IdleState::Forward},
    {PlayerStateEvent::kFiredThisFrame, &IdleState::Forward},
    {PlayerStateEvent::kMovement, &IdleState::Movement},
    {PlayerStateEvent::kReloadCue, &IdleState::ReloadCue},
    {PlayerStateEvent::kWeaponNotice, &IdleState::Swallow},
    {0, nullptr},
};

const PlayerStateHandler<SwitchWeaponState> SwitchWeaponState::kHandlers[] = {
    {PlayerStateEvent::kWeaponDown, &SwitchWeaponState::WeaponDown},
    {PlayerStateEvent::kWeaponReady, &SwitchWeaponState::WeaponReady},
    {PlayerStateEvent::kMovement, &SwitchWeaponState::Movement},
    {0, nullptr},
};

const PlayerStateHandler<DemoChargeState> DemoChargeState::kHandlers[] = {
    {PlayerStateEvent::kWeaponDown, &DemoChargeState::Planted},
    {PlayerStateEvent::kChargeEnded, &DemoChargeState::Ended},
    {PlayerStateEvent::kMovement, &DemoChargeState::Movement},
    {0, nullptr},
};

const PlayerStateHandler<DeadState> DeadState::kHandlers[] = {
    {PlayerStateEvent::kRespawnTimer, &DeadState::Respawn},
    {0, nullptr},
};

namespace {

template <typename State>
void StateAddHandlers(State& state, const PlayerStateHandler<State>* table) {
  // The loop ends at the row with a null member, so a table without that last row would be read
  // past its end.
  for (; table->GetMember() != nullptr; ++table) state.AddHandler(table);
}

}  // namespace

void PlayerState::RegisterHandlers() { StateAddHandlers(*this, kHandlers); }
void IdleState::RegisterHandlers() { StateAddHandlers(*this, kHandlers); }
void SwitchWeaponState::RegisterHandlers() { StateAddHandlers(*this, kHandlers); }
void DemoChargeState::RegisterHandlers() { StateAddHandlers(*this, kHandlers); }
void DeadState::RegisterHandlers() { StateAddHandlers(*this, kHandlers); }

// ---- the children ----

CPlayer* PlayerChildState::Player() const { return m_root->m_player; }

void PlayerChildState::OnMovement(const CMessage& message) {
  CPlayer* player = Player();
  if (player == nullptr) return;
  const uintptr_t movement = StateParameter(message);
  const bool crouched = (player->m_flags & PlayerFlag::kCrouched) != 0;
  const bool prone = (player->m_flags & PlayerFlag::kProne) != 0;
  const bool strafing = StateIsStrafing(*player);
  const char* name;
  if (movement != 0) {
    if (crouched) {
      name = strafing ? "Spine_Crouch_Strafe" : "Spine_Walk_Crouch";
    } else if (prone) {
      name = strafing ? "Spine_Prone_Strafe" : "Spine_Walk_Prone";
    } else {
      name = strafing ? "Spine_Strafe" : "Spine_IdleWalkRunBlend";
    }
  } else if (crouched) {
    name = "Spine_Idle_Crouched";
  } else if (prone) {
    name = "Spine_Idle_Prone";
  } else {
    name = "Spine_Idle_Standing";
  }
  player->PlaySpineAnimation(name, kStateSpineMode, kStateNoEndTime, kStateSpineBlend);
  StateForwardToWeapon(player, PlayerStateEvent::kMovement, movement);
}

// Passes on the event id alone; the message's own value is replaced by 0.
void IdleState::Forward(const CMessage& message) {
  StateForwardToWeapon(Player(), message.GetTypeId(), 0);
}

void IdleState::ReloadCue(const CMessage& /*message*/) {
  CPlayer* player = Player();
  if (player == nullptr) return;
  const char* name = "Spine_Reload_Prone";
  // Crouched is tested before prone, in the same order as OnMovement.
  if ((player->m_flags & PlayerFlag::kCrouched) != 0) {
    name = "Spine_Reload_Crouch";
  } else if ((player->m_flags & PlayerFlag::kProne) == 0) {
    name = "Spine_Reload_Stand";
  }
  player->PlaySpineAnimation(name, kStateSpineMode, kStateNoEndTime, kStateSpineBlend);
}

// A weapon state machine's notice ends here.
void IdleState::Swallow(const CMessage& /*message*/) {}

// Starts a switch that runs in three steps: begin here, exchange when the old weapon is down,
// finish when the new one is ready. SwitchRequest must have filled in both weapons before this
// state is entered.
void SwitchWeaponState::OnEnter() {
  if (CPlayer* player = Player()) player->BeginWeaponSwitch(m_fromWeapon, m_toWeapon);
}

// Clearing the flag on exit covers each way out, including a death in the middle of a switch.
void SwitchWeaponState::OnExit() {
  if (CPlayer* player = Player()) player->ClearFlags(kStateSwitchFlag);
}

void SwitchWeaponState::WeaponDown(const CMessage& /*message*/) {
  if (CPlayer* player = Player()) player->ExchangeWeapons(m_fromWeapon, m_toWeapon);
}

// The switch is finished while this state is still active; the return to idle happens even without
// a player.
void SwitchWeaponState::WeaponReady(const CMessage& /*message*/) {
  if (CPlayer* player = Player()) player->FinishWeaponSwitch(m_toWeapon);
  ChangeState(kIdleStateId);
}

void DemoChargeState::OnEnter() {
  CPlayer* player = Player();
  // Remembered so that a later change of the weapon in hand can be noticed.
  m_chargeWeapon = player != nullptr ? player->m_currentWeapon : nullptr;
  // A weapon that cannot take the charge never reports it over: the player would wait in
  // this state for ever and never fire again.
  if (player == nullptr || !player->BeginDemoCharge()) {
    m_chargeWeapon = nullptr;
    ChangeState(kIdleStateId);
  }
}

// Ends the charge when its weapon goes away. The null test is needed because m_chargeWeapon is
// null outside a charge and would match, and the leaf test keeps an inactive charge state from
// pulling the player out of another state.
void DemoChargeState::WeaponGone(const CPlayerWeapon* weapon) {
  if (weapon == nullptr || weapon != m_chargeWeapon || Root()->FindActiveLeaf() != this) return;
  m_chargeWeapon = nullptr;
  ChangeState(kIdleStateId);
}

// Movement also serves as a check: if another weapon is in hand, the charge can no longer end by
// itself, so the state gives up and goes idle.
void DemoChargeState::Movement(const CMessage& message) {
  CPlayer* player = Player();
  if (player != nullptr && player->m_currentWeapon != m_chargeWeapon) {
    m_chargeWeapon = nullptr;
    ChangeState(kIdleStateId);
    return;
  }
  OnMovement(message);
}

void DemoChargeState::Planted(const CMessage& /*message*/) {
  CPlayer* player = Player();
  if (player == nullptr) return;
  // A switch's put-away that the charge cut short: the gun went down for the switch, not
  // for the charge, and nothing else would bring it up again.
  if ((player->m_flags & PlayerFlag::kSwitchingWeapon) != 0) {
    player->RedrawPutAwayWeapon();
    return;
  }
  // The state stays active after planting; only the end of the charge, a lost weapon or another
  // state's start leaves it.
  player->OnChargePlanted();
}

void DemoChargeState::Ended(const CMessage& /*message*/) {
  // The weapon hears of the end before the state changes.
  StateForwardToWeapon(Player(), PlayerStateEvent::kChargeEnded, 0);
  m_chargeWeapon = nullptr;
  ChangeState(kIdleStateId);
}

// Starts death for a player this console is responsible for: sounds, flag, respawn timer, then the
// animations. For a remote player none of this runs, not even the timer.
void DeadState::OnEnter() {
  CPlayer* player = Player();
  if (player == nullptr) return;
  // Entry 0 of the scene's players is the local one; every player that is not a networked
  // one respawns here too, so that each local player of an off-line game gets its timer. A
  // remote player's own console respawns it.
  const bool first = GetPlayerByIndex(0) == player;
  if (!first && player->AsNetworkPlayer() != nullptr) return;
  PlayerServices& services = GetPlayerServices();
  // The death is counted for entry 0 only, although other local players go through the rest as
  // well.
  if (first) services.AddPlayerStat(0, kStateDeathStat, 0, 1);
  player->StopSoundCue(kStateLoopCue);
  player->PlaySoundCue(kStateDeathCue);
  player->SetFlags(PlayerFlag::kDead);
  // ChangeStance refuses while this flag is set, so the player has to leave the gun before the
  // stance change below.
  if ((player->m_flags & PlayerFlag::kOnMountedGun) != 0) player->DismountGun(true);
  // The timer sends its event back to this state, where the handler table leads it to Respawn.
  m_respawnTimer.StartTimer(kPlayerRespawnTicks, PlayerStateEvent::kRespawnTimer, this);
  const char* death = "Spine_Death_Standing";
  if ((player->m_flags & PlayerFlag::kProne) != 0) {
    death = "Spine_Death_Prone";
  } else if ((player->m_flags & PlayerFlag::kCrouched) != 0) {
    death = "Spine_Death_Crouched";
  }
  player->PlaySpineAnimation(death, kStateSpineMode, kStateDeathEndTime, kStateSpineBlend);
  // Without revives the player goes to stance 3. With revives the stance is kept, and the extra
  // cue plays only when there is no second player.
  if (player->m_markers.m_reviveCount == 0) {
    player->ChangeStance(3, true);
  } else if (services.GetPlayerCount() <= 1) {
    player->PlaySoundCue(kStateDeathWithRevivesCue);
  }
  player->EnterArmsState("Death", 1, kStateNoEndTime);
}

// A class asked for while dead is handed over however this state is left.
void DeadState::OnExit() { Root()->HandOverClassChange(); }

// Ends the death when the timer fires. Off-line the level ends and the state stays dead; in
// multiplayer the player goes idle first and is then spawned, unless a level change is waiting.
void DeadState::Respawn(const CMessage& /*message*/) {
  PlayerServices& services = GetPlayerServices();
  if (!services.IsMultiplayer()) {
    services.SetLevelEnded();
    return;
  }
  PlayerState* root = Root();
  ChangeState(kIdleStateId);
  CPlayer* player = root->m_player;
  // Taking the pending change ends the level in place of a new life.
  if (services.TakePendingLevelChange()) {
    services.SetLevelEnded();
    return;
  }
  if (player == nullptr) return;
  // True means that the services have taken the player on; only on false is it spawned from here.
  if (!services.AddPlayerToGame(player)) player->Spawn();
  // Leaving the dead state has already handed over once. This second call catches a request made
  // during the spawn and otherwise does nothing.
  root->HandOverClassChange();
}

// ---- the root ----

PlayerState::PlayerState(FlexPropHandle instance) : m_instance(instance) {}

PlayerState::~PlayerState() {
  // Children go in reverse order of attachment; the dead state's timer stops first.
  m_dead.m_respawnTimer.Stop();
}

void PlayerState::RegisterStates() {
  m_idle.AttachToParent(this);
  m_switchWeapon.AttachToParent(this);
  m_demoCharge.AttachToParent(this);
  m_dead.AttachToParent(this);
}

void PlayerState::OnEnter() {
  // Without a player the root waits, and Activate makes the change to idle later.
  if (m_player != nullptr) ChangeState(kIdleStateId);
}

// Turns a requested class change into a pending one. The request is cleared first, so calling this
// again before a new request has no effect.
void PlayerState::HandOverClassChange() {
  if (m_player == nullptr || m_player->m_classChangeRequested == 0) return;
  m_player->m_classChangeRequested = 0;
  m_player->m_classChangeNotice = 0;
  m_player->m_classChangePending = 1;
  m_player->m_hideNewArms = 1;
}

// Stores whatever pointer the message carries, so a value of 0 takes the player away and turns
// most handlers into no-ops.
void PlayerState::Activate(const CMessage& message) {
  m_player = reinterpret_cast<CPlayer*>(StateParameter(message));
  StateForwardToWeapon(m_player, PlayerStateEvent::kWeaponActivate, 0);
  ChangeState(kIdleStateId);
}

// Applies one hit and lets the player react to it. A paused player, or one with no health left,
// takes nothing and the source gets no acknowledgement.
void PlayerState::Damage(const CMessage& message) {
  CPlayer* player = m_player;
  const CDamageMessage* record = StateDamageRecord(message);
  if (player == nullptr || record == nullptr) return;
  if (player->m_paused != 0 || player->GetHealth() <= 0.0f) return;
  // The record is worked on as a copy: its amount changes for the friendly-fire calls.
  CDamageMessage damage(*record);
  // The source is told of the hit before the damage is worked out, so it hears of it even if
  // friendly fire reduces the victim's share to 0.
  if (CEventReceiver* notify = damage.GetSourceReceiver()) {
    notify->HandleEvent(CSimpleMessage(PlayerStateEvent::kHitAcknowledged));
  }
  // Has to be read before either call below changes the health.
  const float before = StateHealthFraction(*player);
  PlayerServices& services = GetPlayerServices();
  CGameObject* source = damage.GetSource();
  CPlayer* attacker = source != nullptr ? source->AsPlayer() : nullptr;
  // Shares are worked out by the host alone, in a networked team game, for an attacker that is a
  // CPlayer of the same team. If one of these fails, the hit is applied as plain damage.
  const bool teamHit = damage.kind != kDamageFromSource && services.IsNetworked() &&
                       services.IsSessionHost() && services.IsTeamGame() && attacker != nullptr &&
                       attacker->GetTeam() == player->GetTeam();
  if (teamHit) {
    ApplyTeamDamage(damage, attacker);
  } else {
    ApplyPlainDamage(damage);
  }
  const float after = StateHealthFraction(*player);
  // True only for the hit that passes the limit: with a maximum of 100, going from 40 to 30
  // crosses, while 30 to 20 does not.
  const bool crossed = after < kStateLowHealthFraction && before >= kStateLowHealthFraction;
  player->ReactToDamage(damage, crossed);
}

// Only bullet hits are shared out; other kinds hurt the victim in full. With an amount of 40 and
// shares of 0 and 20, the victim loses nothing and the attacker 20.
void PlayerState::ApplyTeamDamage(CDamageMessage& damage, CPlayer* attacker) {
  CPlayer* player = m_player;
  if (damage.kind != kDamageBulletHit) {
    player->ApplyDamage(-damage.amount, &damage);
    return;
  }
  float victimShare = 0.0f;
  float attackerShare = 0.0f;
  GetPlayerServices().ApplyFriendlyFire(damage.amount, attacker->GetPlayerIndex(),
                                        player->GetPlayerIndex(), &victimShare, &attackerShare);
  const float amount = damage.amount;
  if (victimShare > 0.0f) {
    // The record must agree with the amount applied, so it is changed for each call and put back
    // after it. ReactToDamage then sees the original amount.
    damage.amount = victimShare;
    player->ApplyDamage(-victimShare, &damage);
    damage.amount = amount;
  }
  if (attackerShare > 0.0f) {
    damage.amount = attackerShare;
    attacker->ApplyDamage(-attackerShare, &damage);
    damage.amount = amount;
  }
}

// Applies a hit that is not shared. The class tuning is applied before the health changes.
void PlayerState::ApplyPlainDamage(CDamageMessage& damage) {
  CPlayer* player = m_player;
  PlayerServices& services = GetPlayerServices();
  player->ApplyClassTuning();
  // In this phase off-line, each hit counts as exactly 1. The copy is changed, so the later
  // reaction sees 1 as well.
  if (!services.IsMultiplayer() && player->m_shellShock.phase == 1) damage.amount = 1.0f;
  if (damage.kind == kDamageFromSource) {
    if (CGameObject* camera = player->GetCamera()) {
      services.ShakeCameraByKind(camera, kStateSelfDamageShake);
    }
  }
  // ApplyDamage takes a change of health, hence the minus sign.
  player->ApplyDamage(-damage.amount, &damage);
  services.ReportDamageHint(damage.kind, damage.side);
}

void PlayerState::Health(const CMessage& message) {
  float value = 0.0f;
  // A message without a value changes nothing, rather than adding 0.
  if (m_player != nullptr && StateHealthValue(message, &value)) m_player->AddHealth(value);
}

void PlayerState::SwitchRequest(const CMessage& message) {
  if (m_player == nullptr) return;
  auto* wanted = reinterpret_cast<CPlayerWeapon*>(StateParameter(message));
  // Read before AcceptWeaponSwitch, so that it is the weapon held when the request came.
  CPlayerWeapon* from = m_player->m_currentWeapon;
  // A refused switch leaves the current state and its weapons untouched.
  if (!m_player->AcceptWeaponSwitch(wanted)) return;
  m_switchWeapon.m_fromWeapon = from;
  m_switchWeapon.m_toWeapon = wanted;
  ChangeState(kSwitchWeaponStateId);
}

// No test is needed here: DemoChargeState goes back to idle by itself when the weapon refuses the
// charge.
void PlayerState::ChargeStart(const CMessage& /*message*/) { ChangeState(kDemoChargeStateId); }
void PlayerState::Killed(const CMessage& /*message*/) { ChangeState(kDeadStateId); }

void PlayerState::Use(const CMessage& /*message*/) {
  if (m_player != nullptr) m_player->RunContextAction();
}

void PlayerState::Melee(const CMessage& /*message*/) {
  if (m_player != nullptr) m_player->MeleeStrike();
}

void PlayerState::WeaponDown(const CMessage& /*message*/) {
  if (m_player != nullptr) m_player->RedrawPutAwayWeapon();
}

// Reaches the charge state through component 0 of the player's script holder, and returns null if
// a link is missing or that component is another type. The result is a member of the root and
// lives only as long as it does.
DemoChargeState* PlayerChargeState(const CPlayer& player) {
  ScriptObject* holder = player.m_scriptHolder;
  CComponentHolder* components = holder != nullptr ? holder->m_pHolder : nullptr;
  auto* root = components != nullptr ? dynamic_cast<PlayerState*>(components->Get(0)) : nullptr;
  return root != nullptr ? &root->m_demoCharge : nullptr;
}

// ---- the factory ----

bool PlayerState_Factory(ScriptObject* object, uint32_t /*classHash*/, int32_t operation,
                         uintptr_t /*reserved*/) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return false;
  // Creates the root in the game pool and starts it before the holder gets it. An object without a
  // world entry still gets a state, with a null instance and name.
  if (operation == kFactoryCreate) {
    WorldEntry* entry = object->m_pInstance;
    PlayerState* state =
        CreateInPool<PlayerState>(kPoolGame, "PlayerState", entry != nullptr ? entry->instance
                                                                              : nullptr);
    if (state == nullptr) return false;
    const char* name = entry != nullptr ? entry->GetName() : nullptr;
    state->StartAsRoot(const_cast<char*>(name));
    // The holder has not taken the state when Append fails, so it is destroyed here or it would
    // leak.
    if (!holder->Append(state)) {
      DestroyInPool(kPoolGame, state);
      return false;
    }
    return true;
  }
  if (operation == kFactoryRelease) {
    CEventReceiver* component = holder->Get(0);
    // A component 0 of another type is left alone, and the release still counts as done.
    auto* state = dynamic_cast<PlayerState*>(component);
    if (state != nullptr) DestroyInPool(kPoolGame, state);
    return true;
  }
  // Other operations are accepted and do nothing.
  return true;
}

// Checks the stored factory fields as well as the flag, so a registration that left another id,
// function or kind in the record gives false.
bool PlayerState_FactoryRegistered() {
  return gPlayerStateRegistered && gPlayerStateFactory.classHash == kPlayerStateId &&
         gPlayerStateFactory.create == PlayerState_Factory && gPlayerStateFactory.kind == 1;
}
