#include "player/player_base.h"

CPlayerBase::~CPlayerBase() = default;

void CPlayerBase::DeleteInput() {
  delete m_input;
  m_input = nullptr;
}

void CPlayerBase::CopyInput(CPlayerBase* other) {
  if (other == nullptr || other == this) return;
  m_input = other->m_input;
  other->m_input = nullptr;
}
