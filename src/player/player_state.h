#pragma once

// The player soldier's behaviour states: a root with four children (idle, weapon switch,
// demolition charge, dead) on the entity state framework. Every script message the player
// sends itself, every damage message and every health message reaches it through the
// player's script holder, whose component it is. Main thread only.

#include <cstdint>

#include "object/data/world_entry.h"
#include "object/entity/event_state.h"
#include "object/entity/event_timer.h"

class CDamageMessage;
class CPlayer;
class CPlayerWeapon;
class PlayerState;
class ScriptObject;

// State ids: the name hashes of the class names.
constexpr uint32_t kPlayerStateId = 0x1BF15200u;       // "PlayerState"
constexpr uint32_t kIdleStateId = 0x70C6BD29u;         // "IdleState"
constexpr uint32_t kSwitchWeaponStateId = 0xC2668448u;  // "SwitchWeaponState"
constexpr uint32_t kDemoChargeStateId = 0x169C6BE4u;   // "DemoChargeState"
constexpr uint32_t kDeadStateId = 0xE7A8E885u;         // "DeadState"

// The messages the states react to.
namespace PlayerStateEvent {
constexpr uint32_t kActivate = 0x1;
constexpr uint32_t kWeaponActivate = 0x2;
constexpr uint32_t kFire = 0x4;
constexpr uint32_t kReload = 0x5;
constexpr uint32_t kSwitchRequest = 0x6;
constexpr uint32_t kUseWeapon = 0x7;
constexpr uint32_t kSightsUp = 0x8;
constexpr uint32_t kSightsDown = 0x9;
constexpr uint32_t kUse = 0xB;
constexpr uint32_t kWeaponDown = 0xD;
constexpr uint32_t kWeaponReady = 0xE;
constexpr uint32_t kMovement = 0xF;
constexpr uint32_t kKilled = 0x21;
constexpr uint32_t kRespawnTimer = 0x28;
constexpr uint32_t kMeleeStrike = 0x39;
constexpr uint32_t kFiredThisFrame = 0x41;
constexpr uint32_t kChargeStart = 0x0B961928u;
constexpr uint32_t kChargeEnded = 0x428603F5u;
constexpr uint32_t kReloadCue = 0xC93C5585u;
constexpr uint32_t kWeaponNotice = 0x0E342374u;
constexpr uint32_t kHitAcknowledged = 0x4B238884u;
constexpr uint32_t kDamage = 0xD0D20092u;
constexpr uint32_t kHealth = 0x5156CE44u;
}  // namespace PlayerStateEvent

// Respawn waits this many ticks (5.005 s).
constexpr float kPlayerRespawnTicks = 300.0f;

// One record of a state's handler table; a table ends with the record whose member is null.
template <typename State>
class PlayerStateHandler final : public StateEventHandler {
 public:
  using Member = void (State::*)(const CMessage& message);
  constexpr PlayerStateHandler(uint32_t eventId, Member member)
      : eventId_(eventId), member_(member) {}
  void Invoke(const CMessage& message, EventStateObject& state) const override {
    (static_cast<State&>(state).*member_)(message);
  }
  uint32_t GetEventId() const override { return eventId_; }
  Member GetMember() const { return member_; }

 private:
  uint32_t eventId_;
  Member member_;
};

// The children reach the player through their root.
class PlayerChildState : public EventStateObject {
 public:
  explicit PlayerChildState(PlayerState* root) : m_root(root) {}
  CPlayer* Player() const;
  PlayerState* Root() const { return m_root; }

 protected:
  // Event 0xF: the spine animation for the movement, then the weapon hears of it.
  void OnMovement(const CMessage& message);

 private:
  PlayerState* m_root;
};

class IdleState final : public PlayerChildState {
 public:
  using PlayerChildState::PlayerChildState;
  uint32_t GetStateId() const override { return kIdleStateId; }
  void RegisterHandlers() override;
  static const PlayerStateHandler<IdleState> kHandlers[];

 private:
  void Forward(const CMessage& message);
  void Movement(const CMessage& message) { OnMovement(message); }
  void ReloadCue(const CMessage& message);
  void Swallow(const CMessage& message);
};

class SwitchWeaponState final : public PlayerChildState {
 public:
  using PlayerChildState::PlayerChildState;
  uint32_t GetStateId() const override { return kSwitchWeaponStateId; }
  void RegisterHandlers() override;
  void OnEnter() override;
  void OnExit() override;
  static const PlayerStateHandler<SwitchWeaponState> kHandlers[];

  CPlayerWeapon* m_fromWeapon = nullptr;
  CPlayerWeapon* m_toWeapon = nullptr;

 private:
  void WeaponDown(const CMessage& message);
  void WeaponReady(const CMessage& message);
  void Movement(const CMessage& message) { OnMovement(message); }
};

class DemoChargeState final : public PlayerChildState {
 public:
  using PlayerChildState::PlayerChildState;
  uint32_t GetStateId() const override { return kDemoChargeStateId; }
  void RegisterHandlers() override;
  void OnEnter() override;
  static const PlayerStateHandler<DemoChargeState> kHandlers[];

  // The weapon the charge was given to; the charge ends at once without it.
  CPlayerWeapon* m_chargeWeapon = nullptr;
  // Back to idle when the weapon of a running charge goes: nothing else would end it.
  void WeaponGone(const CPlayerWeapon* weapon);

 private:
  void Planted(const CMessage& message);
  void Ended(const CMessage& message);
  void Movement(const CMessage& message);
};

class DeadState final : public PlayerChildState {
 public:
  using PlayerChildState::PlayerChildState;
  uint32_t GetStateId() const override { return kDeadStateId; }
  void RegisterHandlers() override;
  // The death actions.
  void OnEnter() override;
  // The class-change hand-over.
  void OnExit() override;
  static const PlayerStateHandler<DeadState> kHandlers[];

  CEventTimer m_respawnTimer;

 private:
  void Respawn(const CMessage& message);
};

class PlayerState final : public EventStateObject {
 public:
  explicit PlayerState(FlexPropHandle instance);
  ~PlayerState() override;

  uint32_t GetStateId() const override { return kPlayerStateId; }
  void RegisterStates() override;
  void RegisterHandlers() override;
  // Enters the idle state once a player is bound.
  void OnEnter() override;
  static const PlayerStateHandler<PlayerState> kHandlers[];

  // A pending class change is handed to the multiplayer game manager's next update.
  void HandOverClassChange();

  FlexPropHandle m_instance;
  // Embedded, destroyed in reverse order: the dead state's timer stops first.
  IdleState m_idle{this};
  SwitchWeaponState m_switchWeapon{this};
  DemoChargeState m_demoCharge{this};
  DeadState m_dead{this};
  CPlayer* m_player = nullptr;

 private:
  void Activate(const CMessage& message);
  void Damage(const CMessage& message);
  void Health(const CMessage& message);
  void SwitchRequest(const CMessage& message);
  void ChargeStart(const CMessage& message);
  void Killed(const CMessage& message);
  void Use(const CMessage& message);
  void Melee(const CMessage& message);
  // The weapon in hand is down and no switch or charge waits for it.
  void WeaponDown(const CMessage& message);
  // The friendly-fire rules of a team-mate's hit, and the plain damage path.
  void ApplyTeamDamage(CDamageMessage& damage, CPlayer* attacker);
  void ApplyPlainDamage(CDamageMessage& damage);
};

// The class factory of "PlayerState" (kind 1): operation 0 makes the component for the
// script object and appends it to its holder; operation 1 deletes the holder's component.
bool PlayerState_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                         uintptr_t reserved);
// True once the factory is registered (also keeps its registration in the link).
bool PlayerState_FactoryRegistered();
// The player's charge state, or null before its state machine is made.
DemoChargeState* PlayerChargeState(const CPlayer& player);
