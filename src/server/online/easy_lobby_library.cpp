/*
 * Fills the log-in and game-manager entries of the EasyLobbyServices table with functions that
 * forward to the online library. Callers hold what LoginCreate and GameCreate return as untyped
 * handles and pass them back on later calls, where they are cast to the library's types again.
 * Step results, persona lists and error records are reduced here to the plain values the table's
 * signatures use. Nothing is stored in this layer.
 */
#include <cstring>

#include "online/lobby/lobby_game_manager.h"
#include "online/lobby/lobby_login.h"
#include "server/online/easy_lobby.h"

// The log-in front end and the game manager of the online library, as EasyLobby reaches
// them: thin casts from the table's untyped references.

namespace {

// The cast is unchecked, so the handle must be one that LoginCreate returned.
LobbyLogin* AsLogin(void* login) { return static_cast<LobbyLogin*>(login); }
LobbyGameManager* AsManager(void* manager) { return static_cast<LobbyGameManager*>(manager); }

// The front end calls back with its own record; EasyLobby's adapter takes the step and the
// status.
void ForwardStep(LobbyLogin* login, const LobbyLoginStepResult* result, void* ref) {
  // Without a result there is no step or status to report, so the adapter is not called.
  if (result != nullptr) EasyLobby::LoginStepAdapter(login, result->step, result->status, ref);
}

void* LoginCreate(LobbyApi* api) { return LobbyLoginCreate(api, nullptr); }
void LoginDestroy(void* login) {
  LobbyLoginDestroy(AsLogin(login));
}
int32_t LoginNavigate(void* login, int32_t step) { return LobbyLoginNavigate(AsLogin(login), step); }
int32_t LoginStep(void* login, int32_t step, const char* text, void* ref) {
  // ForwardStep stands between the two because the library's callback passes a record, while the
  // adapter takes step and status separately.
  return LobbyLoginStep(AsLogin(login), step, text, ForwardStep, ref);
}
int32_t LoginCurrentStep(void* login) { return LobbyLoginCurrentStep(AsLogin(login)); }
const char* LoginPersona(void* login, int32_t index) {
  const LobbyLoginPersonaList* list = LobbyLoginPersonas(AsLogin(login));
  // The index is held below kLobbyLoginPersonaCount as well as the list's own count.
  // LoginPersonaCount returns the count uncapped, so a caller looping up to it must be ready for
  // null.
  if (list == nullptr || index < 0 || index >= list->count || index >= kLobbyLoginPersonaCount) return nullptr;
  return list->names[index];
}
int32_t LoginPersonaCount(void* login) {
  const LobbyLoginPersonaList* list = LobbyLoginPersonas(AsLogin(login));
  return list != nullptr ? list->count : 0;
}
bool LoginError(void* login, int32_t step, EasyLobbyLoginError* error) {
  const LobbyLoginErrorRecord* record = LobbyLoginError(AsLogin(login), step);
  // With no record the caller's struct is left untouched, so read it only after true. On success
  // it receives the record's string pointers, not copies of the text.
  if (record == nullptr) return false;
  *error = EasyLobbyLoginError{record->title, record->message, record->advice,
                               LobbyLoginErrorIndex(AsLogin(login), record)};
  return true;
}

void* GameCreate(LobbyApi* api, ConnApiRef* connApi) { return LobbyGameManagerCreate(api, connApi); }
void GameDestroy(void* manager) { LobbyGameManagerDestroy(AsManager(manager)); }
void GameSetPersona(void* manager, const char* persona) { LobbyGameManagerSetPersona(AsManager(manager), persona); }
int32_t GameHost(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref) {
  return LobbyGameCreate(AsManager(manager), text, fn, ref);
}
int32_t GameJoin(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref) {
  return LobbyGameJoin(AsManager(manager), text, fn, ref);
}
int32_t GameQuickJoin(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref) {
  return LobbyGameQuickJoin(AsManager(manager), text, fn, ref);
}
int32_t GameStart(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref) {
  return LobbyGameStart(AsManager(manager), text, fn, ref);
}
int32_t GameLeave(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref) {
  return LobbyLeaveGame(AsManager(manager), text, fn, ref);
}
void GameCheckInvite(void* manager) { LobbyGameCheckInvite(AsManager(manager), nullptr, 0, nullptr, nullptr); }

}  // namespace

// Sets only the log-in and game entries; the lobby, ConnApi and UPnP entries keep what they held.
// The table must not be null.
void EasyLobbyInstallLoginAndGames(EasyLobbyServices* services) {
  services->loginCreate = LoginCreate;
  services->loginDestroy = LoginDestroy;
  services->loginNavigate = LoginNavigate;
  services->loginStep = LoginStep;
  services->loginCurrentStep = LoginCurrentStep;
  services->loginPersona = LoginPersona;
  services->loginPersonaCount = LoginPersonaCount;
  services->loginError = LoginError;
  services->gameCreate = GameCreate;
  services->gameDestroy = GameDestroy;
  services->gameSetPersona = GameSetPersona;
  services->gameHost = GameHost;
  services->gameJoin = GameJoin;
  services->gameQuickJoin = GameQuickJoin;
  services->gameStart = GameStart;
  services->gameLeave = GameLeave;
  services->gameCheckInvite = GameCheckInvite;
}
