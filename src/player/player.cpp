#include "player/player.h"

// TODO(pending): the player class.
CCharacter* CPlayer::GetCharacter() { return nullptr; }
NetAvatar* CPlayer::GetNetAvatar() { return nullptr; }
int32_t CPlayer::GetIndex() const { return 0; }
int32_t CPlayer::GetTeam() const { return 0; }
float CPlayer::GetHealth() const { return 0.0f; }
void CPlayer::RespawnNow() {}
void CPlayer::ResetAndRespawn() {}
RQ::Vector3 CPlayer::GetForward() const { return RQ::Vector3(); }
float CPlayer::GetMeleeWeaponDamage() const { return 0.0f; }
bool CPlayer::TakeDamage(float, const CDamageMessage&) { return false; }

bool PlayerCode_IsLevelEnding() { return false; }
