#pragma once

// The lobby game manager ('gmgr'): creates, joins, starts and leaves lobby games through the
// lobby API and keeps a ConnApi's peer list in line with the game's player list. It listens
// to the lobby API's notifications ('user', 'game', 'play'), chains itself in front of the
// ConnApi callback and runs a main-side idle callback. Main thread only.

#include <cstdint>

#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_records.h"

struct ConnApiRef;
struct ConnApiCbInfo;

// Game states.
constexpr int32_t kLobbyGameNone = 0;
constexpr int32_t kLobbyGameHosting = 1;
constexpr int32_t kLobbyGameWaiting = 2;  // waiting for ConnApi to leave its previous game
constexpr int32_t kLobbyGameEnded = 3;
constexpr int32_t kLobbyGameJoined = 4;

// Status values told to the status callback.
constexpr int32_t kLobbyGameStatusStarted = 0;
constexpr int32_t kLobbyGameStatusEnded = 3;

// System flag asked for when host migration is on.
constexpr int32_t kLobbyGameHostMigration = 0x2000;

// Longest 'gcre' text, and the room for any other request text.
constexpr int32_t kLobbyGameCreateText = 511;
constexpr int32_t kLobbyGameRequestText = 1024;

// Result of a game operation in the wrong game state (nothing is sent); a text that does
// not fit is refused with kLobbyApiRefused.
constexpr int32_t kLobbyGameWrongState = -1;

// The ConnApi callback as "cbfp"/"cbup" hand it out.
using LobbyGameConnApiFn = void (*)(ConnApiRef* connApi, const ConnApiCbInfo* event, void* userData);

struct LobbyGameManager {
  LobbyApi* api;
  ConnApiRef* connApi;
  uint32_t memGroup;
  int32_t lobbyHandle;  // the kind-4 callback, -1 none
  LobbyGameRecord game;
  LobbyGameRecord pending;
  int32_t pendingHeld;  // 1 while `pending` holds a record to apply
  int32_t state;
  int32_t status;
  // The status callback: the callback of the last create, join or quick join. It is told
  // each status change as a kind-4 message with command 'gmgr' and the status as result.
  LobbyApiCallbackFn statusCallback;
  void* statusRef;
  LobbyGameConnApiFn previousCallback;
  void* previousRef;
  char persona[16];
  uint8_t autoJoin;
  uint8_t hostMigration;
  int8_t lockCount;
  int32_t idleAdded;
};

// Null when memory is short or a callback cannot be registered.
LobbyGameManager* LobbyGameManagerCreate(LobbyApi* api, ConnApiRef* connApi);
// Gives ConnApi its previous callback back; the manager may be null.
void LobbyGameManagerDestroy(LobbyGameManager* manager);
// At most 15 characters are kept.
void LobbyGameManagerSetPersona(LobbyGameManager* manager, const char* persona);

// Each returns the lobby request's identifier, kLobbyGameWrongState, or the lobby API's
// negative result (a text that does not fit: kLobbyApiRefused). The callback gets the reply
// and, for create, join and quick join, the later status changes.
int32_t LobbyGameCreate(LobbyGameManager* manager, const char* text, LobbyApiCallbackFn callback,
                        void* ref);
int32_t LobbyGameJoin(LobbyGameManager* manager, const char* text, LobbyApiCallbackFn callback,
                      void* ref);
int32_t LobbyGameQuickJoin(LobbyGameManager* manager, const char* text, LobbyApiCallbackFn callback,
                           void* ref);
int32_t LobbyGameStart(LobbyGameManager* manager, const char* text, LobbyApiCallbackFn callback,
                       void* ref);
// 'gdel' while hosting, else 'glea'.
int32_t LobbyLeaveGame(LobbyGameManager* manager, const char* text, LobbyApiCallbackFn callback,
                       void* ref);
// 'gcre', 'gjoi', 'gqwk', 'gsta' and 'glea' go to the operations above; any other command
// straight to LobbyApiRequest.
int32_t LobbyGameRequest(LobbyGameManager* manager, uint32_t command, const char* text,
                         LobbyApiCallbackFn callback, void* ref);
// Hosting only: asks the service for the member's machine address ('madr' with PERS). The
// invitation text is not used: ConnApi has no invitations.
int32_t LobbyGameFindAddress(LobbyGameManager* manager, const char* persona, const char* invitation,
                             LobbyApiCallbackFn callback, void* ref);
// Looks for a pending invitation. The address demangler client keeps none, so there is
// never one: 0, nothing joined, the buffer emptied when given.
int32_t LobbyGameCheckInvite(LobbyGameManager* manager, char* buffer, int32_t size,
                             LobbyApiCallbackFn callback, void* ref);
// 'auto' auto-join, 'mgrt' host migration, 'lock' 1 / 0 nested lock and unlock. 0, or -1 for
// an unknown selector or an unlock without a lock.
int32_t LobbyGameControl(LobbyGameManager* manager, uint32_t selector, int32_t value);
// 'idle' 1 when there is no game; 'stat' the game state; 'lock' the lock count; -1 unknown.
int32_t LobbyGameStatus(LobbyGameManager* manager, uint32_t selector);
