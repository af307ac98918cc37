#include "player/character/soldier.h"

void CSoldier::CacheTargetPlayerPosition(RQ::Vector3& out) {
  // TODO(pending): the first player's trackable part and its position query come with the
  // AI's tracked objects; no player has one yet, so the kept position stays.
  out = m_cachedTargetPosition;
}
