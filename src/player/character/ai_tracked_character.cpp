/*
 * Presents soldiers and the player to the AI as tracked objects. Both classes answer from their
 * owner when asked, through shared helpers for joints, rigs, weapons and damage, and store no copy
 * of its state. Score adds a distance term, a weapon term and cover terms of 0 or 200, while
 * OnAttacked turns a hit into a damage message for the owner. The owner pointer is used without a
 * null check, so the owner must be set and must outlive its tracked object.
 */
#include "player/character/ai_tracked_character.h"

#include <cmath>

#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/data/world_entry.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "weapons/weapon.h"

namespace {

constexpr uint32_t kEyeJoint = 0xDE46B4D6u;
// A fixed amount for each attack on a character, whatever damage it did.
constexpr float kAttackAttention = 500.0f;

// A tracked character's or player's position is its world position (the feet), not the
// middle of its proxy that GetPosition answers.
RQ::Vector3 PositionOf(const CGameObject& object) { return object.WorldMatrix().Row(3); }

// The joint's world position; the object's position when it has no such joint.
RQ::Vector3 JointOf(const CGameObject& object, uint32_t joint) {
  RQ::Matrix4 m;
  if (!object.GetAttachPoint(joint, m)) return PositionOf(object);
  // The attach point is in the object's own frame.
  RQ::Matrix4 world;
  // Joint first, then world: vectors are rows here, so the translation ends up in elements 12 to
  // 14.
  RQ::Matrix4::Product(m, object.WorldMatrix(), world);
  return RQ::Vector3(world.m[12], world.m[13], world.m[14]);
}

float Distance(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The "Group" list of the object's level object; null without one. Looked up at each call: a
// character's script object may come after its tracked object, and go before it.
const FlexPropList* TrackedGroupsOf(CGameObject& object) {
  const ScriptObject* holder = object.GetScriptObjectRef();
  // Both the script object and its level entry may be absent, and either case gives null.
  const WorldEntry* entry = holder != nullptr ? holder->m_pInstance : nullptr;
  return entry != nullptr ? entry->GetListProperty(kPropGroup) : nullptr;
}

// Directed damage (kind 4, zone 25) from the attacker, handed to the target's message
// receiver, else sent to its script object.
void TrackedSendAttack(CGameObject& target, CGameObject* attacker, float amount,
                       const RQ::Vector3& at, const RQ::Vector3& towards) {
  // The message lives on this stack frame, and the script path passes its bare address as a
  // number. Whoever handles it must copy what it needs before returning.
  CDamageMessage message;
  message.InitDirected(attacker, nullptr, amount, at, towards);
  // A target with a receiver gets the message there and nowhere else, so a hit is not delivered
  // twice. A target with neither receiver nor script object drops it.
  if (CEventReceiver* receiver = target.GetEventReceiver()) {
    receiver->HandleEvent(message);
    return;
  }
  ScriptObject* holder = target.GetScriptObjectRef();
  if (holder == nullptr) return;
  ScriptObject_SendMessage(&holder, static_cast<int32_t>(CDamageMessage::kTypeId),
                           reinterpret_cast<uintptr_t>(&message), 0);
}

float WeaponTerm(const CAITrackedObject& object) {
  // An unarmed object adds nothing to its score.
  uint32_t weaponClass = 0, weaponType = 0;
  return object.GetWeapon(&weaponClass, &weaponType)
             ? AITracked_WeaponBonus(weaponClass, weaponType)
             : 0.0f;
}

}  // namespace

bool AITracked_WeaponWords(const CWeapon* weapon, uint32_t* weaponClass, uint32_t* weaponType) {
  // Either output may be null. On false they are left as they were, so callers set their own
  // defaults first.
  if (weapon == nullptr) return false;
  if (weaponClass != nullptr) *weaponClass = weapon->Working().weaponClassId;
  if (weaponType != nullptr) *weaponType = weapon->TypeId();
  return true;
}

bool AITracked_RigOf(const CRigUser* user, uint32_t* kind, RQ::Vector3* position,
                     RQ::Vector3* forward) {
  const CRuntimeRig* rig = user != nullptr ? user->GetRig() : nullptr;
  // A missing user and a user without a rig both give false here; the GetRig methods report which
  // of the two it was through hasRigUser.
  if (rig == nullptr) return false;
  if (kind != nullptr) *kind = rig->GetDefinitionType();
  if (position != nullptr) {
    *position = RQ::Vector3(rig->position[0], rig->position[1], rig->position[2]);
  }
  if (forward != nullptr) {
    // The rig's forward is its local Y axis turned by its rotation, so an unturned rig faces (0,
    // 1, 0).
    const float axis[3] = {0.0f, 1.0f, 0.0f};
    float turned[3];
    RigRotate(rig->rotation, axis, turned);
    *forward = RQ::Vector3(turned[0], turned[1], turned[2]);
  }
  return true;
}

float AITracked_CoverRule(const CAITrackedObject& observer, const RQ::Vector3& point,
                          float cosine) {
  uint32_t kind = 0;
  RQ::Vector3 rigAt, forward;
  bool hasUser = false;
  // The term is 0 only when the observer is in a cover rig and the point passes the facing test
  // with the given cosine. An observer with no rig or another kind of rig gets 200. The order of
  // the tests matters, as kind, position and facing are filled in only when GetRig succeeds.
  if (observer.GetRig(&kind, &rigAt, &forward, &hasUser) && kind == kAICoverRigKind &&
      AITracked_WithinRigFacing(rigAt, forward, point, cosine)) {
    return 0.0f;
  }
  return 200.0f;
}

// ---- the character ----

CAITrackedCharacter::CAITrackedCharacter(CSoldier* owner) : CAITrackedObject(true), m_owner(owner) {}

void CAITrackedCharacter::GetPosition(RQ::Vector3* out) const {
  if (out != nullptr) *out = PositionOf(*m_owner);
}

void CAITrackedCharacter::GetAimPoint(float, const RQ::Vector3&, RQ::Vector3* out) const {
  if (out == nullptr) return;
  // The angle and eye arguments are ignored: the aim point is the head, or the feet when the head
  // matrix cannot be had.
  RQ::Matrix4 head;
  *out = m_owner->GetHeadMatrix(head) ? RQ::Vector3(head.m[12], head.m[13], head.m[14])
                                      : PositionOf(*m_owner);
}

// The eye joint raised by the distance from the shooter times the sine of its elevation.
static void TrackedRaisedEyePoint(const CGameObject& owner, float angle, const RQ::Vector3& eye,
                    RQ::Vector3* out) {
  if (out == nullptr) return;
  *out = JointOf(owner, kEyeJoint);
  // The angle is in radians. A shooter 10 units away with an elevation of 30 degrees (0.5236)
  // raises the point by 10 * 0.5 = 5, and a level shot leaves it at the eye joint.
  out->z += Distance(eye, *out) * std::sin(angle);
}

void CAITrackedCharacter::GetShotPoint(float angle, const RQ::Vector3& eye, RQ::Vector3* out) const {
  TrackedRaisedEyePoint(*m_owner, angle, eye, out);
}

int32_t CAITrackedCharacter::GetSide() const { return m_owner->AI().GetTeam(); }
float CAITrackedCharacter::GetHealth() const { return m_owner->AI().Health(); }
int32_t CAITrackedCharacter::GetCombatLevel() const { return m_owner->AI().GetCombatLevel(); }
const FlexPropList* CAITrackedCharacter::GetGroupList() const { return TrackedGroupsOf(*m_owner); }
CGameObject* CAITrackedCharacter::GetOwner() const { return m_owner; }
CRigUser* CAITrackedCharacter::GetRigUser() const { return m_owner->AI().GetRigUser(); }

void CAITrackedCharacter::OnAttacked(CGameObject* attacker, float amount) {
  // Without an attacker the message carries the world origin. The direction handed on is a fixed
  // (0, 1, 0), unlike the player's, which is worked out from the two positions.
  RQ::Vector3 from(0.0f, 0.0f, 0.0f);
  if (attacker != nullptr) attacker->GetPosition(from);
  TrackedSendAttack(*m_owner, attacker, amount, from, RQ::Vector3(0.0f, 1.0f, 0.0f));
  // Only the character's version does this; the player's sends the damage alone.
  if (attacker != nullptr) AIAttention_Add(attacker->GetAITrackable(), kAttackAttention);
}

bool CAITrackedCharacter::GetRig(uint32_t* kind, RQ::Vector3* position, RQ::Vector3* forward,
                                 bool* hasRigUser) const {
  const CRigUser* user = GetRigUser();
  // Written even when the call returns false, so that Score can tell a rig user standing outside a
  // rig from an owner that uses none.
  if (hasRigUser != nullptr) *hasRigUser = user != nullptr;
  return AITracked_RigOf(user, kind, position, forward);
}

bool CAITrackedCharacter::GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const {
  // Only slot 0 counts; a grenade carried in slot 1 does not change the score.
  return AITracked_WeaponWords(m_owner->GetWeapon(0), weaponClass, weaponType);
}

float CAITrackedCharacter::Score(const CAITrackedObject& observer) const {
  RQ::Vector3 at;
  GetPosition(&at);
  // On top of distance and weapon come two cover terms, one for the observer and one for this
  // character. Both in cover rigs, with the observer's facing this way, add 0. A character outside
  // cover seen by an observer without a rig adds 200 + 200 = 400.
  float s = AITracked_DistanceScore(AITracked_Distance(*this, observer)) + WeaponTerm(*this);
  s += AITracked_CoverRule(observer, at, AITracked_Cos60());
  uint32_t kind = 0;
  bool hasUser = false;
  const bool inRig = GetRig(&kind, nullptr, nullptr, &hasUser);
  // A rig user with no rig counts as one outside cover.
  if (hasUser && (!inRig || kind != kAICoverRigKind)) s += 200.0f;
  return s;
}

// ---- the player ----

CAITrackedPlayer::CAITrackedPlayer(CPlayer* owner) : CAITrackedObject(true), m_owner(owner) {}

void CAITrackedPlayer::GetPosition(RQ::Vector3* out) const {
  if (out != nullptr) *out = PositionOf(*m_owner);
}

void CAITrackedPlayer::GetAimPoint(float, const RQ::Vector3&, RQ::Vector3* out) const {
  if (out != nullptr) *out = JointOf(*m_owner, kEyeJoint);
}

void CAITrackedPlayer::GetShotPoint(float angle, const RQ::Vector3& eye, RQ::Vector3* out) const {
  // The same rule as for a character, so shots at the player and at soldiers are raised alike.
  TrackedRaisedEyePoint(*m_owner, angle, eye, out);
}

int32_t CAITrackedPlayer::GetSide() const { return m_owner->GetTeam(); }
float CAITrackedPlayer::GetHealth() const { return m_owner->GetHealth(); }
CGameObject* CAITrackedPlayer::GetOwner() const { return m_owner; }
const FlexPropList* CAITrackedPlayer::GetGroupList() const { return TrackedGroupsOf(*m_owner); }
CRigUser* CAITrackedPlayer::GetRigUser() const { return m_owner->GetRigUser(); }

bool CAITrackedPlayer::GetRig(uint32_t* kind, RQ::Vector3* position, RQ::Vector3* forward,
                              bool* hasRigUser) const {
  const CRigUser* user = GetRigUser();
  if (hasRigUser != nullptr) *hasRigUser = user != nullptr;
  return AITracked_RigOf(user, kind, position, forward);
}

void CAITrackedPlayer::OnAttacked(CGameObject* attacker, float amount) {
  RQ::Vector3 at, from;
  m_owner->GetPosition(at);
  // Starting from the player's own position makes the direction zero when there is no attacker.
  from = at;
  if (attacker != nullptr) attacker->GetPosition(from);
  // Kept as it comes: the direction is not normalised.
  const RQ::Vector3 towards(at.x - from.x, at.y - from.y, at.z - from.z);
  TrackedSendAttack(*m_owner, attacker, amount, at, towards);
}

bool CAITrackedPlayer::GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const {
  // The weapon in hand is scored, so switching weapons can change the player's score at once.
  return AITracked_WeaponWords(m_owner->GetCurrentWeapon(), weaponClass, weaponType);
}

float CAITrackedPlayer::Score(const CAITrackedObject& observer) const {
  RQ::Vector3 at;
  GetPosition(&at);
  float s = AITracked_DistanceScore(AITracked_Distance(*this, observer)) + WeaponTerm(*this);
  // Added whatever rig the player is in, so the player's own cover does not lower the score. With
  // the observer's term the cover part is 200 or 400, where a character's can be 0.
  s += 200.0f;
  s += AITracked_CoverRule(observer, at, AITracked_Cos65());
  return s;
}
