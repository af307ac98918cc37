#pragma once

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "net/game/net_damage_state.h"
#include "net/game/net_family.h"
#include "net/game/net_life_state.h"
#include "net/game/net_player_info.h"
#include "net/game/refused_claims.h"
#include "net/game/value_smoother.h"

class BitStream;
class CGameObject;
class NetAvatar;
class PlayerInterface;

// The box that networked positions are quantised in: the loaded base compartment's bounds.
struct NetLevelBounds {
  RQ::Vector3 min;
  RQ::Vector3 max;
};
// The level's base compartment comes from the world layer once it streams compartments; until
// a hook is installed there is none. Without one, positions are neither applied nor passed on.
using BaseCompartmentHook = const NetLevelBounds* (*)();
void SetBaseCompartmentHook(BaseCompartmentHook hook);
BaseCompartmentHook GetBaseCompartmentHook();
const NetLevelBounds* GetBaseCompartment();

// The weapon types a weapon change names by index (five bits on the wire). Empty until the
// level's weapon types are indexed; `ids` must outlive its use.
void SetNetWeaponTypeTable(const uint32_t* ids, int32_t count);
// The type at that index, or 0 (none) outside the table.
uint32_t NetWeaponTypeAt(int32_t index);
int32_t NetWeaponTypeIndexOf(uint32_t typeId);

// The player an avatar stands for, as its network part needs it: the server's avatar class
// gives it.
class NetAvatarPlayer {
 public:
  virtual ~NetAvatarPlayer() = default;
  virtual float GetHealth() const = 0;
  virtual float GetMaxHealth() const = 0;
  virtual int32_t GetTeam() const = 0;
  // The name text of its game object (never null).
  virtual const char* GetName() const = 0;
  virtual void OnLeanEvent() {}
};

// The avatar id-19 kinds.
enum NetAvatarKind : uint32_t {
  kNetAvatarWeaponAction = 0,
  kNetAvatarWeaponChange = 1,
  kNetAvatarWeaponDrop = 2,
  kNetAvatarUpdate = 3,
};

// Dirty bits of the avatar's state.
enum NetAvatarDirty : uint32_t {
  kAvatarDirtyPosition = 0x1,
  kAvatarDirtyAngles = 0x2,
  kAvatarDirtyShots = 0x8,
  kAvatarDirtyEventA = 0x10,
  kAvatarDirtyStrike = 0x800,
  kAvatarDirtyFireStopped = 0x1000,
  kAvatarDirtyStance = 0x2000,
  kAvatarDirtyLeanFlag = 0x4000,
  kAvatarDirtyLeanA = 0x8000,
  kAvatarDirtyLeanB = 0x10000,
  kAvatarDirtyLeanEvent = 0x20000,
  kAvatarDirtyLean = 0x3E000,
};

// Body actions the avatar's messages trigger.
enum NetAvatarBodyAction : int32_t {
  kBodyActionShot = 2,
  kBodyActionEventA = 4,
  kBodyActionWeapon = 5,
  kBodyActionStrike = 8,
};

// Ranges and widths of the avatar's fields on the wire.
struct NetAvatarWire {
  static constexpr int kPositionBits[3] = {13, 13, 8};
  static constexpr float kDeltaXYMin = -1.2f;
  static constexpr float kDeltaXYMax = 1.28f;
  static constexpr int kDeltaXYBits = 5;
  static constexpr float kDeltaZMin = -0.583f;
  static constexpr float kDeltaZMax = 0.212f;
  static constexpr int kDeltaZBits = 4;
  static constexpr float kDeltaYawMin = -0.933f;
  static constexpr float kDeltaYawMax = 1.066f;
  static constexpr int kDeltaYawBits = 4;
  static constexpr float kDeltaPitchMin = -0.1f;
  static constexpr float kDeltaPitchMax = 0.1f;
  static constexpr int kDeltaPitchBits = 2;
  static constexpr int kWeaponIndexBits = 5;
  static constexpr int kDropAmmoBits = 9;
  static constexpr int kStanceBits = 2;
};

// The absolute angle codes: yaw in 8 bits over the turn, pitch as the top 5 of 8 bits.
uint32_t EncodeAvatarYaw(float yaw);
float DecodeAvatarYaw(uint32_t code);
uint32_t EncodeAvatarPitch(float pitch);
float DecodeAvatarPitch(uint32_t code5);

// What the client's create message names: the avatar's own id, those of its three member
// objects, and whether it is alive.
struct NetAvatarCreateRecord {
  uint32_t avatarId = 0;
  uint32_t infoId = 0;
  uint32_t lifeId = 0;
  uint32_t damageId = 0;
  bool alive = false;
};

// One decoded per-tick update (kind 3), read whole before anything is applied.
struct NetAvatarUpdate {
  bool absolute = false;
  bool hasPosition = false;
  RQ::Vector3 position;  // absolute: the position; delta: the change
  bool hasAngles = false;
  float yaw = 0.0f;  // absolute angles or their changes
  float pitch = 0.0f;

  bool hasShots = false;
  bool groupA = false;
  bool projectile = false;
  uint32_t projectileType = 0;
  bool highPrecision = false;
  uint32_t shotCount = 0;
  RQ::Vector3 shotDirection[2];
  RQ::Vector3 shotOrigin[2];
  bool fireStopped = false;
  bool eventA = false;
  bool strike = false;

  bool hasLean = false;
  bool hasStance = false;
  uint32_t stance = 0;
  bool leanFlag = false;
  bool hasLeanA = false;
  float leanA = 0.0f;
  bool hasLeanB = false;
  float leanB = 0.0f;
  bool leanEvent = false;
};

// Reads the three sections of a per-tick update; false when the stream ended.
bool ReadNetAvatarUpdate(BitStream& stream, const NetLevelBounds* bounds, NetAvatarUpdate& out);

// The network part of a player's avatar (family 19): its movement, aim, lean and weapon use.
// The player's console owns it (the owner index of its id is the console's player index);
// what the console reports is applied to the server's avatar, marked dirty, and passed on in the
// per-tick updates to every other peer, never back to the owner. The server's avatar class
// derives from it and gives the operations below that are empty here.
class NetAvatar : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 19;

  explicit NetAvatar(const NetAvatarCreateRecord& record);
  ~NetAvatar() override;

  // Points the three member objects at this avatar; right after construction.
  void BindOwner();
  NetPlayerInfo& GetPlayerInfo() { return info_; }
  NetLifeState& GetLifeState() { return life_; }
  NetDamageState& GetDamageState() { return damage_; }

  // The slot index: the avatar's place in join order (score records, respawn timers, the
  // scene's player table); it closes up when others leave.
  int32_t GetSlotIndex() const { return slotIndex_; }
  void SetSlotIndex(int32_t slot) { slotIndex_ = slot; }
  // The owner index: the console's player index in the session (masks, ownership, account).
  int32_t GetOwnerIndex() const { return static_cast<int32_t>(NetIdOwner(NetId())); }
  // The readers of the score records ask by this name: the slot index.
  virtual int32_t GetPlayerIndex() const { return slotIndex_; }

  // --- as a networked object -----------------------------------------------------------------
  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  void OnUpdatesSent() override;
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  // Once per game frame, for a remotely owned avatar: the smoothed values follow their targets
  // and the shot countdown runs down.
  void Update(float ticks);
  // A spawn or teleport: the position and angles taken at once, sent absolute.
  void SetFromMatrix(const RQ::Matrix4& matrix);
  // Applies a decoded update as the owner's console sent it.
  void ApplyUpdate(const NetAvatarUpdate& update, uint8_t sender);

  void SendWeaponAction(uint32_t peerMask);
  void SendWeaponChange(uint32_t peerMask);

  // --- what the server's avatar class gives --------------------------------------------------
  virtual void ApplyLooks(bool) {}
  // Not alive: alive, and the life state's spawn goes to every peer; then PlaceAt.
  virtual void SpawnAt(const RQ::Matrix4& matrix);
  // The damage state follows the alive flag (a living one starts afresh); the movement takes
  // the matrix.
  virtual void PlaceAt(const RQ::Matrix4& matrix);
  virtual void Kill(bool, uint8_t) {}
  virtual void TakeBulletDamage(NetAvatar*, const RQ::Vector3&, const RQ::Vector3&, float,
                                uint8_t) {}
  virtual void TakeSelfDamage(float) {}
  virtual void TakeDirectedDamage(NetAvatar*, const RQ::Vector3&, const RQ::Vector3&, float) {}
  virtual void TakePointDamage(NetAvatar*, const RQ::Vector3&, float, uint8_t) {}
  // A directed hit's show: the statistic, the body's action 6 and the hit sound.
  virtual void OnDirectedHitPresentation(NetAvatar*) {}
  // The spawn protection ends now.
  virtual void ClearSpawnProtection() {}
  virtual bool AddHealth(float) { return false; }
  virtual uint32_t GetClass() = 0;
  virtual void SetClass(uint32_t value) = 0;
  virtual void SetTeam(int32_t team, bool notify) = 0;
  virtual void SetUniform(uint32_t id) = 0;
  virtual void SetName(const char*) {}
  virtual uint32_t GetUniform() { return 0; }
  virtual NetAvatarPlayer* AsPlayer() { return nullptr; }
  // The player the avatar stands for as the game's rules see it (the multiplayer game manager,
  // the score records); null when it has none.
  virtual PlayerInterface* GetPlayerInterface() { return nullptr; }
  // The avatar's game object: what enters the scene and its player table. Null: none.
  virtual CGameObject* GetSceneObject() { return nullptr; }
  // Its player's join brings it among the level's objects (stage 3): the level's volumes hear
  // it and it has its script object. The second and later calls change nothing.
  virtual void AttachToScene() {}
  virtual void OnCountdownExpired() {}
  // The time the body still needs (its death played out); a leave waits for it. 0: none.
  virtual float BodyRemainingTime() { return 0.0f; }
  // Calls of the message readers.
  virtual bool HoldsWeapon() { return false; }
  virtual bool IsBodyArmed() { return false; }
  virtual void PlayBodyAction(int32_t) {}
  virtual uint32_t GetStance() { return 0; }
  virtual void SetStance(uint32_t) {}
  virtual bool GetLeanFlag() { return false; }
  virtual void SetLeanFlag(bool) {}
  virtual void SetWeaponByType(uint32_t) {}
  virtual void SetProjectile(uint32_t) {}
  // One reported shot; true when it stands (fired, or nothing here gates it): only those are
  // passed on.
  virtual bool FireShot(const RQ::Vector3&, const RQ::Vector3&) { return true; }
  virtual void OnWeaponAction() {}
  // A thrown projectile fired as a shot of the held weapon (the second throw action).
  virtual void OnProjectileFired() {}
  virtual void OnFireStateChanged() {}
  // Players close in front of the avatar are hit (the game's area damage).
  virtual void ApplyAreaDamage() {}
  // The held weapon's clip plus reserve rounds.
  virtual uint32_t WeaponRounds() { return 0; }
  // A pick-up of the current weapon type holding `rounds`, at the position (put on the ground).
  virtual void DropWeapon(const RQ::Vector3&, uint32_t) {}
  // Alive as the life state says; the damage state follows it.
  bool IsAlive() const { return life_.IsAlive(); }
  void SetAliveFlag(bool alive) {
    life_.SetAlive(alive);
    OnLifeChanged();
  }
  void OnLifeChanged() { damage_.SetEnabled(life_.IsAlive()); }
  // A claim of its console that the server refused: counted, the first of its kind logged.
  void RefuseClaim(NetClaim kind);
  const RefusedClaims& Refused() const { return refused_; }
  // The smoothed position.
  RQ::Vector3 Position() const {
    return RQ::Vector3(movement_.x.Current(), movement_.y.Current(), movement_.z.Current());
  }

  // --- the replicated records ----------------------------------------------------------------
  struct Movement {
    ValueSmoother x, y, z, yaw, pitch;
    RQ::Vector3 velocity;
    float keepAlive = 0.0f;
    uint8_t mode = 1;  // 1 absolute, 0 delta
    uint8_t sampled[2] = {};
    RQ::Vector3 outPosition;
    float outPitch = 0.0f;
    float outYaw = 0.0f;
  };
  struct Lean {
    ValueSmoother a, b;
  };
  struct Weapon {
    uint32_t currentType = 0;
    uint32_t projectileType = 0;
    uint8_t projectile = 0;
    uint8_t firing = 0;
    uint8_t eventASeen = 0;
    uint8_t highPrecision = 0;
    RQ::Vector3 direction[2];
    RQ::Vector3 origin[2];
    uint32_t shotCount = 0;
    // A drop was made of the weapon now held; the next weapon change allows one again.
    uint8_t dropped = 0;
  };
  Movement& GetMovement() { return movement_; }
  Lean& GetLean() { return lean_; }
  Weapon& GetWeapon() { return weapon_; }
  float Countdown() const { return countdown_; }
  void SetCountdown(float seconds) { countdown_ = seconds; }
  uint8_t receivedDamage = 0;

 private:
  void WriteMovement(BitStream& stream, uint32_t pending);
  void WriteWeapon(BitStream& stream, uint32_t pending);
  void WriteLean(BitStream& stream, uint32_t pending);
  void SetBlendTimes(uint8_t sender);
  void KillForClamp();

  int32_t slotIndex_ = 0;
  NetPlayerInfo info_;
  Movement movement_;
  Lean lean_;
  Weapon weapon_;
  NetLifeState life_;
  NetDamageState damage_;
  float countdown_ = 0.0f;
  RefusedClaims refused_;
};
