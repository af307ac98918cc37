// The avatar body's life with its owner: ownership, transform, held weapon and stowed items,
// skins, the per-frame update, the hit test against its zones, the spawn reset and the
// character handle.

#include <cmath>
#include <cstring>
#include <memory>

#include "anim/blend_nodes.h"
#include "anim/soldier/soldier_masks.h"
#include "engine/name_hash.h"
#include "object/entity/damage_message.h"
#include "object/props/static_object.h"
#include "object/scene/lod_manager.h"
#include "object/scene/scene_root.h"
#include "physics/collision_queries.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "weapons/weapon.h"

namespace kc = Kesta::Character;

namespace {

constexpr const char* kBodyRightHand = "JO_object_R";
constexpr const char* kBodyLumbar = "JO_lumbar1";
constexpr uint32_t kBodyWeaponMarker = 0x4C83C769u;
constexpr uint32_t kBodyHeadJoint = 0xBFED3C6Au;
constexpr uint32_t kBodyPointJoint = 0xDE46B4D6u;
constexpr uint8_t kBodyLayerHidden = 19;
constexpr uint8_t kBodyLayerLive = 18;
// SetAimPoint puts its point this far from the body, so the distance of the requested point does
// not matter, just its direction.
constexpr float kBodyAimLength = 100.0f;
constexpr float kBodyFlatAim = 0.00001f;
// HitTest runs its segment this far past the given end, so a zone lying just behind that point is
// still found.
constexpr float kBodyHitExtension = 3.0f;
constexpr uint32_t kBodyCoverFilter = 0x4003u;
// Side 1 and 2 bodies blend coarser while they update.
constexpr float kBodySideBlendThreshold = 0.5f;
constexpr float kLodEvaluateTicks = 59.94f;

bool BodyFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}


}  // namespace

CAvatarBody::CAvatarBody()
    : m_damage(std::make_unique<CDamageMessage>()),
      m_aimTask(&m_animGraph, kc::PlaybackTaskHandle::Kind::kSpineAim) {
  // The body turns by a turn clip's root yaw itself (UpdateMovementDirection).
  m_animGraph.SetRootYawToOwner(true);
}

// Defined here, where CDamageMessage is a complete type, as its owning pointer needs to delete it.
CAvatarBody::~CAvatarBody() = default;

const CDamageMessage& CAvatarBody::DamageRecord() const { return *m_damage; }
void CAvatarBody::SetDamageRecord(const CDamageMessage& message) { *m_damage = message; }

// Null when the skeleton has no masks. The cast is there because the graph takes a non-const mask;
// OnLayerFinished compares these addresses to tell the layers apart.
kc::JointMask* CAvatarBody::LayerMask(int32_t layer) const {
  const kc::AvatarBodyMasks* masks = kc::AvatarBodyMasksFor(m_skeleton);
  if (masks == nullptr) return nullptr;
  return const_cast<kc::JointMask*>(layer == kBaseLayer ? &masks->base : &masks->upper);
}

void CAvatarBody::SetupSkeleton() {
  CSkinnedCharacter::SetupSkeleton();
  kc::AvatarBodyMasksFor(m_skeleton);
  m_stopWhenStill = 0;
  m_upperInterruptible = 0;
  m_stopWhenMoving = 0;
  // SetTransform sets this to 1 with the first transform it accepts, so the node waits until the
  // body has a place.
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(0);
}

void CAvatarBody::SetCollisionLayer(uint8_t layer) { CSkinnedCharacter::SetCollisionLayer(layer); }

// On a networked client the answer is no, whatever the owner says: damage is decided on the host.
// Elsewhere the owner decides, and a body without an owner takes none.
bool CAvatarBody::IsDamageable() const {
  const PlayerServices& services = GetPlayerServices();
  if (services.IsMultiplayer() && services.IsNetworked() && !services.IsSessionHost()) return false;
  const CGameObject* owner = m_owner.get();
  return owner != nullptr && owner->IsDamageable();
}

// A static object also joins the body's render group. DetachAtJoint undoes both steps, so the two
// have to change together.
bool CAvatarBody::AttachAtJoint(CGameObject* object, const char* jointName, uint32_t markerHash) {
  if (!CSkinnedCharacter::AttachAtJoint(object, jointName, markerHash)) return false;
  if (CStaticObject* prop = object->AsStaticObject()) m_renderGroup.AddChild(prop->RenderNodeOf());
  return true;
}

// Hands the detached object back without destroying it, or null if the joint held nothing. What
// becomes of it is the caller's choice.
CGameObject* CAvatarBody::DetachAtJoint(const char* jointName) {
  CGameObject* object = CSkinnedCharacter::DetachAtJoint(jointName);
  if (object != nullptr) {
    if (CStaticObject* prop = object->AsStaticObject()) {
      m_renderGroup.RemoveChild(prop->RenderNodeOf());
    }
  }
  return object;
}

bool CAvatarBody::AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) {
  return CharacterAttachModel(*this, modelId, jointName, markerHash);
}

// Takes the body out of the scene while it changes hands: node off, parent cleared, hidden
// collision layer. ResetForSpawn brings the live layer back.
void CAvatarBody::SetOwner(CGameObject* owner, int32_t skin) {
  if (RenderNode* node = GetRenderNode()) node->Deactivate();
  QueueAttach(this, nullptr);
  SetCollisionLayer(kBodyLayerHidden);
  m_owner = owner;
  m_skinIndex = skin;
  m_skinCopy = skin;
  // A skin of -1 means none is chosen, and the node keeps what it has. ResetForSpawn makes the
  // same test.
  if (skin != -1) {
    if (RenderNode* node = GetRenderNode()) node->SetSkin(1, 0, static_cast<uint8_t>(skin));
  }
}

// Stores the position and the wanted heading; the visible turn is left to UpdateMovementDirection.
// A matrix with a non-finite position is ignored as a whole.
void CAvatarBody::SetTransform(const RQ::Matrix4& matrix) {
  const RQ::Vector3 at = matrix.Row(3);
  if (!BodyFinite(at)) return;
  m_position = at;
  const float side = matrix.m[2];
  // Reverses the row ApplyTransform writes for a standing body, (cos h, sin h): a first row of (0,
  // 1, 0) gives 1.5708. If that row points straight up or down there is no heading to read, and 0
  // is used.
  m_targetHeading = side > -1.0f && side < 1.0f ? std::atan2(matrix.m[1], matrix.m[0]) : 0.0f;
  // The first transform after a spawn is shown at once, so the body does not appear for a moment
  // at its old place.
  if (m_transformShown == 0) {
    m_transformShown = 1;
    if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(1);
    SetRightHandHidden(false);
    ApplyTransform();
  }
}

void CAvatarBody::SetLean(float peek, float lean) {
  m_peek = peek;
  m_halfLean = lean * 0.5f;
}

// Stores an aim point along the given direction, with its slope limited to what the current stance
// allows. A non-finite point is ignored.
void CAvatarBody::SetAimPoint(const RQ::Vector3& point) {
  if (!BodyFinite(point)) return;
  RQ::Vector3 d = point - m_position;
  // Nothing to aim along: the previous point stays.
  if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;
  const float flat = std::sqrt(d.x * d.x + d.y * d.y);
  // Straight above or below there is no usable slope, so the point is taken without limit or
  // scaling.
  if (flat > kBodyFlatAim) {
    // Slopes by stance, height over flat distance: prone 0 to about 15 degrees up, crouched about
    // 10 down to 30 up, standing about 35 down to 40 up, dead level.
    static const float kLow[4] = {0.0f, -0.176f, -0.7f, 0.0f};
    static const float kHigh[4] = {0.268f, 0.577f, 0.839f, 0.0f};
    const int32_t stance = m_bodyStance >= 0 && m_bodyStance <= 3 ? m_bodyStance : 2;
    float slope = d.z / flat;
    if (slope < kLow[stance]) slope = kLow[stance];
    if (slope > kHigh[stance]) slope = kHigh[stance];
    // Standing with d = (3, 4, 10), the flat distance is 5 and the slope 2 is cut to 0.839, so z
    // becomes 4.195. The vector is then stretched to length 100.
    d.z = slope * flat;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = d * (kBodyAimLength / length);
  }
  m_aimPoint = m_position + d;
}

// Null both when nothing is held and when the held object is not a weapon.
CWeapon* CAvatarBody::HeldWeapon() const {
  CGameObject* object = m_heldWeapon.get();
  return dynamic_cast<CWeapon*>(object);
}

// Puts a weapon in the right hand and selects again on both layers. Null empties the hand. The old
// weapon is detached but not destroyed, since the body does not own it.
void CAvatarBody::SetHeldWeapon(CWeapon* weapon) {
  DetachAtJoint(kBodyRightHand);
  // Has to be read before m_heldWeapon is overwritten. An empty hand fades the new weapon in,
  // while a swap shows it at once.
  const bool hadNone = HeldWeapon() == nullptr;
  m_heldWeapon = weapon;
  if (weapon != nullptr) {
    weapon->Update(1.0f);
    AttachAtJoint(weapon, kBodyRightHand, kBodyWeaponMarker);
    // The animation set goes by the weapon's class.
    m_heldWeaponType = weapon->Working().weaponClassId;
    if (hadNone) {
      if (RigidRenderNode* node = weapon->RenderNodeOf()) {
        node->GetFader().SetValue(0.0f);
        node->GetFader().StartFadeIn(1.0f, 0.5f);
      }
    }
  }
  // Comes after m_heldWeaponType is set, so the names are looked up in the new weapon's set.
  SelectAnimation(kBaseLayer);
  SelectAnimation(kUpperBodyLayer);
}

// Hangs a model on the lower back with an offset fixed in code instead of a marker. If no
// attachment exists at the joint after the call, nothing more is done.
void CAvatarBody::StowOnBack(uint32_t modelId) {
  AttachModel(modelId, kBodyLumbar, 0);
  CharacterAttachment* record = FindAttachment(Crc32String(kBodyLumbar));
  if (record == nullptr) return;
  RQ::Matrix4 z;
  RQ::Matrix4 x;
  RQ::Matrix4 y;
  RQ::Matrix4::MakeRotationZ(3.14f, z);
  RQ::Matrix4::MakeRotationX(-0.22f, x);
  RQ::Matrix4::MakeRotationY(-0.4f, y);
  RQ::Matrix4 zx;
  RQ::Matrix4::Product(z, x, zx);
  RQ::Matrix4 offset;
  // With row vectors the turns apply from left to right: about half a turn on z, then -0.22 rad on
  // x, then -0.4 rad on y. The shift is written straight into the last row, so the turns do not
  // move it.
  RQ::Matrix4::Product(zx, y, offset);
  offset.m[12] = 0.1f;
  offset.m[13] = -0.12f;
  offset.m[14] = 0.1f;
  record->markerOffset = offset;
  // Marks the hand-written offset as usable, as no marker was given to fill it.
  record->flags |= CharacterAttachment::kMarkerValidBit;
  CGameObject* object = record->object.get();
  const float* joint =
      record->joint >= 0 ? m_skeleton.MatrixOf(static_cast<uint32_t>(record->joint)) : nullptr;
  if (object != nullptr && joint != nullptr) {
    RQ::Matrix4 jointMatrix;
    std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
    RQ::Matrix4 local;
    RQ::Matrix4::Product(offset, jointMatrix, local);
    // Places the item right away from the joint's current matrix, without waiting for the next
    // update of the attachments.
    object->SetLocalMatrix(local);
  }
}

void CAvatarBody::DestroyLumbarAttachment() {
  if (CGameObject* object = DetachAtJoint(kBodyLumbar)) object->Destroy(0);
}

// Hiding leaves the node's own skin index in place; showing applies m_skinIndex. Callers test for
// -1 first, as ResetForSpawn does, since the cast would turn it into 255.
void CAvatarBody::SetSkinHidden(bool hidden) {
  RenderNode* node = GetRenderNode();
  if (hidden) {
    if (node != nullptr) node->SetSkin(0, node->SkinFlag(1), node->SkinIndex());
    m_skinShown = 0;
    return;
  }
  if (node != nullptr) node->SetSkin(1, 0, static_cast<uint8_t>(m_skinIndex));
  m_skinShown = 1;
}

void CAvatarBody::SetNearFade(float factor) {
  m_nearFade = factor;
  for (const CharacterAttachment& record : m_attachments) {
    CGameObject* object = record.object.get();
    CStaticObject* prop = object != nullptr ? object->AsStaticObject() : nullptr;
    if (RigidRenderNode* node = prop != nullptr ? prop->RenderNodeOf() : nullptr) {
      node->SetNearFade(factor);
    }
  }
}

// The joint matrix is relative to the body, so it is multiplied by the world matrix. Without that
// joint the method returns false and leaves out untouched.
bool CAvatarBody::GetHeadMatrix(RQ::Matrix4& out) const {
  const float* joint = m_skeleton.GetJointMatrixByHash(kBodyHeadJoint);
  if (joint == nullptr) return false;
  RQ::Matrix4 jointMatrix;
  std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
  RQ::Matrix4::Product(jointMatrix, WorldMatrix(), out);
  return true;
}

bool CAvatarBody::GetJointPoint(RQ::Vector3& out) const {
  const float* joint = m_skeleton.GetJointMatrixByHash(kBodyPointJoint);
  if (joint == nullptr) return false;
  RQ::Matrix4::TransformPoint(RQ::Vector3(joint[12], joint[13], joint[14]), WorldMatrix(), out);
  return true;
}

// True when the segment meets a hit zone and no cover lies between its start and that hit. The
// outputs may each be null.
bool CAvatarBody::HitTest(const RQ::Vector3& from, const RQ::Vector3& to, CharacterZoneHit* hit,
                          RQ::Vector3* point, RQ::Vector3* normal) {
  if (m_pPhantom == nullptr || !BodyFinite(from) || !BodyFinite(to)) return false;
  RQ::Vector3 along = to - from;
  const float length = std::sqrt(along.x * along.x + along.y * along.y + along.z * along.z);
  // No direction to run the segment on.
  if (!(length > 0.0f)) return false;
  // From (0, 0, 0) to (10, 0, 0) the scale is 3 / 10, so the ray ends at (13, 0, 0).
  const RQ::Vector3 end = to + along * (kBodyHitExtension / length);
  CharacterZoneHit zone;
  if (!CastHitZoneRay(from, end, &zone)) return false;
  // The outputs are filled before the cover test, so they may hold a zone hit although the method
  // returns false. Callers have to go by the return value.
  if (hit != nullptr) *hit = zone;
  if (point != nullptr) *point = zone.point;
  if (normal != nullptr) *normal = zone.normal;
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {zone.point.x, zone.point.y, zone.point.z};
  return !CastRayFraction(a, b, nullptr, kBodyCoverFilter);
}

void CAvatarBody::SetDisplayMode(int32_t mode) {
  CGameObject* owner = m_owner.get();
  CPlayer* player = owner != nullptr ? owner->AsPlayer() : nullptr;
  // Without a player as owner, or with player index -1, the requested mode is replaced by 2, and
  // that is also what gets stored.
  if (player == nullptr || player->GetPlayerIndex() == -1) mode = 2;
  if (RenderNode* node = GetRenderNode()) {
    if (SkinnedRenderNode* skinned = node->AsSkinnedNode()) skinned->SetDisplayMode(mode);
  }
  m_displayMode = mode;
}

// Level 0 clears the joint mask, 1 and 2 have one each, and 3 and 4 share the last. A level above
// 4 is recorded but leaves the mask alone.
void CAvatarBody::SetDetailLevel(uint32_t level) {
  if (level <= 4) {
    const kc::SoldierMaskSet* masks = kc::SoldierMasksFor(m_skeleton);
    kc::JointMask* mask = nullptr;
    if (masks != nullptr && level == 1) mask = const_cast<kc::JointMask*>(&masks->a);
    if (masks != nullptr && level == 2) mask = const_cast<kc::JointMask*>(&masks->b);
    if (masks != nullptr && level >= 3) mask = const_cast<kc::JointMask*>(&masks->c);
    m_skeleton.SetLodMask(mask);
  }
  // A body whose graph does not run shows the new level's joints at once.
  if ((m_inactive != 0 || m_fadedOut != 0) && level != m_detailLevel) {
    m_inactiveRequest = 1;
    m_animGraph.Reevaluate();
  }
  m_detailLevel = level;
}

// Returns the body to a standing, living, unarmed state. The flags are cleared before any
// selection, because SelectAnimation would start the fade-out if m_inactive were still set.
void CAvatarBody::ResetForSpawn() {
  SetCollisionLayer(kBodyLayerLive);
  m_detailLevel = 2;
  m_displayMode = 2;
  m_bodyStance = 2;
  m_targetStance = 2;
  m_action = 0;
  m_previousAction = 0;
  m_turnStep = 0;
  m_turning = 0;
  m_upperBusy = 0;
  m_stopWhenStill = 0;
  m_upperInterruptible = 0;
  m_stopWhenMoving = 0;
  m_jump = 0;
  m_jumpRequest = 0;
  m_dropModelLost = 0;
  // Undoes the half speed that SetJumping leaves on the graph if the last life ended in a jump.
  m_animGraph.m_speed = 1.0f;
  m_heldWeapon = nullptr;
  m_inactive = 0;
  m_fadedOut = 0;
  m_dead = 0;
  m_deathSeconds = 0.0f;
  // Clearing this and m_firstActiveDone makes the next SetTransform show the body at its new place
  // and the next active update pick up the player's weapon.
  m_transformShown = 0;
  m_firstActiveDone = 0;
  m_lastHitZone = kHitZoneShapeNone;
  m_sector = 0;
  m_directionValue = 0;
  m_sectorFlag = 0;
  m_backwardWeight = 0.0f;
  RenderNode* node = GetRenderNode();
  if (m_skinIndex != -1) SetSkinHidden(false);
  if (node != nullptr) {
    node->SetConstructorByte(0);
    // The node is activated once and the flag remembers it, so repeated spawns do not register it
    // again.
    if (m_renderRegistered == 0) {
      node->Activate();
      m_renderRegistered = 1;
    }
  }
  m_fader.StartFadeIn(1.0f, 0.5f);
  m_animGraph.DeactivateStateEntry(LayerMask(kBaseLayer));
  m_animGraph.DeactivateStateEntry(LayerMask(kUpperBodyLayer));
  // With no action and an idle layer SelectUpper would return early. Marked busy, it runs its
  // default case, which releases the layer and clears the flag.
  m_upperBusy = 1;
  SelectAnimation(kBaseLayer);
  SelectAnimation(kUpperBodyLayer);
  // The death clip switched the aim off.
  m_aimTask.SetEnabled(true);
  m_rootMotion[0] = m_rootMotion[1] = m_rootMotion[2] = 0.0f;
  m_rootYaw = 0.0f;
  // Every level evaluated afresh for a body whose owner is not a player (a second's ticks).
  CGameObject* owner = m_owner.get();
  if (owner == nullptr || owner->AsPlayer() == nullptr) {
    if (CLodManager* lod = CLodManager::Instance()) lod->Update(kLodEvaluateTicks);
  }
}

// Besides emptying the hand and destroying the item on the back, this ends in a full
// ResetForSpawn, so stance, death and fade state are reset as well.
void CAvatarBody::RemoveHeldWeapon() {
  DetachAtJoint(kBodyRightHand);
  DestroyLumbarAttachment();
  m_heldWeapon = nullptr;
  SelectAnimation(kBaseLayer);
  SelectAnimation(kUpperBodyLayer);
  ResetForSpawn();
}

float CAvatarBody::GetRemainingTime() const { return m_dead != 0 ? m_deathSeconds : 0.0f; }

// Runs the full character update for a player's body, on the authoritative side, or for an
// inactive body. Elsewhere it advances just the fade and the transform.
void CAvatarBody::Update(float ticks) {
  PlayerServices& services = GetPlayerServices();
  CGameObject* owner = m_owner.get();
  const bool server = !services.IsNetworked() || services.IsSessionHost() ||
                      services.IsDedicatedServer();
  const bool active = (owner != nullptr && owner->AsPlayer() != nullptr) || server ||
                      m_inactive != 0;
  m_pendingTicks += ticks;
  if (active) {
    const bool coarse = Side() == 1 || Side() == 2;
    // Declared at the top of the block so that it covers the character's update below. Other sides
    // pass in the current threshold, which changes nothing.
    PlaybackTask::AnimBlendThresholdScope threshold(
        coarse ? kBodySideBlendThreshold : PlaybackTask::GetAnimBlendThreshold());
    // Copied first, because the fader needs the ticks after the character's update has cleared
    // them.
    const float gathered = m_pendingTicks;
    // The character's update takes the gathered ticks and clears them.
    CCharacter::Update(0.0f);
    TakeStanceFromProxy();
    m_fader.Update(gathered * kCharacterTickSeconds);
    m_pendingTicks = 0.0f;
  } else {
    UpdateInactive(ticks);
  }
  if (m_aimTask.IsEnabled()) {
    const float target[3] = {m_aimPoint.x, m_aimPoint.y, m_aimPoint.z};
    m_aimTask.SetTarget(target);
    // Follows the update so that the solver gets the world matrix of this frame.
    kc::UpdateSolverTarget(&m_aimTask, WorldMatrix().m);
  }
  // No camera stands near a body on the server.
  if (m_nearFade != 1.0f) SetNearFade(1.0f);
}

void CAvatarBody::UpdateInactive(float ticks) {
  m_fader.Update(ticks * kCharacterTickSeconds);
  ApplyTransform();
}

// Advances the graph, then the movement that depends on it. Root motion and yaw start at zero, so
// the early returns leave no motion from an earlier update behind.
void CAvatarBody::UpdateAnimation(float ticks) {
  m_rootMotion[0] = m_rootMotion[1] = m_rootMotion[2] = 0.0f;
  m_rootYaw = 0.0f;
  const float seconds = ticks * kCharacterTickSeconds;
  if (m_fadedOut == 0) {
    m_animGraph.Update(seconds, m_rootMotion, &m_rootYaw);
    if (m_inactive != 0) {
      std::memcpy(m_savedRootMotion, m_rootMotion, sizeof(m_rootMotion));
      m_savedRootMotion[3] = m_rootYaw;
    }
    if (m_dead != 0) {
      m_deathSeconds -= seconds;
      // The time left stops at zero: a 2.5 second clip over three updates of one second gives 1.5,
      // 0.5 and 0.
      if (m_deathSeconds < 0.0f) m_deathSeconds = 0.0f;
    }
    // Saved before UpdateMovementDirection replaces them, so ApplyTransform faces the body by the
    // movement of one update earlier.
    m_prevSectorFlag = m_sectorFlag;
    m_prevDirectionValue = m_directionValue;
    m_prevVelocity = m_velocity;
    UpdateMovementDirection();
    return;
  }
  // While fading out the pose is frozen, apart from the single update SetDetailLevel asks for to
  // show a new level's joints.
  if (!m_fader.IsFinished()) {
    if (m_inactiveRequest != 0) {
      m_animGraph.Update(seconds, m_rootMotion, &m_rootYaw);
      m_inactiveRequest = 0;
    }
    return;
  }
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(0);
  // Nothing of its owner is left to watch.
  if (CPlayer* local = GetPlayerByIndex(0)) local->DropSpectateTarget(m_owner.get());
}

// ---- the handle ----

bool CharacterHandle::Create(uint32_t id) {
  recordId = id;
  CCharacterFactory* factory = CCharacterFactory::Instance();
  CCharacter* made = factory != nullptr ? factory->Create(id, kCharacterKindAvatarBody, nullptr)
                                        : nullptr;
  CAvatarBody* made_body = made != nullptr ? made->AsAvatarBody() : nullptr;
  body = made_body;
  return made_body != nullptr;
}

// The other methods reach the body through this, so on an empty handle they do nothing.
CAvatarBody* CharacterHandle::Body() const {
  CGameObject* object = body.get();
  return object != nullptr ? object->AsAvatarBody() : nullptr;
}

// The handle is emptied before the body is torn down, so a second Release, even one made during
// the first, finds nothing to do.
void CharacterHandle::Release() {
  CAvatarBody* held = Body();
  body = nullptr;
  if (held == nullptr) return;
  // The local player holds no target that outlives the body.
  if (CPlayer* local = GetPlayerByIndex(0)) local->ForgetTarget(held);
  // The owner keeps its weapon: it leaves the hand before the body goes.
  held->DetachAtJoint("JO_object_R");
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) {
    factory->Destroy(held);
  } else {
    held->Destroy(0);
  }
}

// Sets the appearance just when it differs, and returns the body either way, or null for an empty
// handle.
CAvatarBody* CharacterHandle::SetSkin(int32_t value) {
  CAvatarBody* held = Body();
  if (held != nullptr && held->Appearance() != value) held->SetAppearance(value);
  return held;
}

void CharacterHandle::SetTransform(const RQ::Matrix4& matrix) {
  if (CAvatarBody* held = Body()) held->SetTransform(matrix);
}

void CharacterHandle::RemoveHeldWeapon() {
  if (CAvatarBody* held = Body()) held->RemoveHeldWeapon();
}
