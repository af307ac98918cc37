/*
 * Copies fixed-length word arrays into avatar bodies and soldiers; the array-reference parameters
 * make the compiler reject a plain pointer or a shorter array.
 */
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
