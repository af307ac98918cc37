// The player's first-person arms and the avatar body that the other players see and hit: the
// arms type of a uniform, the arms' creation, the body's creation and release, and the body
// forwards of the player's actions.

#include "player/character/avatar_body.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

struct PlayerArmsByUniform {
  uint32_t uniform;
  uint32_t arms;
};

// By uniform id, ascending.
constexpr PlayerArmsByUniform kPlayerArmsTable[] = {
    {0x0a0cbde2u, 0x352cdbbbu}, {0x0c0e617eu, 0xfeeab38bu}, {0x10b6a631u, 0x9a651caau},
    {0x1cdbf773u, 0x5247dfb5u}, {0x370e6789u, 0xc5eab57cu}, {0x3788ba41u, 0x9311549eu},
    {0x39cbd1bfu, 0xc0e913a6u}, {0x3ce94eb3u, 0x01947356u}, {0x43f33f77u, 0x58f29249u},
    {0x4ae41c43u, 0xfba40fffu}, {0x4f34a4f3u, 0x3e8a28ceu}, {0x50b61ab4u, 0xa994d8adu},
    {0x56f4b1e8u, 0x53d4750au}, {0x609a75afu, 0x322acbf9u}, {0x61829b73u, 0xd5465239u},
    {0x748da73cu, 0x15584cbbu}, {0x7f73fd6bu, 0x3a57cf76u}, {0x7f9e8386u, 0x3266f220u},
    {0x8050db4eu, 0x7349a888u}, {0x979cec4du, 0x72ee901fu}, {0xa289f1a8u, 0x3d89dfb6u},
    {0xae60dd49u, 0x5c840fbcu}, {0xb58a0bfau, 0x2caab24fu}, {0xc066b44eu, 0x5560284bu},
    {0xc14e0623u, 0xc3d0e76au}, {0xc5663cb6u, 0x0ace21e6u}, {0xcb7cd213u, 0x53f8ffb4u},
    {0xd3d9f9c1u, 0x5b9ba7dau}, {0xd6ed5043u, 0x788204acu}, {0xe8e01e3bu, 0x6f15163cu},
    {0xee015317u, 0x78bc3f50u}, {0xf06cbfd9u, 0xcf0f1a2cu}, {0xf235ba45u, 0x0dce1d46u},
    {0xf2b3a5afu, 0x5e201171u}, {0xf55eacacu, 0xad475e31u},
};

// How far ahead of the player its body aims.
constexpr float kPlayerBodyAimDistance = 10.0f;

}  // namespace

// Takes the first matching row, and an unknown uniform gives 0. No row holds 0 as its arms id, so
// 0 can only mean not found. For example, 0x0a0cbde2 matches the first row and gives 0x352cdbbb.
uint32_t CPlayer::ArmsTypeForUniform(uint32_t uniform) const {
  for (const PlayerArmsByUniform& row : kPlayerArmsTable) {
    if (row.uniform == uniform) return row.arms;
  }
  return 0u;
}

CPlayerArms* CPlayer::CreateArms(uint32_t armsType, bool attach) {
  // Earlier arms go at the next flush: they may be inside this frame's scene walk.
  if (m_arms != nullptr) ReleaseHeldObject(m_arms);
  // Cleared before the factory is asked, so that each failure below leaves the player without arms
  // instead of with a pointer to the ones just released.
  m_arms = nullptr;
  CCharacterFactory* factory = CCharacterFactory::Instance();
  CCharacter* made = factory != nullptr ? factory->Create(armsType, kCharacterKindPlayerArms, nullptr)
                                        : nullptr;
  CPlayerArms* arms = made != nullptr ? made->AsPlayerArms() : nullptr;
  if (arms == nullptr) {
    // A character of another type was made for this call alone and goes straight back to the
    // factory. A non-null character also means that the factory pointer is not null here.
    if (made != nullptr) factory->Destroy(made);
    return nullptr;
  }
  // Stored before the weapons are hung below: AttachToArms is passed the weapon alone, so the new
  // arms have to be in the member by then.
  m_arms = arms;
  // Init queues the arms under the player.
  arms->Init(armsType, this);
  // Every weapon the player holds hangs at the new arms' hand.
  for (CPlayerWeapon* weapon : m_inventory) AttachToArms(weapon);
  if (m_currentWeapon != nullptr) arms->SetScriptHolder(m_currentWeapon->Script());
  // The hide flag counts only when the caller does not ask for attachment. With attach set and no
  // camera, nothing is queued and the arms stay as Init left them.
  if (attach) {
    if (CGameObject* camera = GetCamera()) QueueAttach(camera, this);
  } else if (m_hideNewArms != 0) {
    arms->SetHidden(true);
    if (m_currentWeapon != nullptr) m_currentWeapon->SetHeldHidden(true);
  }
  return arms;
}

// Can be called again, for instance after a change of uniform: the old body is released before the
// slot's uniform is read and a new body made. m_hasBody records whether Create succeeded, and the
// other methods test it.
void CPlayer::CreateAvatarBody() {
  if (m_hasBody != 0) {
    m_body.Release();
    m_hasBody = 0;
  }
  const uint32_t uniform = GetPlayerServices().GetSlotUniform(m_playerIndex);
  m_hasBody = m_body.Create(uniform) ? 1 : 0;
  if (CAvatarBody* body = m_body.Body()) {
    body->SetOwner(this, m_playerIndex);
    m_body.RemoveHeldWeapon();
  }
}

// The flag makes a second call do nothing, so the body is released once for each successful
// creation.
void CPlayer::ReleaseAvatarBody() {
  if (m_hasBody == 0) return;
  m_body.Release();
  m_hasBody = 0;
}

// Places the body at the player's world matrix and aims it at a point 10 units along the view.
// With an identity matrix, zero pitch and the player at the origin, row 1 is (0, 1, 0) and the aim
// point is (0, 10, 0).
void CPlayer::UpdateAvatarBody() {
  CAvatarBody* body = m_body.Body();
  if (body == nullptr) return;
  const RQ::Matrix4& world = WorldMatrix();
  m_body.SetTransform(world);
  // Only this copy is pitched. The body was given the unpitched matrix, so looking up or down
  // moves its aim point without tilting the whole figure.
  RQ::Matrix4 turned = world;
  RQ::Matrix4::RotateLocalX(turned, -m_pitch);
  const RQ::Vector3 aim = turned.Row(1);
  RQ::Vector3 at;
  GetPosition(at);
  body->SetAimPoint(at + aim * kPlayerBodyAimDistance);
}

// Needs a body but, unlike the forwards below, does not ask for a multiplayer game.
void CPlayer::StowOnBody(uint32_t modelId) {
  if (m_hasBody == 0) return;
  if (CAvatarBody* body = m_body.Body()) body->StowOnBack(modelId);
}

namespace {

// The body of a multiplayer player, or null.
CAvatarBody* PlayerForwardBody(const CPlayer& player) {
  // The shared gate of the forwards below: outside multiplayer or without a body they do nothing,
  // so callers need not check first.
  if (player.m_isMultiplayer == 0 || player.m_hasBody == 0) return nullptr;
  return player.m_body.Body();
}

}  // namespace

void CPlayer::DropHeldItem(const RQ::Vector3& /*position*/, const RQ::Vector3& direction,
                           float /*radius*/, float /*r*/) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->DropHeldItemOnce(direction);
}

void CPlayer::SetBodyActionCode(int32_t code) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetAction(code);
}

void CPlayer::SetBodyWeapon(CWeapon* weapon) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetHeldWeapon(weapon);
}

void CPlayer::SetBodyStance(int32_t stance) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetPoseIndex(stance);
}

void CPlayer::SetBodyJumping(bool on) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetJumping(on, true);
}

void CPlayer::SetBodySights(bool on) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetPoseFlag(on);
}

void CPlayer::SetBodyLean(float peek, float lean) {
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetLean(peek, lean);
}

void CPlayer::SetBodyDamage(const CDamageMessage* record) {
  if (record == nullptr) return;
  if (CAvatarBody* body = PlayerForwardBody(*this)) body->SetDamageRecord(*record);
}
