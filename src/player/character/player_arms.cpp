/*
 * Drives a player's first-person arms by turning clip and weapon action names into animations on
 * one of two layers. Each layer has its own notice, which takes the caller's id before the start
 * and is then either armed by the graph's acceptance or held for the next update after a miss.
 * Both update paths post held notices before anything else. Init must make the spine mask before a
 * spine clip is played, since the layer choice depends on finding it.
 */
#include "player/character/player_arms.h"

#include <cstring>
#include <string>

#include "object/entity/world.h"
#include "object/render/render_node.h"
#include "player/character/character_hooks.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "weapons/first_person_anim.h"
#include "weapons/player_weapon_types.h"

namespace {

constexpr const char* kArmsInitialSpineClip = "Spine_Idle_Standing";
constexpr float kArmsInitialSpineBlend = 0.15f;
// Flag 1 plays weapon actions, 0 spine clips.
constexpr uint8_t kArmsActionFlag = 1;
constexpr uint8_t kArmsSpineFlag = 0;

// A full name that fits the graph's buffer: shorter than 256 characters. A longer one is never
// cut, which could name another animation.
bool ArmsNameFits(const char* name) {
  // strnlen stops at the limit, so a name of 255 characters passes, one of 256 fails, and nothing
  // past the buffer size is read.
  return name != nullptr && strnlen(name, kFirstPersonNameBytes) < kFirstPersonNameBytes;
}

}  // namespace

void CPlayerArms::Update(float dt) {
  PostHeldNotices();
  if (RenderNode* node = GetRenderNode()) node->UpdateLightFade(dt);
  // A player with an index poses his arms himself.
  CGameObject* parent = Parent();
  const CPlayer* player = parent != nullptr ? parent->AsPlayer() : nullptr;
  // An index of -1, or a parent that is no player, means nobody else advances the graph. Running
  // this for an indexed player too would advance the animation twice.
  if (player == nullptr || player->GetPlayerIndex() == -1) UpdateAnimation(dt);
}

void CPlayerArms::UpdateAnimation(float ticks) {
  PostHeldNotices();
  CCharacter::UpdateAnimation(ticks);
}

void CPlayerArms::PostPhysicsUpdate(float) {
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(m_hidden ? 0 : 1);
}

void CPlayerArms::SendScriptMessage(int32_t messageId, uintptr_t data) {
  // The script holder hears the message before the parent does, and the parent gets it whether or
  // not there is a script.
  if (m_pScriptHolder != nullptr) ScriptObject_SendMessage(&m_pScriptHolder, messageId, data, 0);
  if (CGameObject* parent = Parent()) parent->SendScriptMessage(messageId, data);
}

void CPlayerArms::SetArmsType(uint32_t typeId) {
  m_typeId = typeId;
  m_record = PlayerArmsType::FindRecord(typeId);
}

void CPlayerArms::Init(uint32_t typeId, CGameObject* owner) {
  m_typeId = typeId;
  RQ::Matrix4 identity;
  identity.Identity();
  SetLocalMatrix(identity);
  if (CPlayer* player = owner != nullptr ? owner->AsPlayer() : nullptr) {
    if (RenderNode* node = GetRenderNode()) {
      node->SetSkin(1, 1, static_cast<uint8_t>(player->GetPlayerIndex()));
    }
  }
  // This has to come before the spine clip below: without a mask PlayLayerAnimation would put that
  // clip on the whole body.
  SetupSpineMask();
  // Under the owner at the next flush of the scene's operations (the scene root for none).
  QueueAttach(this, owner);
  m_weaponShown = 0;
  PlaySpineAnimation(kArmsInitialSpineClip, kArmsSpineLayer, kAnimNoticeNone,
                     kArmsInitialSpineBlend);
}

void CPlayerArms::SetupSpineMask() { ArmsSpineMaskFor(*GetSkeleton()); }

Kesta::Character::JointMask* CPlayerArms::SpineMask() const {
  return FindArmsSpineMask(m_skeleton.GetSkeleton());
}

bool CPlayerArms::StartNamed(const char* name, CAnimNotice& notice,
                             Kesta::Character::JointMask* mask, uint8_t flag, float blendSeconds) {
  if (ArmsNameFits(name) &&
      GetAnimGraph()->PlayAnimation(name, &notice, mask, nullptr, flag, blendSeconds)) {
    // Armed only once the graph has accepted the name; a miss takes the other path and leaves the
    // notice held instead.
    notice.Arm();
    if (mask != nullptr) GetAnimGraph()->FindStateEntry(mask);
    return true;
  }
  // The previous animation plays on, and the notice waits for no end of it.
  FirstPersonAnim_AlertMissingState(name);
  notice.HoldForNextUpdate();
  return false;
}

int32_t CPlayerArms::PlayLayerAnimation(const char* name, int32_t noticeId, int32_t layer,
                                        float blendSeconds, uint8_t flag) {
  Kesta::Character::JointMask* mask = layer == kArmsSpineLayer ? SpineMask() : nullptr;
  // Without a spine mask for this skeleton the spine layer is the whole body.
  CAnimNotice& notice = mask != nullptr ? m_spineNotice : m_bodyNotice;
  if (mask != nullptr) {
    GetAnimGraph()->FindStateEntry(mask);
    // A masked start drops the caller's blend time, so Init's 0.15 seconds count only when the
    // skeleton has no spine mask.
    blendSeconds = 0.0f;
  }
  notice.Take(noticeId, this);
  // The result is dropped because StartNamed has already reported a miss, so callers cannot tell
  // one from the return value.
  StartNamed(name, notice, mask, flag, blendSeconds);
  return 0;
}

void CPlayerArms::PlaySpineAnimation(const char* clip, int32_t layer, int32_t noticeId,
                                     float blendSeconds) {
  const std::string name = std::string("Spine:") + (clip != nullptr ? clip : "");
  PlayLayerAnimation(name.c_str(), noticeId, layer, blendSeconds, kArmsSpineFlag);
}

void CPlayerArms::PostHeldNotices() {
  m_bodyNotice.PostHeld();
  m_spineNotice.PostHeld();
}

int32_t CPlayerArms::RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) {
  return CharacterHooks_RunStateChoiceScript(this, buffer, size, name);
}

float CPlayerArms::EvaluateParameter(const AnimExpressionRecord& expression,
                                     const char* defaultName) {
  return CharacterHooks_EvaluateScriptExpression(this, expression, defaultName);
}

bool ArmsStateLookup(CPlayerArms* arms, CPlayerWeapon* weapon, const char* animation,
                     int32_t /*ignored*/, int32_t noticeId, float blendSeconds) {
  if (arms == nullptr || weapon == nullptr) return false;
  const std::string name =
      std::string(weapon->Name()) + "Hands:" + (animation != nullptr ? animation : "");
  // Hands actions use the whole-body notice and a null mask, so unlike spine clips they keep the
  // caller's blend time.
  arms->m_bodyNotice.Take(noticeId, arms);
  return arms->StartNamed(name.c_str(), arms->m_bodyNotice, nullptr, kArmsActionFlag,
                          blendSeconds);
}
