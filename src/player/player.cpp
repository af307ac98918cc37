#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/runtime_rigs/rig_user.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "physics_kit/character_proxy_kit.h"
#include "player/character/ai_tracked_character.h"
#include "player/character/avatar_body.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character_factory.h"
#include "player/player_services.h"
#include "player/player_target_tracking.h"
#include "player/player_state.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

constexpr float kPlayerAimAssistAngle = 0.7042403f;
constexpr float kPlayerStaminaRise = 25.0f;   // per second while not sprinting
constexpr float kPlayerStaminaFall = 30.0f;   // per second while sprinting
constexpr float kPlayerSquadFarSquared = 400.0f;
constexpr float kPlayerSquadReorderSeconds = 10.0f;
constexpr float kPlayerStrafeThreshold = 0.1f;
constexpr int32_t kPlayerPickupLayer = 13;

// The movement code of the flags: 1 walking, else 2 running, else 1 strafing (when the
// strafe counts), else 0.
int32_t PlayerDelayedMoveCode(uint32_t flags) {
  if ((flags & PlayerFlag::kWalking) != 0) return 1;
  if ((flags & PlayerFlag::kRunning) != 0) return 2;
  if ((flags & PlayerFlag::kStrafing) != 0) return 1;
  return 0;
}

// The half-range query of the head look and turn: 0 when the limits are equal.
float PlayerLimitQuery(float value, float min, float max) {
  const float range = max - min;
  if (range == 0.0f) return 0.0f;
  return (2.0f * (value - min) - range) / range;
}

// The look- and turn-speed query: 0 for a curve value not above 0 (no division by it).
float PlayerSpeedQuery(float rate, const TuningCurve& curve) {
  const float c = curve.EvaluateY(1.0f);
  if (!(c > 0.0f)) return 0.0f;
  float t = (-rate + c) / (2.0f * c);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return (2.0f * t - 1.0f) / 2.0f;
}

// A player weapon's firing part; null for no weapon object, or one whose Init made none.
CWeapon* PlayerWeaponFiringPart(CPlayerWeapon* weapon) {
  return weapon != nullptr ? weapon->Weapon() : nullptr;
}

// The event an arms animation's end posts: an end time of -1 (or one that is no number) is
// none.
int32_t PlayerArmsNoticeId(float endTime) {
  if (!std::isfinite(endTime) || endTime < -2147483648.0f || endTime >= 2147483648.0f) {
    return kAnimNoticeNone;
  }
  return static_cast<int32_t>(endTime);
}

constexpr int32_t kPlayerStanceSpineLayer = 2;
constexpr float kPlayerStanceSpineBlend = 0.15f;

}  // namespace

// ---- the hit proxy ----

void CPlayerHitProxy::Update(float ticks) {
  if (m_owner != nullptr) {
    RQ::Vector3 position;
    m_owner->GetPosition(position);
    SetPosition(position);
  }
  CGameObject::Update(ticks);
}

void CPlayerHitProxy::OnHitBy(CGameObject* source, ContactList& hit) {
  if (m_owner != nullptr) m_owner->OnHitBy(source, hit);
}

// ---- construction and destruction ----

CPlayer::CPlayer() : m_aimAssistCone(std::cos(kPlayerAimAssistAngle)) {
  m_mountMatrix.Identity();
  m_volumeTracker.SetOwner(this, 1);
  m_squadCommand.Init(this);
  m_shellShock.Init(this);
  m_isMultiplayer = GetPlayerServices().IsMultiplayer() ? 1 : 0;
  m_inventory.reserve(4);
  m_pickupHits.Init("Pickup HitList", PlayerHitList::kEntries);
  m_grenadeHits.Init("Grenade HitList", PlayerHitList::kEntries);
  m_bulletVolume.SetUpForPlayer(this);
  // The volume stands under the scene root, whose update moves it after the player.
  QueueAttach(&m_bulletVolume, nullptr);
}

CPlayer::~CPlayer() {
  // The body goes back first, then what the player tracks; the hit lists, inventory and
  // records go with their members, the game object's part last.
  m_body.Release();
  m_hasBody = 0;
  // Before its owner's tracked object: it may still point at it.
  delete m_aiTargetTracking;
  m_aiTargetTracking = nullptr;
  delete m_aiTracked;
  m_aiTracked = nullptr;
  m_volumeTracker.Unregister();
  ReleasePhysics();
  m_medkitOfferTarget.Assign(nullptr);
  m_bulletVolume.Release();
  DeleteInput();
  // The script objects of this life and the last, unless the level end took them already.
  DestroyRetiredScript();
  if (m_scriptHolder != nullptr && m_scriptGeneration == ScriptObject_Generation()) {
    ScriptObject_Destroy(m_scriptHolder);
  }
  m_scriptHolder = nullptr;
}

// ---- player operations ----

bool CPlayer::UseOneShotCharge() {
  if (m_oneShotCharges <= 0) return false;
  --m_oneShotCharges;
  return true;
}


const RQ::Vector3& CPlayer::LookAtPoint(const RQ::Vector3& point, float ticks) {
  m_lookAtPoint = point;
  m_lookAtTimer = ticks;
  return m_lookAtPoint;
}

void CPlayer::LookAtObject(CGameObject* object, float ticks) {
  m_lookAtObject = object;
  m_lookAtHasObject = object != nullptr ? 1 : 0;
  m_lookAtTimer = ticks;
}

float CPlayer::GetMaxHealth() const {
  const PlayerTuning& tuning = GetPlayerTuning();
  if (m_isMultiplayer != 0) return tuning.maxHealthMultiplayer;
  return tuning.MaxHealthForDifficulty(GetPlayerServices().GetDifficulty());
}

bool CPlayer::ApplyDamage(float amount, CDamageMessage* record) {
  if (amount == 0.0f || (m_flags & PlayerFlag::kInvulnerable) != 0) return false;
  const bool result = AddHealth(amount);
  OnDamaged(record);
  SetBodyDamage(record);
  return result;
}

void CPlayer::SetFlags(uint32_t mask) {
  m_flags |= mask;
  if (mask != PlayerFlag::kHidden) return;
  if (m_arms != nullptr) m_arms->SetHidden(true);
  for (CPlayerWeapon* weapon : m_inventory) weapon->SetHeldHidden(true);
}

void CPlayer::ClearFlags(uint32_t mask) {
  m_flags &= ~mask;
  if (mask != PlayerFlag::kHidden || m_arms == nullptr) return;
  m_arms->SetHidden(false);
  for (CPlayerWeapon* weapon : m_inventory) weapon->SetHeldHidden(false);
}

CWeapon* CPlayer::GetCurrentWeapon() const { return PlayerWeaponFiringPart(m_currentWeapon); }
CWeapon* CPlayer::GetSlotWeapon1() const { return PlayerWeaponFiringPart(m_weaponSlot1); }
CWeapon* CPlayer::GetSlotWeapon2() const { return PlayerWeaponFiringPart(m_weaponSlot2); }
CWeapon* CPlayer::GetSlotWeapon3() const { return PlayerWeaponFiringPart(m_weaponSlot3); }

void CPlayer::Fire() {
  if (m_currentWeapon != nullptr &&
      (m_flags & (PlayerFlag::kFireHeldOff | PlayerFlag::kFireNotAllowed)) == 0 &&
      m_sprinting == 0) {
    // TODO(pending): the weapon's fire-blocked bit.
    SendScriptMessage(PlayerMessage::kFire, 0);
    m_flags |= PlayerFlag::kFiredThisUpdate | PlayerFlag::kFiredThisFrame;
  }
  m_pitchCentreTime = 0.0f;
  m_pitchCentreSpeed = 0.0f;
}

void CPlayer::ReloadThrownWeapon() {
  if (m_currentWeapon != nullptr && m_currentWeapon == m_weaponSlot3) {
    SendScriptMessage(PlayerMessage::kReload, 0);
  }
}

void CPlayer::Reload() {
  const CWeapon* weapon = GetCurrentWeapon();
  if (weapon == nullptr) return;
  const bool clipFull = weapon->Clip() >= weapon->GetCapacity();
  const bool emptyRule = weapon->Working().reloadOnlyWhenEmpty == 0 || weapon->Clip() == 0;
  if (!clipFull && weapon->Reserve() >= 1 && emptyRule) {
    SendScriptMessage(PlayerMessage::kReload, 0);
  }
}

void CPlayer::UseWeapon() {
  if (m_isMultiplayer != 0) {
    if ((m_flags & (PlayerFlag::kProne | PlayerFlag::kAimingDownSights)) != 0) return;
    if (m_currentWeapon != nullptr && m_currentWeapon == m_itemWeapon) return;
    // TODO(pending): SetBodyActionCode (8) when the weapon asks for a body action.
  }
  if (m_currentWeapon != nullptr) SendScriptMessage(PlayerMessage::kUseWeapon, 0);
}

int32_t CPlayer::GetTeam() const {
  if (m_isMultiplayer == 0) return 1;
  return GetPlayerServices().GetSlotTeamByte(m_playerIndex) + 1;
}

CGameObject* CPlayer::GetCamera() const {
  if (m_cameraIndex < 0) return nullptr;
  return GetCameraByIndex(m_cameraIndex);
}

const RQ::Matrix4& CPlayer::ViewPlacement() const {
  const CGameObject* camera = GetCamera();
  return camera != nullptr ? camera->WorldMatrix() : m_mountMatrix;
}

void CPlayer::SetBodyActionKind(uint32_t kind) {
  if (m_isMultiplayer != 0) m_bodyActionKind = kind;
}

void CPlayer::SetBodyActionValue(uint32_t value) {
  if (m_isMultiplayer != 0) m_bodyActionValue = value;
}

bool CPlayer::TakeDamage(float amount, const CDamageMessage& message) {
  if (m_scriptHolder == nullptr) return false;
  // The holder's states take the damage; the record travels as data.
  CDamageMessage copy(message);
  copy.amount = amount;
  return ScriptObject_SendMessage(&m_scriptHolder, static_cast<int32_t>(CDamageMessage::kTypeId),
                                  reinterpret_cast<uintptr_t>(&copy), 0);
}

void CPlayer::MarkClassChanged() {
  if (m_isMultiplayer == 0) return;
  m_classChanged = 1;
  m_classWeaponsPending = 1;
}

const char* CPlayer::GetTeamName() {
  const char* name = "Unknown team!";
  switch (GetTeam()) {
    case 0:
      name = "Neutral";
      break;
    case 1:
      name = "Allied";
      break;
    case 2:
      name = "Axis";
      break;
    default:
      break;
  }
  std::strncpy(m_teamName, name, sizeof m_teamName - 1);
  m_teamName[sizeof m_teamName - 1] = '\0';
  return m_teamName;
}

bool CPlayer::IsOnGround() const {
  return (m_flags & PlayerFlag::kInAir) == 0 && m_standingOnCharacter == 0;
}

void CPlayer::StartItemTimer() {
  if (m_isMultiplayer == 0) return;
  m_itemTimer = GetPlayerTuning().itemTime;
  m_itemTimerOn = 1;
}

int32_t CPlayer::GetInputPort() const {
  const CInputHandler* input = GetInput();
  return input != nullptr ? input->GetPort() : -1;
}

void CPlayer::ApplyClassTuning() {
  const PlayerTuning& tuning = GetPlayerTuning();
  if (m_isMultiplayer == 0) {
    m_regenDelay = tuning.regenDelay;
    m_regenRate = tuning.regenRate;
    return;
  }
  const PlayerClassTuning* record = tuning.Class(m_classIndex);
  m_regenDelay = record->healthRegenerateDelay;
  m_regenRate = record->healthRegenerationRate;
}

void CPlayer::SetBodyFlagA() {
  if (m_isMultiplayer != 0) m_bodyFlagA = 1;
}
void CPlayer::ClearBodyFlagA() {
  if (m_isMultiplayer != 0) m_bodyFlagA = 0;
}
void CPlayer::SetBodyFlagB() {
  if (m_isMultiplayer != 0) m_bodyFlagB = 1;
}
void CPlayer::ClearBodyFlagB() {
  if (m_isMultiplayer != 0) m_bodyFlagB = 0;
}

bool CPlayer::CanAct() const {
  if (m_isMultiplayer == 0) return true;
  const PlayerServices& services = GetPlayerServices();
  return !services.IsRoundEndPending() && !services.IsMainLoopIdle();
}

void CPlayer::OnDamaged(const CDamageMessage* record) {
  if (m_isMultiplayer == 0) return;
  PlayerServices& services = GetPlayerServices();
  if (m_health > 0.0f) {
    PlaySoundCue(10);
    return;
  }
  CGameObject* attacker = record != nullptr ? record->GetSource() : nullptr;
  if (attacker == nullptr) return;
  services.OnPlayerKilled(attacker, this, *record);
  services.PostKillMessage(this, attacker);
  if (attacker->AsSoldier() != nullptr) services.AddBotKill(attacker);
  if (services.GetGameMode() == 11) services.OnMarkedPlayerKill(attacker->AsPlayer(), this);
}

float CPlayer::GetYawSensitivity() const { return GetPlayerServices().GetYawSensitivity(); }
float CPlayer::GetPitchSensitivity() const { return GetPlayerServices().GetPitchSensitivity(); }

// ---- game-object operations ----

void CPlayer::OnContact(ContactList& contact) {
  const void* other = contact.secondObject;
  if (other == static_cast<const CGameObject*>(this)) other = contact.firstObject;
  CGameObject* object = const_cast<CGameObject*>(static_cast<const CGameObject*>(other));
  if (object != nullptr && object->GetCollisionLayer() == kPlayerPickupLayer) TryPickUp(object);
}

RQ::Vector3& CPlayer::GetVelocity(RQ::Vector3& out) const {
  // TODO(pending): the movement code's velocity.
  out = m_velocity;
  return out;
}

RQ::Vector3& CPlayer::GetPosition(RQ::Vector3& out) const {
  // TODO(pending): the middle of the proxy phantom's box; the world position until then.
  const RQ::Matrix4& world = WorldMatrix();
  out = RQ::Vector3(world.m[12], world.m[13], world.m[14]);
  return out;
}

void CPlayer::SendScriptMessage(int32_t messageId, uintptr_t data) {
  ScriptObject_SendMessage(&m_scriptHolder, messageId, data, 0);
  if (messageId == PlayerMessage::kCameraShake) ShakeCamera(data);
}

// The record's u16 fields: the second is the 1-based shake index, the fourth an angle in
// degrees and the fifth a magnitude.
void CPlayer::ShakeCamera(uintptr_t data) {
  CGameObject* camera = GetCamera();
  if (camera == nullptr || data == 0) return;
  uint16_t fields[5];
  std::memcpy(fields, reinterpret_cast<const void*>(data), sizeof fields);
  PlayerServices& services = GetPlayerServices();
  CameraShakeSettings settings;
  // Index 0 would read the settings before the first: out of range, no shake.
  if (fields[1] == 0) return;
  if (!services.GetCameraShake(camera, static_cast<int32_t>(fields[1]) - 1, &settings)) return;
  if (fields[4] != 0) settings.values[0] = static_cast<float>(fields[4]);
  RQ::Matrix4 rotated;
  const bool hasAngle = fields[3] != 0;
  if (hasAngle) {
    rotated = camera->WorldMatrix();
    const float angle = static_cast<float>(fields[3]) * kDegreesToRadians;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // About the camera's up axis: the side and forward rows turn.
    for (int k = 0; k < 3; ++k) {
      const float x = rotated.m[0 + k];
      const float y = rotated.m[4 + k];
      rotated.m[0 + k] = c * x + s * y;
      rotated.m[4 + k] = -s * x + c * y;
    }
  }
  if ((m_flags & PlayerFlag::kCrouched) != 0) {
    settings.values[0] *= 0.5f;
  } else if ((m_flags & PlayerFlag::kProne) != 0) {
    settings.values[0] *= 0.25f;
  }
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0) settings.values[0] *= 0.75f;
  services.ShakeCamera(camera, settings, hasAngle ? &rotated : nullptr);
}

const char* CPlayer::GetName() const {
  // Off-line the player has no name: callers get an empty text, never null.
  if (m_isMultiplayer == 0) return "";
  const PlayerServices& services = GetPlayerServices();
  if (!services.IsNetworked()) return "";
  return services.GetSlotName(GetPlayerIndex());
}

void CPlayer::ApplyDamage(CDamageMessage& damage) { ApplyDamage(damage.amount, &damage); }

CCharacter* CPlayer::GetCharacter() { return m_body.Body(); }

RQ::Vector3 CPlayer::GetForward() const {
  const RQ::Matrix4& world = WorldMatrix();
  return RQ::Vector3(world.m[4], world.m[5], world.m[6]);
}

// ---- non-virtual operations ----

void CPlayer::ForgetTarget(CGameObject* object) {
  if (object == nullptr) return;
  if (m_lockTarget.get() == object) m_lockTarget = nullptr;
  if (m_viewObject.get() == object) m_viewObject = nullptr;
  if (m_viewSoldier == object) m_viewSoldier = nullptr;
}

int32_t CPlayer::GiveAmmo(CWeapon* weapon, int32_t rounds) {
  if (weapon == nullptr || rounds <= 0) return 0;
  int32_t room = weapon->GetCapacity() - weapon->Clip() - weapon->Reserve();
  if (room < 0) room = 0;
  const int32_t added = rounds < room ? rounds : room;
  if (added > 0) {
    const bool silent = GetCurrentWeapon() != weapon;
    weapon->AddAmmo(static_cast<int16_t>(added), silent);
  }
  return added;
}

bool CPlayer::CanTakeAmmo(const CWeapon* weapon) const {
  if (weapon == nullptr) return false;
  return weapon->GetCapacity() - weapon->Clip() > weapon->Reserve();
}

bool CPlayer::HasWeaponType(uint32_t typeId) const {
  return (m_weaponSlot1 != nullptr && m_weaponSlot1->TypeId() == typeId) ||
         (m_weaponSlot2 != nullptr && m_weaponSlot2->TypeId() == typeId);
}

CPlayerWeapon* CPlayer::NextSlotWeapon(CPlayerWeapon* weapon) const {
  if (weapon != nullptr && weapon == m_weaponSlot3) return m_weaponSlot1;
  if (weapon != nullptr && weapon == m_weaponSlot1) return m_weaponSlot2;
  if (weapon != nullptr && weapon == m_weaponSlot2) {
    const CWeapon* thrown = GetSlotWeapon3();
    return thrown != nullptr && thrown->Clip() > 0 ? m_weaponSlot3 : m_weaponSlot1;
  }
  return m_previousWeapon;
}

bool CPlayer::IsAimAssistBlocked() const {
  // Every test reads the current weapon: without one, aim assistance has nothing to help.
  const CWeapon* weapon = GetCurrentWeapon();
  if (weapon == nullptr) return true;
  if ((m_flags & PlayerFlag::kWeaponLowered) != 0) return true;
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0 && (m_flags & PlayerFlag::kOnMountedGun) == 0) {
    return true;
  }
  if (m_currentWeapon != nullptr && m_currentWeapon->AimMode() == kPlayerWeaponScopeAimMode) {
    return true;
  }
  if (weapon->Clip() <= 0 && weapon->Reserve() <= 0 && m_equipRequested == 0) return true;
  if (m_currentWeapon == m_weaponSlot3 && weapon->DefinitionClass() != kMountedGunClass) return true;
  return (m_flags & PlayerFlag::kSprinting) != 0;
}

bool CPlayer::CanUseMountedGun() const {
  if (m_deathLatched != 0) return false;
  const CWeapon* weapon = GetCurrentWeapon();
  if (weapon != nullptr && weapon->DefinitionClass() == kMountedGunClass) return false;
  return m_currentWeapon != nullptr && (m_currentWeapon->Flags() & PlayerWeaponFlag::kActionB) != 0;
}

void CPlayer::StopSoundCue(int32_t kind) {
  if (kind != 26 || m_loopSound == 0) return;
  GetPlayerServices().StopSound(m_loopSound);
  m_loopSound = 0;
}

void CPlayer::ReleaseItem(CPlayerWeapon* weapon) {
  if (weapon == nullptr || weapon != m_itemWeapon || m_itemHolder == nullptr) return;
  m_itemHolder->SendScriptMessage(PlayerMessage::kItemReleased, 0);
  m_itemHolder = nullptr;
}

void CPlayer::SetInvulnerable(bool on, float ticks) {
  if (on) {
    m_protectTimer = ticks;
    SetFlags(PlayerFlag::kInvulnerable);
  } else {
    ClearFlags(PlayerFlag::kInvulnerable);
  }
}

void CPlayer::StartShellShock(int32_t kind) { m_shellShock.Start(kind); }

void CPlayer::SetPitchLimits(float min, float max) {
  m_pitchMin = min;
  m_pitchMax = max;
  m_pitchLimited = 1;
}
void CPlayer::ClearPitchLimits() {
  m_pitchLimited = 0;
  m_pitchMin = 0.0f;
  m_pitchMax = 0.0f;
}
void CPlayer::ResetPitchLimits() {
  m_pitchMin = -kPitchLimit;
  m_pitchMax = kPitchLimit;
}
void CPlayer::SetYawLimits(float min, float max) {
  m_yawMin = min;
  m_yawMax = max;
  m_yawLimited = 1;
}
void CPlayer::ClearYawLimits() {
  m_yawLimited = 0;
  m_yawMin = 0.0f;
  m_yawMax = 0.0f;
}
void CPlayer::RecentrePitch() {
  if ((m_flags & PlayerFlag::kOnMountedGun) == 0) m_pitch = kPitchRest;
}

float CPlayer::GetSpeed() const {
  const RQ::Vector3& v = m_velocity;
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * 59.94f;
}

void CPlayer::SetInputAxes(float x, float y) {
  m_lookInput[0] = x;
  m_lookInput[1] = y;
  m_lookInput[2] = 0.0f;
  if (x == 0.0f && y == 0.0f) {
    m_flags &= ~PlayerFlag::kLookInput;
  } else {
    m_flags |= PlayerFlag::kLookInput;
  }
}

float CPlayer::GetHeadTurnQuery() const {
  return -PlayerLimitQuery(m_headYaw, m_headYawMin, m_headYawMax);
}
float CPlayer::GetHeadLookQuery() const {
  return PlayerLimitQuery(m_headPitch, m_headPitchMin, m_headPitchMax);
}
float CPlayer::GetStrafeQuery() const {
  if (std::fabs(m_strafeInput) <= kPlayerStrafeThreshold) return 0.5f;
  return (m_strafeInput + 1.0f) / 2.0f;
}
float CPlayer::GetLookSpeedQuery() const {
  return PlayerSpeedQuery(m_pitchRateInput, GetPlayerTuning().lookPitchCurve);
}
float CPlayer::GetTurnSpeedQuery() const {
  return PlayerSpeedQuery(m_yawRate, GetPlayerTuning().lookYawCurve);
}

void CPlayer::AddToInventory(CPlayerWeapon* weapon) {
  if (weapon == nullptr) return;
  m_inventory.push_back(weapon);
}

bool CPlayer::IsInventoryWeaponHidden(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_inventory.size()) return false;
  return m_inventory[static_cast<size_t>(index)]->IsHeldHidden();
}

bool CPlayer::AreArmsHidden() const { return m_arms != nullptr && m_arms->IsHidden(); }

void CPlayer::PlaySpineAnimation(const char* name, int32_t mode, float endTime, float blend) {
  if (m_arms != nullptr) m_arms->PlaySpineAnimation(name, mode, PlayerArmsNoticeId(endTime), blend);
}

void CPlayer::EnterArmsState(const char* name, int32_t mode, float endTime) {
  ArmsStateLookup(m_arms, m_currentWeapon, name, mode, PlayerArmsNoticeId(endTime), 0.0f);
}

void CPlayer::PlayStanceSpine(const char* clip) {
  PlaySpineAnimation(clip, kPlayerStanceSpineLayer, static_cast<float>(kAnimNoticeNone),
                     kPlayerStanceSpineBlend);
}

void CPlayer::SetWeaponAnimationSpeed(float speed) {
  if (m_arms != nullptr) m_arms->GetAnimGraph()->m_speed = speed;
  if (m_currentWeapon != nullptr) m_currentWeapon->GetAnimGraph()->m_speed = speed;
}

void CPlayer::ReleaseHeldObject(CCharacter* object) {
  if (object == nullptr) return;
  // Deferred (the object may be inside this frame's scene walk); its release gives it back
  // to the factory.
  object->Destroy(0);
}

// ---- the frame update ----

void CPlayer::Update(float ticks) {
  // The last life's script object, now that none of its handlers runs.
  DestroyRetiredScript();
  PlayerServices& services = GetPlayerServices();
  if (services.IsLobby()) return;
  const float seconds = ticks * kSecondsPerTick;

  // The move target starts where the player stands; on a rig the arms' mount moves him.
  if (m_onRig == 0) {
    GetPosition(m_previousPosition);
    m_targetPosition = m_previousPosition;
    // The proxy's vertical speed carries on into this frame's target: the physics step
    // rebuilds the velocity from the target, so without it a fall never gathers speed and a
    // jump lasts one frame.
    if (m_proxy != nullptr) m_targetPosition.z += m_proxy->Velocity().z * seconds;
  } else {
    RQ::Matrix4 local = LocalMatrix();
    for (int k = 0; k < 3; ++k) {
      local.m[12 + k] += m_armsMountOffset[0] * local.m[0 + k] + m_armsMountOffset[1] * local.m[4 + k] +
                       m_armsMountOffset[2] * local.m[8 + k];
    }
    SetLocalMatrix(local);
  }
  // Invulnerability, counted where the session is not networked or this side hosts it.
  if ((!services.IsNetworked() || services.IsSessionHost()) &&
      (m_flags & PlayerFlag::kInvulnerable) != 0 && m_protectTimer > 0.0f) {
    m_protectTimer -= ticks;
    if (m_protectTimer <= 0.0f) {
      m_protectTimer = 0.0f;
      ClearFlags(PlayerFlag::kInvulnerable);
    }
  }
  // The frame's shot flag, looped-sound hold and item-timer mark start clear; its length is kept.
  m_flags &= ~PlayerFlag::kFiredThisFrame;
  m_loopSoundKeep = 0;
  m_itemTimerOn = 0;
  m_lastDt = ticks;
  // Lock target: the view trace runs on every second update.
  m_lockToggle = m_lockToggle != 0 ? 0 : 1;
  CGameObject* candidate = m_lockTarget.get();
  m_lockTarget = nullptr;
  if (m_lockToggle != 0) candidate = RunViewTrace();
  if (candidate != nullptr) {
    m_pitchCentreTime = 0.0f;
    m_pitchCentreSpeed = 0.0f;
    if (PassesLockTest(candidate)) m_lockTarget = candidate;
  }
  // The input hook (a no-op kept for subclasses) before the input.
  InputHook();
  // Input, none while death holds the player; a reset clears it instead.
  if (m_deathLatched == 0) {
    if (m_resetInput != 0) {
      SetInputAxes(0.0f, 0.0f);
      m_moveInput = RQ::Vector3(0.0f, 0.0f, 0.0f);
      if (m_isMultiplayer != 0 && !services.IsRoundEndPending()) InputHook();
    } else if (CInputHandler* input = GetInput()) {
      input->Update(this, ticks);
    }
  }
  // A sprint ends when the player stops pushing forward.
  if (m_sprinting != 0 && m_moveInput.x <= 0.0f) {
    m_flags &= ~PlayerFlag::kSprinting;
    m_sprinting = 0;
    m_sprintFactor = 1.0f;
  }
  // Look, aim point and move.
  if ((m_flags & PlayerFlag::kNoInput) == 0) {
    Look(m_lookInput[0], m_lookInput[1]);
    if (!m_lockTarget || IsAimAssistBlocked()) {
      m_aimPointValid = 0;
    } else {
      ComputeAimPoint();
    }
    if (m_onRig == 0) Move(m_moveInput.x, m_moveInput.y, m_moveInput.z);
  }
  // The reset is used up; the post-physics update skips the handler's once.
  if (m_resetInput != 0) {
    m_inputWasReset = 1;
    m_resetInput = 0;
  }
  // The scripts hear of an update without a shot or without the update bit.
  if ((m_flags & PlayerFlag::kFiredThisUpdate) == 0) {
    SendScriptMessage(PlayerMessage::kDidNotFire, reinterpret_cast<uintptr_t>(this));
  }
  m_flags &= ~PlayerFlag::kFiredThisUpdate;
  if ((m_flags & PlayerFlag::kUpdateBit1000000) == 0) {
    SendScriptMessage(PlayerMessage::kNoBit1000000, reinterpret_cast<uintptr_t>(this));
  }
  m_flags &= ~PlayerFlag::kUpdateBit1000000;
  // Movement-code delay.
  if (m_moveCodeDelay > 0.0f) {
    m_moveCodeDelay -= seconds;
    if (m_moveCodeDelay <= 0.0f) {
      m_moveCodeDelay = 0.0f;
      SendScriptMessage(PlayerMessage::kMoveCode,
                        static_cast<uintptr_t>(PlayerDelayedMoveCode(m_flags)));
    }
  }
  // Physics, then the turn toward the aim point.
  if (m_onRig == 0) {
    PhysicsStep(ticks);
    if ((m_flags & PlayerFlag::kNoInput) == 0 && m_aimPointValid != 0 &&
        services.IsAimPointTrackingOn()) {
      TurnTowardAimPoint();
    }
  }
  // The hit proxy follows the body.
  m_hitProxy.Update(ticks);
  // The state timer runs down to zero, never up.
  float timer = m_stateTimer - seconds;
  if (timer > m_stateTimer) timer = m_stateTimer;
  m_stateTimer = timer < 0.0f ? 0.0f : timer;
  // The AI's record of the player, and the rig he uses.
  services.UpdateAIRecord(this, ticks);
  UpdateRigUser();
  // Squad commands, and the shell shock while it lasts.
  UpdateSquadCommand(ticks);
  if (m_shellShock.phase == 1 || m_shellShock.phase == 2) UpdateShellShock(ticks);
  // Stamina rises at rest and falls while sprinting.
  if (m_sprinting == 0) {
    m_stamina += kPlayerStaminaRise * seconds;
    if (m_stamina > 100.0f) m_stamina = 100.0f;
  } else {
    m_stamina -= kPlayerStaminaFall * seconds;
    if (m_stamina < 0.0f) m_stamina = 0.0f;
  }
  // Squad follow, outside multiplayer.
  if (m_isMultiplayer == 0) {
    if (services.SquadHasMembers() && !services.IsMainLoopIdle()) SquadFollowCheck(seconds);
    return;
  }
  // The item timer; the carried item that ran dry.
  m_itemTimer -= seconds;
  if (m_itemTimer < 0.0f) m_itemTimer = 0.0f;
  if (m_currentWeapon != nullptr && m_currentWeapon == m_itemWeapon) {
    const CWeapon* weapon = GetCurrentWeapon();
    // TODO(pending): the weapon's item flag (bit 4 of its flag byte).
    if (weapon != nullptr && weapon->Clip() <= 0 && weapon->Reserve() <= 0) {
      if (services.GetGameMode() == 11) services.SetMarkedPlayer(this, false);
      NextWeapon();
    }
  }
}

void CPlayer::UpdateSquadCommand(float ticks) {
  m_squadCommand.ApplyEvents();
  m_squadCommand.UpdateCombo(ticks);
  m_squadCommand.ClearEvents();
  if (m_squadCommand.meter > SquadCommand::kMeterMax) m_squadCommand.meter = SquadCommand::kMeterMax;
}

void CPlayer::UpdateShellShock(float ticks) { m_shellShock.Update(ticks); }

void CPlayer::SquadFollowCheck(float seconds) {
  PlayerServices& services = GetPlayerServices();
  m_squadFollow.orderTimer += seconds;
  const RQ::Vector3 order = services.SquadOrderPosition();
  RQ::Vector3 position;
  GetPosition(position);
  const float dx = order.x - position.x;
  const float dy = order.y - position.y;
  const float dz = order.z - position.z;
  const bool far = dx * dx + dy * dy + dz * dz >= kPlayerSquadFarSquared;
  if (far && (m_squadFollow.far == 0 || m_squadFollow.orderTimer >= kPlayerSquadReorderSeconds)) {
    m_squadFollow.orderTimer = 0.0f;
    services.SquadIssueFollowOrder();
    services.SquadCallOut(order);
  }
  m_squadFollow.far = far ? 1 : 0;
}

void CPlayer::PostPhysicsUpdate(float ticks) {
  PlayerServices& services = GetPlayerServices();
  if (services.IsLobby()) return;
  const float seconds = ticks * kSecondsPerTick;
  // Arms under a player with an index leave their animation to him (see their update):
  // driven here, their clips end and post the notices that the weapon scripts wait for (a
  // swap, a reload, a throw), and the view below reads their posed joint.
  if (m_arms != nullptr && m_arms->Parent() == this && GetPlayerIndex() != -1) {
    m_arms->UpdateAnimation(ticks);
  }
  // The view placed; a look-at follows its object while its timer runs.
  PlaceView(m_viewMode);
  UpdateLookAt(ticks);
  // Off-line soldiers find the player by its rig, which goes where the player goes.
  if (m_rigUser != nullptr && !services.IsNetworked()) m_rigUser->FollowWithOwnRig(this);
  // Weapons, health, field of view, medkit offer, sway and footsteps.
  GiveUpgradeWeapons();
  UpdateWeaponSpread(ticks);
  UpdateHealth(ticks);
  UpdateFieldOfView(ticks);
  UpdateMedkitOffer(ticks);
  ApplyWeaponSway(ticks);
  UpdateFootsteps(ticks);
  // Movement code: 0 still, 1 walking, 2 running, 5 strafing.
  int32_t code = 0;
  if ((m_flags & PlayerFlag::kWalking) != 0) {
    code = 1;
  } else if ((m_flags & PlayerFlag::kRunning) != 0) {
    code = 2;
  }
  if (std::fabs(m_strafeInput) > kPlayerStrafeThreshold && (m_strafeInput + 1.0f) / 2.0f != 0.5f) {
    code = 5;
  }
  if ((m_flags & PlayerFlag::kInAir) != 0) m_airTime += ticks;
  // A changed movement code goes to the scripts, unless the weapon is down or on a mount;
  // stopping after a second's movement plays its cue.
  if ((m_flags & (PlayerFlag::kWeaponLowered | PlayerFlag::kOnMountedGun)) == 0 &&
      (code != m_moveCode ||
       ((m_flags & PlayerFlag::kLookInput) == 0 && (m_previousFlags & PlayerFlag::kLookInput) != 0) ||
       (m_previousFlags & PlayerFlag::kWeaponLowered) != 0)) {
    if (m_moveCodeDelay <= 0.0f) {
      SendScriptMessage(PlayerMessage::kMoveCode, static_cast<uintptr_t>(code));
    }
    if (code == 0 && m_movingTime > 1.0f) PlaySoundCue(14);
  }
  if (code == 0) {
    m_stillTime += seconds;
    m_movingTime = 0.0f;
  } else {
    m_movingTime += seconds;
    m_stillTime = 0.0f;
  }
  m_moveCode = code;
  // Whether this frame was idle, for the next one.
  m_wasIdle = (m_flags & PlayerFlag::kIdle) != 0 ? 1 : 0;
  // The camera takes the field of view and follows.
  if (CGameObject* camera = GetCamera()) {
    services.SetCameraFieldOfView(camera, m_fieldOfView * kDegreesToRadians);
    services.UpdateCamera(camera, ticks);
  }
  // This frame's flags become the previous ones; the hit proxy follows the body.
  m_previousFlags = m_flags;
  m_hitProxy.PostPhysicsUpdate(ticks);
  // The input handler's post-update, skipped once after an input reset.
  if (m_deathLatched == 0 && m_inputWasReset == 0) {
    if (CInputHandler* input = GetInput()) input->PostUpdate(this);
  }
  m_inputWasReset = 0;
  // The move intensity, and in multiplayer the avatar's body.
  UpdateMoveIntensity();
  if (m_isMultiplayer != 0 && GetCamera() != nullptr && m_hasBody != 0) UpdateAvatarBody();
}

void CPlayer::ResetForNewLife(bool full, int32_t startGroup) {
  // View, movement and flags back to rest.
  m_pitch = kPitchRest;
  m_moveCode = 0;
  m_stillTime = 0.0f;
  m_lastDt = 0.0f;
  m_yaw = 0.0f;
  m_airTime = 0.0f;
  m_weaponTypeMask = 0;
  m_groundNormal = RQ::Vector3(0.0f, 0.0f, 0.0f);
  m_wasIdle = 1;
  m_lastGroundNormal = RQ::Vector3(0.0f, 0.0f, 1.0f);
  m_flags = 0;
  m_pitchMin = -kPitchLimit;
  m_pitchMax = kPitchLimit;
  m_pitchLimited = 1;
  m_yawLimited = 0;
  m_yawMin = 0.0f;
  m_yawMax = 0.0f;
  m_lookSlowed = 0;
  // The body at the origin until it is placed.
  RQ::Matrix4 identity;
  identity.Identity();
  SetWorldMatrix(identity);
  ResetPhysicsPosition();
  if (CGameObject* camera = GetCamera()) camera->SetLocalMatrix(identity);
  // The AI tracks the player again.
  PlayerServices& services = GetPlayerServices();
  services.RegisterTrackable(this);
  if (m_aiTracked == nullptr) {
    m_aiTracked = new CAITrackedPlayer(this);
  } else {
    AITracked_AddIfAbsent(m_aiTracked);
  }
  const PlayerTargetTrackingMaker* trackingMaker = PlayerTargetTracking_Maker();
  if (m_aiTargetTracking == nullptr && trackingMaker != nullptr && trackingMaker->make != nullptr) {
    m_aiTargetTracking = trackingMaker->make();
  }
  if (m_aiTargetTracking != nullptr) m_aiTargetTracking->Init(GetTeam(), m_aiTracked);
  // A life starts standing, with no input carried over and nothing locked or viewed.
  m_flags |= PlayerFlag::kInitial;
  m_stance = 2;
  m_moveCodeDelay = 0.0f;
  m_lookPrevInput[0] = m_lookPrevInput[1] = 0.0f;
  m_prevMoveInput[0] = m_prevMoveInput[1] = 0.0f;
  m_lockTarget = nullptr;
  m_viewObject = nullptr;
  // A full reset puts the player at a start of his group.
  if (full) PlaceAtStart(startGroup);
  // What the last life held goes back to the factory before the slots forget it, so that
  // the weapon pool does not run dry after a few lives.
  std::vector<CPlayerWeapon*> held;
  auto hold = [&held](CPlayerWeapon* weapon) {
    if (weapon != nullptr && std::find(held.begin(), held.end(), weapon) == held.end()) {
      held.push_back(weapon);
    }
  };
  for (CPlayerWeapon* weapon : m_inventory) hold(weapon);
  for (CPlayerWeapon* weapon : {m_itemWeapon, m_currentWeapon, m_weaponSlot1, m_weaponSlot2,
                                m_weaponSlot3, m_weaponSlot4}) {
    hold(weapon);
  }
  for (CPlayerWeapon* weapon : held) ReleaseHeldObject(weapon);
  if (m_arms != nullptr) ReleaseHeldObject(m_arms);
  m_inventory.clear();
  m_currentWeapon = nullptr;
  m_weaponSlot1 = nullptr;
  m_weaponSlot2 = nullptr;
  m_weaponSlot3 = nullptr;
  m_weaponSlot4 = nullptr;
  m_itemWeapon = nullptr;
  m_itemHolder = nullptr;
  m_previousWeapon = nullptr;
  m_weaponBeforeGun = nullptr;
  m_dropOnSwitch = 0;
  if (SwitchWeaponState* state = PlayerSwitchState(*this)) {
    state->m_fromWeapon = nullptr;
    state->m_toWeapon = nullptr;
  }
  m_arms = nullptr;
  ClearCSAs();
  // Squad command and shell shock start afresh, owned by this player.
  m_squadCommand.Init(this);
  m_shellShock.Init(this);
  // Revives: the difficulty's count, then the unlock bonus, within the limit.
  m_markers.m_reviveMax = PlayerMarkers::kReviveLimit;
  int32_t revives = GetPlayerTuning().RevivesForDifficulty(services.GetDifficulty());
  if (revives < 0) revives = 0;
  if (revives > PlayerMarkers::kReviveLimit) revives = PlayerMarkers::kReviveLimit;
  m_markers.m_reviveCount = revives;
  const int32_t bonus = services.GetUnlockBonus(1);
  if (m_markers.m_reviveCount < m_markers.m_reviveMax) {
    // Wide, so that no bonus turns the sum negative.
    int64_t sum = static_cast<int64_t>(m_markers.m_reviveCount) + bonus;
    if (sum < 0) sum = 0;
    if (sum > PlayerMarkers::kReviveLimit) sum = PlayerMarkers::kReviveLimit;
    m_markers.m_reviveCount = static_cast<int32_t>(sum);
  }
  // Off any rig, no pickup or grenade hits remembered, the volume tracker afresh.
  if (m_rigUser != nullptr) m_rigUser->LeaveRig();
  m_pickupHits.Clear();
  m_grenadeHits.Clear();
  m_volumeTracker.ResetPosition();
  // In multiplayer the avatar gets its body.
  if (m_isMultiplayer != 0) CreateAvatarBody();
}

bool PlayerCode_IsLevelEnding() { return false; }

// ---- the player's target choice ----

namespace {
const PlayerTargetTrackingMaker* gTargetTrackingMaker = nullptr;
}  // namespace

void PlayerTargetTracking_InstallMaker(const PlayerTargetTrackingMaker* maker) {
  gTargetTrackingMaker = maker;
}
const PlayerTargetTrackingMaker* PlayerTargetTracking_Maker() { return gTargetTrackingMaker; }
