#include "server/mp_game_mgr.h"

void CreateMPGameMgr() {}  // TODO(pending): multiplayer game manager
void DeleteMPGameMgr() {}  // TODO(pending): multiplayer game manager
