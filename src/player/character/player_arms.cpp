#include "player/character/player_arms.h"

#include "weapons/player_weapon_types.h"

void CPlayerArms::SetArmsType(uint32_t typeId) {
  m_typeId = typeId;
  m_record = PlayerArmsType::FindRecord(typeId);
}
