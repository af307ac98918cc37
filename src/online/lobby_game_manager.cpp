/*
 * Answers the game manager calls with fixed results and keeps no state. Creation returns null and
 * the game requests return -1 without running their callback, so a caller must act on the return
 * value and not wait for an answer.
 */
#include "online/lobby_game_manager.h"

LobbyGameManager* LobbyGameManagerCreate(LobbyApi*, ConnApiRef*) { return nullptr; }
void LobbyGameManagerDestroy(LobbyGameManager*) {}
void LobbyGameManagerSetPersona(LobbyGameManager*, const char*) {}
int32_t LobbyGameCreate(LobbyGameManager*, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyGameJoin(LobbyGameManager*, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyGameQuickJoin(LobbyGameManager*, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyGameStart(LobbyGameManager*, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyLeaveGame(LobbyGameManager*, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyGameRequest(LobbyGameManager*, uint32_t, const char*, LobbyApiCallbackFn, void*) { return -1; }
int32_t LobbyGameFindAddress(LobbyGameManager*, const char*, const char*, LobbyApiCallbackFn, void*) {
  return -1;
}
// Unlike the requests above, this returns 0 and leaves an empty string, so the buffer can be read
// afterwards; a null buffer or a size of 0 is not touched.
int32_t LobbyGameCheckInvite(LobbyGameManager*, char* buffer, int32_t size, LobbyApiCallbackFn, void*) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}
int32_t LobbyGameControl(LobbyGameManager*, uint32_t, int32_t) { return -1; }
int32_t LobbyGameStatus(LobbyGameManager*, uint32_t) { return -1; }
