#include "object/game_object.h"

// TODO(pending): the game-object base and the scene's deferred attach.
void CGameObject::Update(float) {}
CPlayer* CGameObject::AsPlayer() { return nullptr; }
int32_t CGameObject::GetTeamCode() const { return 0; }
void CGameObject::Destroy() {}
void QueueAttach(CGameObject*, CGameObject*) {}
