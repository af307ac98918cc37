/*
 * Flags a running item timer as a change, then updates the player.
 */
#include "net/game/net_player.h"

void NetPlayer::Update(float ticks) {
  if (m_itemTimerOn != 0) m_changeWord |= kChangeItemTimer;
  CPlayer::Update(ticks);
}
