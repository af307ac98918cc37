/*
 * Returns player 0's tracked position through a cache, so without a player or trackable the last
 * known position comes back.
 */
#include "player/character/soldier.h"

#include "object/entity/ai_tracked_objects.h"
#include "object/scene/scene_root.h"
#include "player/player.h"

void CSoldier::CacheTargetPlayerPosition(RQ::Vector3& out) {
  CPlayer* player = GetPlayerByIndex(0);
  const CAITrackedObject* tracked = player != nullptr ? player->GetAITrackable() : nullptr;
  if (tracked != nullptr) tracked->GetPosition(&m_cachedTargetPosition);
  out = m_cachedTargetPosition;
}
