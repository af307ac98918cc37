#pragma once

// TODO(pending): the multiplayer game manager.
void CreateMPGameMgr();
void DeleteMPGameMgr();
