#include "player/character/player_arms.h"

#include "object/render/render_node.h"
#include "player/player.h"
#include "weapons/player_weapon_types.h"

void CPlayerArms::Update(float dt) {
  if (RenderNode* node = GetRenderNode()) node->UpdateLightFade(dt);
  // A player with an index poses his arms himself.
  CGameObject* parent = Parent();
  const CPlayer* player = parent != nullptr ? parent->AsPlayer() : nullptr;
  if (player == nullptr || player->GetPlayerIndex() == -1) UpdateAnimation(dt);
}

void CPlayerArms::PostPhysicsUpdate(float) {
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(m_hidden ? 0 : 1);
}

void CPlayerArms::SetArmsType(uint32_t typeId) {
  m_typeId = typeId;
  m_record = PlayerArmsType::FindRecord(typeId);
}
