/*
 * Keeps ConnApi's links in line with the lobby's record of the game the own user is in. Requests
 * go out through LobbyApiRequest and do not change the state themselves; the lobby's notices do,
 * running through OnNotice and OnGame to Apply, which starts a game or compares player lists.
 * While the lock count is above zero, the newest record is held instead and applied when the last
 * lock goes. The manager takes such a lock itself while ConnApi is still leaving a game, and the
 * idle step releases it. The persona must be set before a game starts, since it decides between
 * hosting and joining.
 */
#include "online/lobby/lobby_game_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/core/lobby_hash.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_memgroup.h"
#include "online/services/tag_field.h"

namespace {

constexpr uint32_t kLobbyGameManagerTag = FourCC("gmgr");

const LobbyUserRecord* OwnUser(LobbyGameManager* m) {
  return static_cast<const LobbyUserRecord*>(LobbyApiGetData(m->api, FourCC("self")));
}

// The count comes from the record, so it is capped at the size of the player array before it
// bounds a loop.
int32_t Players(const LobbyGameRecord& game) { return std::min(game.playerCount, kLobbyGamePlayers); }

bool HasPlayer(const LobbyGameRecord& game, const char* persona) {
  for (int32_t i = 0; i < Players(game); ++i) {
    if (LobbyNameCompare(game.players[i].persona, persona) == 0) return true;
  }
  return false;
}

// A player as ConnApi wants it: the lobby's addresses, the machine address text as the
// owner block; ConnApi names the link after the two addresses.
ConnApiClientInfo Describe(const LobbyGamePlayer& player) {
  ConnApiClientInfo info;
  std::memset(&info, 0, sizeof info);
  info.publicAddress = player.address;
  info.privateAddress = player.privateAddress;
  static_assert(sizeof info.block == sizeof player.machineAddress, "the owner block is the machine address");
  std::memcpy(info.block, player.machineAddress, sizeof info.block);
  TagFieldCopy(info.persona, sizeof info.persona, player.persona);
  return info;
}

// The status is stored before the callback runs, so the callback already sees it in the manager.
// The message lives on the stack and is valid only during the call.
void TellStatus(LobbyGameManager* m, int32_t status) {
  m->status = status;
  if (m->statusCallback == nullptr) return;
  const LobbyApiMessage message{0, kLobbyApiKindNotice, FourCC("gmgr"), status, "", 0};
  m->statusCallback(m->api, &message, m->statusRef);
}

// Locks nest. The first one drops a record left over from an earlier hold, so Lock must come
// before Hold. The count stops at INT8_MAX rather than wrapping.
void Lock(LobbyGameManager* m) {
  if (m->lockCount == 0) m->pendingHeld = 0;
  if (m->lockCount < INT8_MAX) ++m->lockCount;
}

// There is one slot: a later record replaces the held one, so only the newest is applied on
// release.
void Hold(LobbyGameManager* m, const LobbyGameRecord& record) {
  m->pending = record;
  m->pendingHeld = 1;
}

// Clearing the game makes its player count 0, which Apply takes as the sign that the next record
// starts a game. The status goes out last, when state and game are already reset.
void GameEnded(LobbyGameManager* m) {
  ConnApiDisconnect(m->connApi);
  if (m->state == kLobbyGameWaiting && m->lockCount > 0) {
    // The wait's own lock: its held record belongs to the game that ended.
    --m->lockCount;
    // The count is lowered directly and not through Unlock, which could apply the held record and
    // start the ended game again. With the flag cleared, a lock the caller still holds has nothing
    // to apply either.
    m->pendingHeld = 0;
  }
  m->state = kLobbyGameNone;
  std::memset(&m->game, 0, sizeof m->game);
  TellStatus(m, kLobbyGameStatusEnded);
}

void GameStart(LobbyGameManager* m, const LobbyGameRecord& record) {
  TellStatus(m, kLobbyGameStatusStarted);
  // m->game stays empty on this path, so the release comes back through Apply into this function
  // and tries again.
  if (ConnApiStatus(m->connApi, FourCC("ingm"), nullptr, 0) > 0) {
    // Started once ConnApi has left its previous game (the idle step).
    Lock(m);
    Hold(m, record);
    m->state = kLobbyGameWaiting;
    return;
  }
  const int32_t count = Players(record);
  // At least one element is allocated, so an empty player list still yields a valid pointer. If
  // the allocation fails, m->game is still empty and the next record applied tries the start
  // again.
  std::unique_ptr<ConnApiClientInfo[]> clients(new (std::nothrow) ConnApiClientInfo[count > 0 ? count : 1]);
  if (clients == nullptr) return;
  for (int32_t i = 0; i < count; ++i) clients[i] = Describe(record.players[i]);
  char key[sizeof record.session];
  TagFieldCopy(key, sizeof key, record.session);
  ConnApiControl(m->connApi, FourCC("tunl"), -1, -1, key);
  // The record becomes the current one before ConnApi is told to host or connect. The game's
  // identifier serves as the session number, so every player who works from the same record passes
  // the same number.
  m->game = record;
  const uint32_t session = static_cast<uint32_t>(record.ident);
  // The own persona being the host's name is all that selects hosting; any other name, or a
  // persona not yet set, joins.
  if (LobbyNameCompare(record.host, m->persona) == 0) {
    m->state = kLobbyGameHosting;
    ConnApiHost(m->connApi, clients.get(), count, session);
  } else {
    m->state = kLobbyGameJoined;
    ConnApiConnect(m->connApi, clients.get(), count, session);
  }
}

// False when the own persona left the list, which ends the game for this side.
bool ComparePlayers(LobbyGameManager* m, const LobbyGameRecord& previous, const LobbyGameRecord& next) {
  for (int32_t i = 0; i < Players(previous); ++i) {
    const char* persona = previous.players[i].persona;
    if (HasPlayer(next, persona)) continue;
    if (LobbyNameCompare(persona, m->persona) == 0) {
      GameEnded(m);
      return false;
    }
    ConnApiRemoveClient(m->connApi, persona, 0);
  }
  for (int32_t i = 0; i < Players(next); ++i) {
    if (HasPlayer(previous, next.players[i].persona)) continue;
    const ConnApiClientInfo info = Describe(next.players[i]);
    ConnApiAddClient(m->connApi, &info);
  }
  return true;
}

// A record that is not held: it starts the game, or its player list is compared with the
// current one, and it becomes the current one.
void Apply(LobbyGameManager* m, const LobbyGameRecord& record) {
  if (Players(m->game) == 0) {
    GameStart(m, record);
    return;
  }
  // A copy, because GameEnded clears m->game while ComparePlayers may still be working from the
  // previous list.
  const LobbyGameRecord previous = m->game;
  if (ComparePlayers(m, previous, record)) m->game = record;
}

// Returns -1 when no lock is held. Only the release that brings the count to 0 applies the held
// record.
int32_t Unlock(LobbyGameManager* m) {
  if (m->lockCount <= 0) return -1;
  if (--m->lockCount == 0 && m->pendingHeld) {
    // The flag is cleared and the record copied before Apply, because GameStart may find ConnApi
    // still busy and hold the record again. Clearing the flag afterwards would lose that new hold.
    m->pendingHeld = 0;
    const LobbyGameRecord record = m->pending;
    Apply(m, record);
  }
  return 0;
}

void OnGame(LobbyGameManager* m, const LobbyGameRecord& record) {
  // A record without a name stands for a game that is no more (as '+agm' removes one).
  if (record.name[0] == '\0') {
    if (m->state != kLobbyGameNone) GameEnded(m);
    return;
  }
  // This comes before the lock test, so a change of host drops the links even while the caller
  // holds a lock. The wait then adds its own lock: a count of 1 becomes 2, the idle step brings it
  // back to 1, and the caller's release starts the game. Records that arrive meanwhile find
  // m->game empty and just replace the held one.
  if (Players(m->game) > 0 && LobbyNameCompare(record.host, m->game.host) != 0) {
    // A new host: every link goes, and the game starts again under it once ConnApi is out.
    ConnApiDisconnect(m->connApi);
    Lock(m);
    std::memset(&m->game, 0, sizeof m->game);
    m->state = kLobbyGameWaiting;
    Hold(m, record);
    return;
  }
  if (m->lockCount > 0) {
    Hold(m, record);
    return;
  }
  Apply(m, record);
}

// Takes in the lobby's notices. A 'user' notice can only end the game, 'game' can start, change or
// end it, and 'play' only adjusts the lists of a running one. Records of other games are dropped
// by comparing identifiers.
void OnNotice(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  auto* m = static_cast<LobbyGameManager*>(ref);
  const uint32_t command = message->command;
  if (command != FourCC("user") && command != FourCC("game") && command != FourCC("play")) return;
  const LobbyUserRecord* self = OwnUser(m);
  // An own user that is not known counts as being in no game, just like a game identifier of 0.
  const int32_t ownGame = self != nullptr ? self->gameIdent : 0;
  if (command == FourCC("user")) {
    if (ownGame == 0 && m->state != kLobbyGameNone) GameEnded(m);
    return;
  }
  if (ownGame == 0 || message->text == nullptr) return;
  std::unique_ptr<LobbyGameRecord> record(new (std::nothrow) LobbyGameRecord);
  if (record == nullptr) return;
  LobbyDecodeGame(record.get(), message->text);
  if (record->ident != ownGame) return;
  if (command == FourCC("game")) {
    OnGame(m, *record);
    return;
  }
  // 'play': the session runs; the lists are brought in line.
  if ((m->state != kLobbyGameHosting && m->state != kLobbyGameJoined) || Players(m->game) == 0) return;
  if (record->name[0] == '\0') return;
  if (m->lockCount > 0) {
    Hold(m, *record);
    return;
  }
  const LobbyGameRecord previous = m->game;
  if (ComparePlayers(m, previous, *record)) m->game = *record;
}

// Stands in ConnApi's callback slot and passes each event on to the callback that was there
// before, with that callback's own reference.
void OnConnApi(ConnApiRef* connApi, const ConnApiCbInfo* event, void* userData) {
  auto* m = static_cast<LobbyGameManager*>(userData);
  if (m->previousCallback != nullptr) m->previousCallback(connApi, event, m->previousRef);
}

// Releases the manager's own lock once ConnApi reports that it is out of the previous game. With
// 'auto' off this never happens, and the caller has to release the lock through LobbyGameControl.
void Idle(void* ref, uint32_t) {
  auto* m = static_cast<LobbyGameManager*>(ref);
  if (!m->autoJoin || m->state != kLobbyGameWaiting) return;
  if (ConnApiStatus(m->connApi, FourCC("ingm"), nullptr, 0) != 0) return;
  // Ended first: the release may start the held game, whose state must stand.
  m->state = kLobbyGameEnded;
  Unlock(m);
}

// Sends the text unless it is longer than `limit` characters.
int32_t GameSend(LobbyGameManager* m, uint32_t command, const char* text, int32_t limit, LobbyApiCallbackFn callback,
             void* ref) {
  if (text == nullptr) text = "";
  if (std::strlen(text) > static_cast<size_t>(limit)) return kLobbyApiRefused;
  return LobbyApiRequest(m->api, command, text, callback, ref);
}

// Common path of the two join requests, allowed only while no game is on. The callback is kept
// besides being passed on, so it receives the reply to the request and later the 'gmgr' status
// notices, until another create or join replaces it.
int32_t Enter(LobbyGameManager* m, uint32_t command, const char* text, LobbyApiCallbackFn callback, void* ref) {
  if (m == nullptr || m->state != kLobbyGameNone) return kLobbyGameWrongState;
  if (text == nullptr) text = "";
  // The limit counts the terminator, so the longest text has kLobbyGameRequestText - 1 characters.
  if (std::strlen(text) >= static_cast<size_t>(kLobbyGameRequestText)) return kLobbyApiRefused;
  std::memset(&m->game, 0, sizeof m->game);
  m->statusCallback = callback;
  m->statusRef = ref;
  return LobbyApiRequest(m->api, command, text, callback, ref);
}

}  // namespace

LobbyGameManager* LobbyGameManagerCreate(LobbyApi* api, ConnApiRef* connApi) {
  if (api == nullptr || connApi == nullptr) return nullptr;
  // The group is remembered because the block must be freed with the group it was allocated from,
  // and the current group may be another one by then.
  const uint32_t group = SdkMemGroupCurrent();
  auto* m = static_cast<LobbyGameManager*>(P2PNet_MemAlloc(sizeof(LobbyGameManager), kLobbyGameManagerTag, group));
  if (m == nullptr) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->api = api;
  m->connApi = connApi;
  m->memGroup = group;
  m->lobbyHandle = LobbyApiAddCallback(api, kLobbyApiKindNotice, OnNotice, m);
  // Nothing has been changed in ConnApi up to here, so freeing the block is all the undoing
  // needed.
  if (m->lobbyHandle < 0) {
    P2PNet_MemFree(m, kLobbyGameManagerTag, group);
    return nullptr;
  }
  // The callback and reference in place are read before they are overwritten; OnConnApi forwards
  // to them and LobbyGameManagerDestroy puts them back.
  ConnApiStatus(connApi, FourCC("cbfp"), &m->previousCallback, sizeof m->previousCallback);
  ConnApiStatus(connApi, FourCC("cbup"), &m->previousRef, sizeof m->previousRef);
  ConnApiControl(connApi, FourCC("cbfp"), 0, 0, reinterpret_cast<void*>(&OnConnApi));
  ConnApiControl(connApi, FourCC("cbup"), 0, 0, m);
  m->autoJoin = 1;
  // A failure here does not fail the creation; a waiting game then starts only when the caller
  // releases the lock.
  m->idleAdded = NetConnIdleAdd(Idle, m) == 0 ? 1 : 0;
  return m;
}

// All three hooks carry m as their reference, so they must go before the block is freed. The saved
// ConnApi callback is written back unconditionally: whoever hooked ConnApi after this manager must
// unhook first.
void LobbyGameManagerDestroy(LobbyGameManager* m) {
  if (m == nullptr) return;
  if (m->idleAdded) NetConnIdleDel(Idle, m);
  ConnApiControl(m->connApi, FourCC("cbup"), 0, 0, m->previousRef);
  ConnApiControl(m->connApi, FourCC("cbfp"), 0, 0, reinterpret_cast<void*>(m->previousCallback));
  LobbyApiDelCallback(m->api, m->lobbyHandle);
  const uint32_t group = m->memGroup;
  P2PNet_MemFree(m, kLobbyGameManagerTag, group);
}

// GameStart compares this name with the host's, and ComparePlayers uses it to notice that the own
// side has left. Unlike the request functions, this one needs a manager that is not null.
void LobbyGameManagerSetPersona(LobbyGameManager* m, const char* persona) {
  TagFieldCopy(m->persona, sizeof m->persona, persona != nullptr ? persona : "");
}

int32_t LobbyGameCreate(LobbyGameManager* m, const char* text, LobbyApiCallbackFn callback, void* ref) {
  if (m == nullptr || m->state != kLobbyGameNone) return kLobbyGameWrongState;
  if (text == nullptr) text = "";
  if (std::strlen(text) > static_cast<size_t>(kLobbyGameCreateText)) return kLobbyApiRefused;
  // The spare 32 bytes give the SYSFLAGS field room to be added or to grow; the length is checked
  // again afterwards, because the finished text must still keep to the limit.
  char request[kLobbyGameCreateText + 32];
  TagFieldCopy(request, sizeof request, text);
  if (m->hostMigration) {
    // The migration bit is ORed into the flags the caller gave, so their other bits survive.
    const int32_t flags = TagFieldGetNumber(TagFieldFind(request, "SYSFLAGS"), 0);
    if (TagFieldSetNumber(request, sizeof request, "SYSFLAGS", flags | kLobbyGameHostMigration) < 0 ||
        std::strlen(request) > static_cast<size_t>(kLobbyGameCreateText)) {
      return kLobbyApiRefused;
    }
  }
  std::memset(&m->game, 0, sizeof m->game);
  m->statusCallback = callback;
  m->statusRef = ref;
  return LobbyApiRequest(m->api, FourCC("gcre"), request, callback, ref);
}

int32_t LobbyGameJoin(LobbyGameManager* m, const char* text, LobbyApiCallbackFn callback, void* ref) {
  return Enter(m, FourCC("gjoi"), text, callback, ref);
}

int32_t LobbyGameQuickJoin(LobbyGameManager* m, const char* text, LobbyApiCallbackFn callback, void* ref) {
  return Enter(m, FourCC("gqwk"), text, callback, ref);
}

int32_t LobbyGameStart(LobbyGameManager* m, const char* text, LobbyApiCallbackFn callback, void* ref) {
  if (m == nullptr || m->state != kLobbyGameHosting) return kLobbyGameWrongState;
  return GameSend(m, FourCC("gsta"), text, kLobbyGameRequestText - 1, callback, ref);
}

// A host sends 'gdel' and every other state but none sends 'glea'. The state stays as it is until
// the lobby's notice ends the game.
int32_t LobbyLeaveGame(LobbyGameManager* m, const char* text, LobbyApiCallbackFn callback, void* ref) {
  if (m == nullptr || m->state == kLobbyGameNone) return kLobbyGameWrongState;
  const uint32_t command = m->state == kLobbyGameHosting ? FourCC("gdel") : FourCC("glea");
  return GameSend(m, command, text, kLobbyGameRequestText - 1, callback, ref);
}

// Commands with rules of their own go through their functions, so they cannot bypass the state
// checks; 'glea' may therefore go out as 'gdel' when hosting. Other commands are checked for
// length only.
int32_t LobbyGameRequest(LobbyGameManager* m, uint32_t command, const char* text, LobbyApiCallbackFn callback,
                         void* ref) {
  switch (command) {
    case FourCC("gcre"): return LobbyGameCreate(m, text, callback, ref);
    case FourCC("gjoi"): return LobbyGameJoin(m, text, callback, ref);
    case FourCC("gqwk"): return LobbyGameQuickJoin(m, text, callback, ref);
    case FourCC("gsta"): return LobbyGameStart(m, text, callback, ref);
    case FourCC("glea"): return LobbyLeaveGame(m, text, callback, ref);
    default:
      if (m == nullptr) return kLobbyGameWrongState;
      return GameSend(m, command, text, kLobbyGameRequestText - 1, callback, ref);
  }
}

int32_t LobbyGameFindAddress(LobbyGameManager* m, const char* persona, const char*, LobbyApiCallbackFn callback,
                             void* ref) {
  if (m == nullptr || m->state != kLobbyGameHosting) return kLobbyGameWrongState;
  // Starts as an empty text, since the field is added to what the buffer already holds. A persona
  // that does not fit is refused.
  char text[64] = "";
  if (TagFieldSetString(text, sizeof text, "PERS", persona != nullptr ? persona : "") < 0) return kLobbyApiRefused;
  return LobbyApiRequest(m->api, FourCC("madr"), text, callback, ref);
}

int32_t LobbyGameCheckInvite(LobbyGameManager*, char* buffer, int32_t size, LobbyApiCallbackFn, void*) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}

int32_t LobbyGameControl(LobbyGameManager* m, uint32_t selector, int32_t value) {
  if (m == nullptr) return -1;
  switch (selector) {
    case FourCC("auto"): m->autoJoin = value != 0 ? 1 : 0; return 0;
    case FourCC("mgrt"): m->hostMigration = value != 0 ? 1 : 0; return 0;
    // Each nonzero value adds a lock and each zero takes one away, so calls must be paired. Zero
    // without a lock returns -1.
    case FourCC("lock"):
      if (value != 0) {
        Lock(m);
        return 0;
      }
      return Unlock(m);
    default: return -1;
  }
}

int32_t LobbyGameStatus(LobbyGameManager* m, uint32_t selector) {
  if (m == nullptr) return -1;
  switch (selector) {
    case FourCC("idle"): return m->state == kLobbyGameNone ? 1 : 0;
    case FourCC("stat"): return m->state;
    // Includes the lock the manager takes for its own wait, so it can be above the caller's own
    // count.
    case FourCC("lock"): return m->lockCount;
    default: return -1;
  }
}
