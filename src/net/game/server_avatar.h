#pragma once

// The server's stand-in for each networked player: a light puppet that stands in the scene
// where the player's console says it is, holds its weapon, takes damage and dies. It is driven
// only by the player's messages; the server never simulates a player's input. `CAvatar` gives
// the operations the game's rules ask of any player, with empty answers; `CServerAvatar` fills
// in the ones a remote player has.

#include <cfloat>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "net/game/net_avatar.h"
#include "object/base/object_pool.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/game_object.h"
#include "player/avatar.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "weapons/weapon.h"

class CCharacter;
class CServerAvatar;

// The body the other players see, as far as the avatar drives it. The server layer gives it
// over the character factory's avatar body; without one (no character record for the
// uniform) an avatar has no body and shows nothing, and everything else still works.
class ServerAvatarBody {
 public:
  virtual ~ServerAvatarBody() = default;
  virtual bool IsArmed() const = 0;
  virtual bool IsAlive() const = 0;
  virtual void SetAction(int32_t action) = 0;
  virtual void SetPose(uint32_t stance) = 0;
  virtual void SetLeanPose(bool lean) = 0;
  virtual void SetLean(float leanB, float leanA) = 0;
  virtual void SetSkin(uint32_t classValue) = 0;
  // The avatar's placement turned by the pitch, the aim point ahead and the crouch.
  virtual void Place(const RQ::Matrix4& world, float pitch, bool crouching) = 0;
  // The weapon in its hands; null: none.
  virtual void SetHeldWeapon(CWeapon* /*weapon*/) {}
  virtual void OnCountdownExpired() {}
  // The time its death still plays; 0 when it has played out.
  virtual float GetRemainingTime() const { return 0.0f; }
  // The body as a character (what the multiplayer rules tell of a respawn); null: none.
  virtual CCharacter* Character() { return nullptr; }
  // A new life of the avatar: the body stands up afresh.
  virtual void ResetForSpawn() {}
};

// Body actions of the avatar itself.
enum ServerAvatarBodyAction : int32_t {
  kServerAvatarActionDeath = 7,
};

// What the avatar asks of the world, the weapons and the game above the network layer. An
// unset entry does what is said beside it.
struct ServerAvatarServices {
  // The first hit of a ray, false without one. Null: nothing is ever hit.
  bool (*castRay)(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* hit) = nullptr;
  // The world's gravity along z (units per second squared). Null: -9.81.
  float (*gravity)() = nullptr;
  // A body of character kind 1 for the uniform. Null: no body.
  ServerAvatarBody* (*makeBody)(uint32_t uniform, CServerAvatar* owner) = nullptr;
  void (*releaseBody)(ServerAvatarBody* body) = nullptr;
  // A weapon of that type, held by the avatar; null for a type nobody knows. Null: none.
  CWeapon* (*makeWeapon)(uint32_t typeId, CGameObject* holder) = nullptr;
  void (*releaseWeapon)(CWeapon* weapon) = nullptr;
  // A pick-up of a weapon type with its rounds, put down at the point. Null: nothing dropped.
  void (*spawnPickup)(uint32_t typeId, const RQ::Vector3& at, uint32_t rounds,
                      uint32_t pickupKind) = nullptr;
  // The game time in seconds. Null: 0.
  double (*gameTimeSeconds)() = nullptr;
  // The statistics category of a weapon type; negative for none. Null: none.
  int32_t (*weaponStatCategory)(uint32_t typeId) = nullptr;
  // A start point of the team's spawn side (the level's "Player" starts); false when there
  // is none. Null: none.
  bool (*spawnPoint)(int32_t team, RQ::Matrix4* out) = nullptr;
  // A carried flag or bomb given up by a dying avatar. Null: nothing.
  void (*dropCarriedFlag)(CServerAvatar* avatar) = nullptr;
  void (*dropBomb)(CServerAvatar* avatar) = nullptr;
  // The side (0 Allied, 1 Axis) of a slot's score record. Null: nothing.
  void (*setSlotSide)(int32_t slot, int32_t side) = nullptr;
};
void InstallServerAvatarServices(const ServerAvatarServices& services);
const ServerAvatarServices& GetServerAvatarServices();

// The counters the score report reads of a player.
struct ServerAvatarStats {
  static constexpr int kCategories = 8;
  uint16_t shots = 0;
  uint16_t categoryShots[kCategories] = {};
  uint16_t weaponActions = 0;
  uint16_t weaponActionsAll = 0;
  uint16_t hits = 0;
  uint16_t hitsAll = 0;
  uint16_t deaths = 0;
};

// The avatar's network part with its player view, in one base, so that the two "as player"
// queries (the scene's and the network's) each keep their own answer.
class ServerAvatarNetPart : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit ServerAvatarNetPart(const NetAvatarCreateRecord& record) : NetAvatar(record) {}
  NetAvatarPlayer* AsPlayer() override { return this; }
};

class CServerAvatar final : public CAvatar, public ServerAvatarNetPart, public CPooledObject {
 public:
  static constexpr float kSpawnProtectionTicks = 119.88f;
  static constexpr uint32_t kProtectedFlag = PlayerFlag::kInvulnerable;
  static constexpr float kFallSpeedLimit = -15.0f;
  static constexpr float kGroundSnapRange = 2.0f;
  static constexpr float kShotCooldownSeconds = 0.25f;
  // A console's shots reach the server with its packets, about every 100 ms, and the shots of
  // a lost packet come again with a later one, so shots fired at the weapon's rate may arrive
  // bunched. The weapon's refire timer may stand this far ahead (two seconds of ticks): over
  // any longer time no more shots fire than the weapon's rate allows.
  static constexpr float kReportedRefireLeewayTicks = 119.88f;
  // The throw strength of a reported shot.
  static constexpr float kReportedThrowStrength = 127.0f;
  // The weapons of one life are kept by their index in the round's weapon-type table.
  static constexpr int kKeptWeaponTypes = 1 << NetAvatarWire::kWeaponIndexBits;
  static constexpr uint32_t kRifleGrenadeType = 0x3d07d75cu;
  static constexpr uint32_t kThrownTypeA = 0x564454f4u;
  static constexpr uint32_t kThrownTypeB = 0x55f0f69eu;
  static constexpr uint32_t kUnsetClass = 0xFFFFFFFFu;

  explicit CServerAvatar(const NetAvatarCreateRecord& record);
  ~CServerAvatar() override;

  // --- the player operations -----------------------------------------------------------------
  void Update(float ticks) override;
  void Spawn() override;
  float GetHealth() const override { return health_; }
  float GetMaxHealth() const override { return maxHealth_; }
  bool SetHealth(float value) override;
  bool TakeDamage(float amount, const CDamageMessage& damage) override;
  bool AddHealth(float amount) override;
  bool TestFlags(uint32_t mask) const override { return (flags_ & mask) != 0; }
  void SetFlags(uint32_t mask) override { flags_ |= mask; }
  void ClearFlags(uint32_t mask) override { flags_ &= ~mask; }
  CWeapon* GetCurrentWeapon() const override { return weapon_; }
  // The held weapon's melee amount (its working valueY); 0 without a weapon.
  float GetMeleeWeaponDamage() const override;
  // The movement record's velocity (per tick), so that the body walks as the console reports.
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  int32_t GetSlotIndex() const override { return NetAvatar::GetSlotIndex(); }
  NetAvatar* GetNetAvatar() override { return this; }
  int32_t GetTeam() const override { return team_; }
  const char* GetName() const override { return name_; }
  bool HasBomb() const override { return bombCarrier_ != 0; }
  void SetBombCarrier(bool on) override { bombCarrier_ = on ? 1 : 0; }
  bool IsFlagCarrier() const override { return flagCarrier_ != 0; }
  void SetFlagCarrier(bool on) override { flagCarrier_ = on ? 1 : 0; }
  uint32_t GetGameStateWord() const override { return gameState_; }
  void SetGameStateWord(uint32_t word) override { gameState_ = word; }
  float GetDamageScale() const override { return 1.0f; }
  uint32_t GetUniform() const override { return uniform_; }
  CServerAvatar* AsServerAvatar() override { return this; }
  // The body, as the multiplayer rules' character.
  CCharacter* GetCharacter() override { return body_ != nullptr ? body_->Character() : nullptr; }
  // The respawn queue's release: a new life at a start point of the team.
  void RespawnNow() override { Spawn(); }
  // Damage reaches a player as a message to its receiver part.
  CEventReceiver* GetEventReceiver() override { return &receiver_; }
  using CGameObject::GetEventReceiver;

  // The death of that damage: the life state's report; once dead, nothing more.
  void Die(const CDamageMessage& damage);

  // --- what the network part asks ------------------------------------------------------------
  PlayerInterface* GetPlayerInterface() override { return this; }
  CGameObject* GetSceneObject() override { return this; }
  // The join's stage 3: its player tracker joins the level's volumes, so that their nodes
  // hear it enter and leave, and it gets its script object, whose handle observes it (the
  // record empties when the avatar goes). Once: a second attach would raise every enter again
  // and take another of the level's script objects. Undone when it goes back to the pool.
  void AttachToScene() override;
  bool IsAttached() const { return attached_; }
  // The script object the volumes' events carry; null before the attach (or once the level
  // that made it has ended).
  ScriptObject* GetScriptObjectRef() override;
  const CVolumeTracker& Tracker() const { return tracker_; }
  void ApplyAreaDamage() override;
  void ApplyLooks(bool notify) override;
  void PlaceAt(const RQ::Matrix4& matrix) override;
  void Kill(bool atPoint, uint8_t detail) override;
  void TakeSelfDamage(float amount) override;
  void TakePointDamage(NetAvatar* attacker, const RQ::Vector3& point, float amount,
                       uint8_t detail) override;
  void ClearSpawnProtection() override;
  uint32_t GetClass() override { return class_; }
  void SetClass(uint32_t value) override;
  void SetTeam(int32_t team, bool notify) override;
  void SetUniform(uint32_t id) override { uniform_ = id; }
  void SetName(const char* text) override;
  uint32_t GetUniform() override { return uniform_; }
  void OnCountdownExpired() override;
  float BodyRemainingTime() override { return body_ != nullptr ? body_->GetRemainingTime() : 0.0f; }
  bool HoldsWeapon() override { return weapon_ != nullptr; }
  bool IsBodyArmed() override { return body_ != nullptr && body_->IsArmed(); }
  void PlayBodyAction(int32_t action) override;
  uint32_t GetStance() override { return stance_; }
  void SetStance(uint32_t value) override;
  bool GetLeanFlag() override { return lean_ != 0; }
  void SetLeanFlag(bool flag) override;
  void SetWeaponByType(uint32_t typeId) override;
  void SetProjectile(uint32_t typeId) override;
  // Fires the held weapon through its limits; a shot beyond them is refused and counted.
  bool FireShot(const RQ::Vector3& origin, const RQ::Vector3& direction) override;
  void OnWeaponAction() override;
  // Body action 2, counted as a shot of the held weapon.
  void OnProjectileFired() override;
  uint32_t WeaponRounds() override;
  // The held weapon's rounds leave it; `rounds` of them lie in a pick-up on the ground below.
  void DropWeapon(const RQ::Vector3& at, uint32_t rounds) override;

  float SpawnProtection() const { return protection_; }
  float VerticalSpeed() const { return verticalSpeed_; }
  bool IsOffGround() const { return offGround_ != 0; }
  float GroundHeight() const { return groundHeight_; }
  ServerAvatarBody* Body() const { return body_; }
  const ServerAvatarStats& Stats() const { return stats_; }
  ServerAvatarStats& Stats() { return stats_; }
  uint32_t Flags() const { return flags_; }

 private:
  // The receiver part: a damage message handed to it is applied (its amount is positive for
  // damage, the avatar's negative). Named "n/a".
  class Receiver final : public CEventReceiver {
   public:
    explicit Receiver(CServerAvatar& owner) : owner_(owner) {}
    void HandleEvent(const CMessage& message) override;
    const char* GetName() const override { return "n/a"; }

   private:
    CServerAvatar& owner_;
  };

  // Alive in its life state and with health left: only then does it fire or strike.
  bool IsLiving() const { return IsAlive() && health_ > 0.0f; }
  void GiveUpCarriedObjects();
  void ReleaseWeapon();
  // A weapon put away keeps its rounds, refire timer and heat for the rest of the life, so that
  // a weapon change never loads it again; a new life's weapons are full.
  void KeepHeldWeapon();
  void TakeKeptOrFull();
  void StartLifeLoadout();
  double GameSeconds() const;
  void DetachFromScene();
  void PlaceBodyAndWeapon();
  void Move(float ticks);

  uint32_t flags_ = 0;
  int32_t team_ = 1;
  uint32_t uniform_ = 0;
  uint32_t class_ = kUnsetClass;
  uint32_t stance_ = 2;
  uint8_t lean_ = 0;
  ServerAvatarBody* body_ = nullptr;
  float health_ = 0.0f;
  float maxHealth_ = 0.0f;
  float verticalSpeed_ = 0.0f;
  float groundTimer_ = 0.0f;
  float groundHeight_ = FLT_MAX;
  uint8_t offGround_ = 0;
  CWeapon* weapon_ = nullptr;
  uint8_t flagCarrier_ = 0;
  uint32_t gameState_ = 0;
  uint8_t bombCarrier_ = 0;
  ServerAvatarStats stats_;
  struct KeptWeapon {
    CWeapon::FiringState state;
    double seconds = 0.0;  // game time it was put away
  };
  KeptWeapon kept_[kKeptWeaponTypes];
  uint32_t keptMask_ = 0;
  bool hasCountedShot_ = false;
  double lastShotSeconds_ = 0.0;
  float protection_ = 0.0f;
  char name_[16] = {};
  char longName_[40] = {};
  // What the body was made for: a looks change re-makes it only when one of them changed.
  uint32_t bodyUniform_ = 0;
  uint32_t bodyClass_ = kUnsetClass;
  Receiver receiver_{*this};
  CVolumeTracker tracker_;
  ScriptObject* script_ = nullptr;
  uint32_t scriptGeneration_ = 0;
  bool attached_ = false;
};

// The pool of 32 server avatars, made once (the avatar manager's PrepareAvatarPool makes it);
// installed as the avatar manager's factory.
constexpr int32_t kServerAvatarPoolCapacity = 32;
void ServerAvatars_CreatePool();
void ServerAvatars_DestroyPool();
const ObjectPool& ServerAvatarPool();
// Installs the factory: take and release through the pool, which the manager prepares.
void InstallServerAvatars();
