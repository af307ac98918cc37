#include <algorithm>

#include "player/character/avatar_body.h"
#include "player/character/soldier.h"

void CAvatarBody::SetBodyWords(const uint32_t (&words)[3]) {
  std::copy(words, words + 3, m_bodyWords);
}

void CSoldier::SetBodyWords(const uint32_t (&words)[3]) {
  std::copy(words, words + 3, m_bodyWords);
}

void CSoldier::SetSoldierWords(const uint32_t (&words)[2]) {
  std::copy(words, words + 2, m_soldierWords);
}

void CSoldier::SetOwnedProp(uint32_t modelId, CGameObject* prop) {
  if (m_pOwnedProp != nullptr && m_pOwnedProp != prop) delete m_pOwnedProp;
  m_ownedPropModel = modelId;
  m_pOwnedProp = prop;
}

CSoldier::~CSoldier() {
  if (m_pOwnedProp != nullptr) {
    CGameObject* prop = m_pOwnedProp;
    m_pOwnedProp = nullptr;
    delete prop;
  }
}
