// The player's life cycle: joining the level, a new life, the spawn at its side's start with
// spawn protection, and death with the dropped weapon. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/name_hash.h"
#include "engine/math/scalar.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/level_world.h"
#include "object/props/static_object.h"
#include "object/spawning/spawned_objects.h"
#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

constexpr float kSpawnFieldOfView = 30.0f;
constexpr uint32_t kSpawnFrozenFrames = 4;
constexpr float kSpawnFallTopZ = -99999.0f;
constexpr int32_t kSpawnActivateMessage = 1;
constexpr int32_t kSpawnMoveCodeMessage = 15;
constexpr int32_t kDeathMessage = 0x21;
constexpr int32_t kDeathItemHolderMessage = 2;
constexpr int32_t kDeathBodyAction = 7;
constexpr uint32_t kDeathViewMode = 2;
constexpr uint32_t kDeathCue = 8;
constexpr uint32_t kDropGrenadeKind = 10;
constexpr uint32_t kDropWeaponKind = 4;
constexpr float kDropFadeSeconds = 33.0f;
constexpr float kDropFadeTarget = 0.9090909f;
constexpr float kDropRayAbove = 1.0f;
constexpr float kDropRayBelow = 100.0f;
constexpr uint32_t kDropRayFilter = 19;
constexpr float kDropLift = 0.3f;
constexpr int32_t kMarkedPlayerMode = 11;
constexpr uint32_t kBodyActionCarryA = 6;
constexpr uint32_t kBodyActionCarryB = 8;
constexpr uint32_t kBodyActionCarryC = 9;
// The models carried on the back by kind.
constexpr uint32_t kCarriedModelA = 0xda9b5d5fu;
constexpr uint32_t kCarriedModelB = 0x644c7e5du;
constexpr uint32_t kCarriedModelC = 0x2a05b3e8u;
constexpr uint32_t kBodyActionOnSound = 0xeebfe1a5u;
constexpr uint32_t kBodyActionOffSound = 0x171f2227u;
constexpr uint32_t kSettingsMultiplayerBit = 0x08;
constexpr uint32_t kSettingsTeamGameBit = 0x10;

// Packs the two mode bits for the choice of spawn team: a multiplayer team game gives 0x08 | 0x10
// = 0x18, a game that is neither gives 0.
uint8_t SpawnSettingsFlags(const PlayerServices& services) {
  uint32_t flags = 0;
  if (services.IsMultiplayer()) flags |= kSettingsMultiplayerBit;
  if (services.IsTeamGame()) flags |= kSettingsTeamGameBit;
  return static_cast<uint8_t>(flags);
}

RQ::Matrix4 SpawnIdentity() {
  RQ::Matrix4 identity;
  identity.Identity();
  return identity;
}

}  // namespace

// In the lobby the player joins without a spawn but still gets the activate message, the volume
// tracker and its camera. Elsewhere Spawn may already have sent the same message, so its receiver
// must accept it twice.
void CPlayer::OnAddedToScene() {
  PlayerServices& services = GetPlayerServices();
  // Off-line the placement may name the squad that follows the player.
  if (m_isMultiplayer == 0) {
    WorldEntry* entry = m_scriptHolder != nullptr ? m_scriptHolder->m_pInstance : nullptr;
    const char* name = entry != nullptr && entry->instance != nullptr
                           ? FlexProp_GetString(entry->instance, kSquadNameProperty)
                           : nullptr;
    // A missing or empty name, or one the services cannot find, leaves m_squadFollow as it was.
    if (name != nullptr && name[0] != '\0') {
      if (CSquad* squad = services.FindSquad(Crc32String(name))) m_squadFollow.SetSquad(squad);
    }
  }
  if (!services.IsLobby()) Spawn();
  SendScriptMessage(kSpawnActivateMessage, reinterpret_cast<uintptr_t>(this));
  m_volumeTracker.Register();
  if (CGameObject* camera = GetCamera()) camera->QueueSetParent(this, 0, false);
  if (m_rigUser != nullptr) m_rigUser->EnterRigAt(this);
}

// Starts a new life without placing the player; Spawn does the placing. The proxy is made with
// kAliveLayer in multiplayer and with 2 off-line.
void CPlayer::Respawn(int32_t startGroup) {
  ResetForNewLife(true, startGroup);
  m_fieldOfView = kSpawnFieldOfView;
  // The bullet volume is made once, with the player; a new life keeps it.
  CreatePhysicsProxy(m_isMultiplayer != 0 ? kAliveLayer : 2);
}

// Resets the state of the last life, places the player at its start and only then derives what
// depends on the place. When CanAct refuses, nothing at all is changed.
void CPlayer::Spawn() {
  if (!CanAct()) return;
  PlayerServices& services = GetPlayerServices();
  m_deathLatched = 0;
  SetPaused(false, static_cast<uint32_t>(-1));
  m_viewMode = 0;
  ResetLoadout();
  // At rest, standing, with nothing carried over from the last life.
  m_lastDt = 0.0f;
  m_pitch = kPitchRest;
  m_pitchRate = 0.0f;
  m_yawRate = 0.0f;
  m_stateTimer = 0.0f;
  m_recoilKick = 0.0f;
  m_recoilOffset = 0.0f;
  m_recoilApplied = 0;
  m_weaponKickV = 0.0f;
  m_weaponKickH = 0.0f;
  // The whole word is assigned, so bits such as kDead go unless kInitial holds them. It comes
  // before ChangeStance, which refuses while kOnMountedGun or kStanceLocked is set.
  m_flags = PlayerFlag::kInitial;
  // Forced, because the player still stands where the last life ended and a fit test there would
  // say nothing about the start.
  ChangeStance(2, true);
  const RQ::Matrix4 identity = SpawnIdentity();
  // Clears the old placement; the start's own matrix follows further down.
  SetWorldMatrix(identity);
  if (CGameObject* camera = GetCamera()) camera->SetLocalMatrix(identity);
  if (m_arms != nullptr) {
    m_arms->SetLocalMatrix(identity);
    m_arms->SetHidden(false);
  }
  if (m_currentWeapon != nullptr) {
    m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kHeldHidden, false);
  }
  m_lookPrevInput[0] = m_lookPrevInput[1] = 0.0f;
  m_prevMoveInput[0] = m_prevMoveInput[1] = 0.0f;
  m_fallTopZ = kSpawnFallTopZ;
  m_frozenFrames = kSpawnFrozenFrames;
  // The side's start.
  PlayerStart_PlacePlayer(this, Player_GetSpawnTeam(SpawnSettingsFlags(services), GetTeam()));
  ResetPhysicsPosition();
  const RQ::Matrix4& world = WorldMatrix();
  // The yaw is read back from the placed matrix, so this has to follow PlayerStart_PlacePlayer.
  // Any earlier it would give the heading of the identity set above.
  m_yaw = RQ::Heading(world.m[4], world.m[5]);
  if (CGameObject* camera = GetCamera()) {
    camera->QueueSetParentWithMatrix(this, 0, identity);
    SendScriptMessage(kSpawnMoveCodeMessage, 0);
    services.ShakeCamera(camera, CameraShakeSettings(), nullptr);
  }
  SendScriptMessage(kSpawnActivateMessage, reinterpret_cast<uintptr_t>(this));
  OnSpawnPlaced();
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) DismountGun(false);
  m_fieldOfView = kSpawnFieldOfView;
  if (m_isMultiplayer == 0) m_markers.Clear();
  const PlayerTuning& tuning = GetPlayerTuning();
  // The head limits go back to the tuning's values, whatever the last life left in them.
  m_headYawMin = tuning.headYawMin;
  m_headYawMax = tuning.headYawMax;
  m_headPitchMin = tuning.headPitchMin;
  m_headPitchMax = tuning.headPitchMax;
}

// Finishes a spawn once the player stands at its start. Off-line a proxy is created; in
// multiplayer the existing one is only moved back to kAliveLayer, which undoes the kDeadLayer set
// by Die.
void CPlayer::OnSpawnPlaced() {
  if (m_isMultiplayer == 0) {
    ResetPhysicsPosition();
    PlaceView(m_viewMode);
    CreatePhysicsProxy(2);
    return;
  }
  PlayerServices& services = GetPlayerServices();
  // Only the side that runs the damage protects.
  if (!services.IsNetworked() || services.IsSessionHost()) {
    m_protectTimer = kSpawnProtectTicks;
    SetFlags(PlayerFlag::kInvulnerable);
  }
  m_squadCommand.Reset();
  ResetPhysicsPosition();
  PlaceView(m_viewMode);
  SetProxyLayer(kAliveLayer);
}

// Ends a life in a fixed order: input and fire stop, the action in focus is told, the place of
// death is kept, the ammunition is dropped, carried things are reported, and the proxy leaves the
// alive layer last. The respawn timer belongs to DeadState.
void CPlayer::Die() {
  PlayerServices& services = GetPlayerServices();
  m_lockTarget = nullptr;
  m_viewObject = nullptr;
  m_lookInput[0] = m_lookInput[1] = m_lookInput[2] = 0.0f;
  m_moveInput = RQ::Vector3(0.0f, 0.0f, 0.0f);
  ClearFlags(PlayerFlag::kLookInput);
  CWeapon* gun = m_currentWeapon != nullptr ? m_currentWeapon->Weapon() : nullptr;
  if (gun != nullptr) {
    // Without this a trigger held at the moment of death would leave its fire state and burst
    // count on the gun.
    gun->SetFireState(kWeaponFireHolding, 0.0f, 0.0f);
    gun->SetBurstCount(0);
  }
  m_fieldOfView = kSpawnFieldOfView;
  m_fieldOfViewRate = 0.0f;
  SendScriptMessage(kDeathMessage, 0);
  // The action in focus (a charge being planted) learns that its player died.
  if (CSAEntry* action = UpdateContextAction()) action->NotifyUsed(this);
  // The actions are cleared only after the one in focus has been told.
  ClearCSAs();
  m_currentContextAction = 0;
  GetPosition(m_deathPosition);
  SetBodyActionCode(kDeathBodyAction);
  m_viewMode = kDeathViewMode;
  if (m_isMultiplayer != 0) {
    PlaySoundCue(kDeathCue);
    // The server drops what the weapon in hand still held.
    if (gun != nullptr && services.IsNetworked() && services.IsSessionHost()) {
      // A clip of 30 and a reserve of 90 drop as 120 rounds. A sum above 32767 is cut to 32767,
      // the most a signed 16-bit count can hold.
      const int32_t ammo = std::min<int32_t>(
          static_cast<int32_t>(gun->Clip()) + static_cast<int32_t>(gun->Reserve()),
          std::numeric_limits<int16_t>::max());
      // The gun is emptied before a drop point is sought, so the same rounds can never be both in
      // the gun and on the ground. They stay out of it when no point is found or no slot is given.
      gun->SetClip(0);
      gun->SetReserve(0);
      RQ::Vector3 point;
      if (ammo > 0 && FindDropPoint(&point)) {
        RQ::Matrix4 at = SpawnIdentity();
        at.m[12] = point.x;
        at.m[13] = point.y;
        at.m[14] = point.z;
        // The slot the weapon sits in decides the kind, not its type: whatever is in m_weaponSlot3
        // drops as kDropGrenadeKind.
        const uint32_t kind =
            m_currentWeapon == m_weaponSlot3 ? kDropGrenadeKind : kDropWeaponKind;
        SpawnedSlot* slot = SpawnedObjectPool::Spawn(
            at, static_cast<int32_t>(m_currentWeapon->TypeId()), false, true, 0,
            static_cast<uint32_t>(ammo), kind, false, nullptr, true);
        // A null slot means that nothing was spawned, and a slot may also have no object yet to
        // fade.
        if (slot != nullptr) {
          slot->description.words[1] = m_currentWeapon->TypeId();
          if (CStaticObject* object = slot->Object()) {
            object->StartFade(kDropFadeSeconds, kDropFadeTarget);
          }
        }
      }
    }
  }
  if (IsItemBlocked()) services.OnItemCarrierDied(this);
  if (IsBodyActionOn()) services.OnBodyActionDied(this);
  // Only a player with the item weapon in hand reports to a holder. In mode 11 the holder comes
  // from the services, in other modes from m_itemHolder, and either may be null.
  if (m_currentWeapon != nullptr && m_currentWeapon == m_itemWeapon) {
    CGameObject* holder =
        services.GetGameMode() == kMarkedPlayerMode ? services.GetModeItemHolder() : m_itemHolder;
    if (holder != nullptr) {
      holder->SendScriptMessage(kDeathItemHolderMessage,
                                reinterpret_cast<uintptr_t>(m_scriptHolder));
    }
  }
  SetProxyLayer(kDeadLayer);
  m_classWeaponsPending = 0;
}

// Turns the body action on or off in multiplayer and plays the matching sound, even when there is
// no body to show it on.
void CPlayer::SetBodyAction(bool on) {
  if (m_isMultiplayer == 0) return;
  PlayerServices& services = GetPlayerServices();
  m_bodyActionOn = on ? 1 : 0;
  // A null body skips kinds A and B and the removal below. Kind C goes through StowOnBody instead
  // and is not tested against this pointer.
  CAvatarBody* body = m_hasBody != 0 ? m_body.Body() : nullptr;
  if (on) {
    // The carried object shows on the body's back.
    if (body != nullptr && m_bodyActionKind == kBodyActionCarryA) body->StowOnBack(kCarriedModelA);
    if (body != nullptr && m_bodyActionKind == kBodyActionCarryB) body->StowOnBack(kCarriedModelB);
    if (m_bodyActionKind == kBodyActionCarryC) StowOnBody(kCarriedModelC);
    services.PlaySoundEvent(this, kBodyActionOnSound);
    return;
  }
  // Removal does not look at the kind, so a kind changed while the action was on still loses its
  // attachment.
  if (body != nullptr) body->DestroyLumbarAttachment();
  services.PlaySoundEvent(this, kBodyActionOffSound);
}

// Keeps m_lookAtPoint on a moving object while the timer runs; a look-at without an object keeps
// its fixed point. With 0.5 left and a dt of 0.6 the timer ends at -0.1, the point is refreshed
// one last time, and the next call returns at once.
void CPlayer::UpdateLookAt(float dt) {
  if (m_lookAtTimer <= 0.0f) return;
  m_lookAtTimer -= dt;
  if (m_lookAtHasObject == 0) return;
  CGameObject* object = m_lookAtObject.get();
  if (object == nullptr) {
    // Its object is gone: the look-at ends rather than read it.
    m_lookAtHasObject = 0;
    m_lookAtTimer = 0.0f;
    return;
  }
  object->GetPosition(m_lookAtPoint);
}

// Moves the view on when the watched object goes away; other objects are ignored.
// FindNextSpectateTarget hands back its argument when it finds nobody else, and that is turned
// into null here so that the view does not stay on the object.
void CPlayer::DropSpectateTarget(CGameObject* object) {
  if (object == nullptr || object != m_spectateTarget.get()) return;
  CGameObject* next = FindNextSpectateTarget(object);
  SetSpectateTarget(next == object ? nullptr : next);
}

// Finds the ground below the player. From z 10 the ray runs from 11 down to -90; a hit at fraction
// 0.01 gives 11 - 1.01 + 0.3 = 10.29. On false the output still holds the player's own position.
bool CPlayer::FindDropPoint(RQ::Vector3* out) const {
  RQ::Vector3 p;
  GetPosition(p);
  *out = p;
  // A position that is not finite must not reach the ray cast.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  const PhysicsKit::Vec3 from{p.x, p.y, p.z + kDropRayAbove};
  const PhysicsKit::Vec3 to{p.x, p.y, p.z - kDropRayBelow};
  if (!PhysicsKit::CastRayClosest(from, to, kDropRayFilter, true, &hit)) return false;
  out->z = from.z + (to.z - from.z) * hit.fraction + kDropLift;
  return true;
}

// Off-line the side is fixed at 1; otherwise the services look it up by player index.
uint8_t CPlayer::GetSide() const {
  if (m_isMultiplayer == 0) return 1;
  return GetPlayerServices().GetSlotSide(GetPlayerIndex());
}

// Rewrites the filter word of the live phantom, so the proxy need not be rebuilt. Without a proxy
// or phantom the layer is not remembered anywhere.
void CPlayer::SetProxyLayer(uint32_t layer) {
  if (m_proxy == nullptr) return;
  if (PhysicsKit::Collidable* phantom = m_proxy->ShapePhantom()) phantom->filterWord = layer;
}

// A result of 0 also stands for no proxy or no phantom, so it cannot be told apart from a filter
// word of 0.
uint32_t CPlayer::ProxyLayer() const {
  if (m_proxy == nullptr) return 0;
  const PhysicsKit::Collidable* phantom = m_proxy->ShapePhantom();
  return phantom != nullptr ? phantom->filterWord : 0;
}
