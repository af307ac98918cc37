#include "player/player_base.h"

CInputHandler::~CInputHandler() = default;

CPlayerBase::~CPlayerBase() { DeleteInput(); }

void CPlayerBase::DeleteInput() {
  // Cleared, so that a second delete (the destructor's) finds nothing.
  delete m_input;
  m_input = nullptr;
}

void CPlayerBase::CopyInput(CPlayerBase* other) {
  if (other == nullptr || other == this) return;
  m_input = other->m_input;
  other->m_input = nullptr;
}
