#pragma once

#include <cstddef>
#include <cstdint>

#include "online/core/lobby_hash.h"
#include "online/lobby/lobby_list.h"
#include "online/lobby/lobby_records.h"

// The lobby data store: for each of the 11 kinds a list of decoded records indexed by a hash
// table, with the owner's change callback. Records are owned by the lists and freed when
// removed, emptied or closed; a replacement is copied over the old record.

constexpr int32_t kLobbyDataKinds = 11;

enum LobbyDataKind : int32_t {
  kLobbyKindRooms = 0,
  kLobbyKindUsers = 1,
  kLobbyKindNames = 2,
  kLobbyKindGames = 3,
  kLobbyKindRoomGames = 4,
  kLobbyKindRankingFirst = 5,
  kLobbyKindRankingLast = 8,
  kLobbyKindUserStats = 9,
  kLobbyKindUsm = 10,
};

// Changes handed to the owner.
constexpr int32_t kLobbyChangeNew = 1;
constexpr int32_t kLobbyChangeChanged = 0;
constexpr int32_t kLobbyChangeRemoved = -1;

// The lobby API's message record as a change event: request identifier 0, callback kind 2,
// the list kind in the command's place, the change in the result's place, the list in the
// text's place and the record (null for a refresh).
struct LobbyDataEvent {
  int32_t ident;
  int32_t callbackKind;
  int32_t listKind;
  int32_t change;
  LobbyList* list;
  const void* record;
};

using LobbyDataCallbackFn = void (*)(LobbyCore* core, const LobbyDataEvent* event, void* userData);

struct LobbyDataKindSlot {
  LobbyHash* hash;
  LobbyList* list;
  LobbyDataCallbackFn callback;
  void* userData;
};

struct LobbyData {
  uint32_t memGroup;
  LobbyDataKindSlot kinds[kLobbyDataKinds];
};

// Creates the core's store in the current memory group; null when memory is short.
LobbyData* LobbyDataCreate(LobbyCore* core);
void LobbyDataDestroy(LobbyCore* core);
LobbyList* LobbyDataOpen(LobbyCore* core, int32_t kind, LobbyDataCallbackFn callback, void* userData);
LobbyList* LobbyDataSetCallback(LobbyCore* core, int32_t kind, LobbyDataCallbackFn callback,
                                void* userData);
void LobbyDataClose(LobbyCore* core, int32_t kind, LobbyList* list);
// -1 empties every kind.
void LobbyDataEmpty(LobbyCore* core, int32_t kind);
LobbyList* LobbyDataList(LobbyCore* core, int32_t kind);
LobbyHash* LobbyDataHash(LobbyCore* core, int32_t kind);
// Kind 2: `key` is a name; kinds 5 to 8: a LobbyRankingRecord. 1 added, 0 present, -1.
int32_t LobbyDataAddKey(LobbyCore* core, int32_t kind, const void* key);
int32_t LobbyDataDelKey(LobbyCore* core, int32_t kind, const char* name);
LobbyListNode* LobbyDataFind(LobbyCore* core, int32_t kind, const char* key);
LobbyListNode* LobbyDataFindInt(LobbyCore* core, int32_t kind, int32_t number);
int32_t LobbyDataFreeKindSlot(LobbyCore* core, int32_t from, int32_t to);
int32_t LobbyDataChooseRoom(LobbyCore* core, int32_t fillThreshold, uint32_t flagMask,
                            uint32_t flagValue, const char* namePrefix, int32_t defaultIndex);
void LobbyDataNotify(LobbyCore* core, int32_t kind, const void* record, int32_t change);
void LobbyDataRefresh(LobbyCore* core);
// -1 keeps a value.
void LobbyDataRoomCounts(LobbyCore* core, int32_t roomIdent, int32_t users, int32_t games,
                         int32_t gameCount);

// Used by the pushed-message handlers.
// The size of a kind's records.
size_t LobbyDataRecordSize(int32_t kind);
// Adds a copy of the record keyed by number or by name; the node, or null.
LobbyListNode* LobbyDataInsert(LobbyCore* core, int32_t kind, const void* record, int32_t number,
                               const char* name);
// Copies the record over the node's one; re-keys a number key that changed.
void LobbyDataReplace(LobbyCore* core, int32_t kind, LobbyListNode* node, const void* record,
                      int32_t oldNumber, int32_t newNumber);
// Re-keys a node from one number to another.
void LobbyDataRekey(LobbyCore* core, int32_t kind, LobbyListNode* node, int32_t oldNumber,
                    int32_t newNumber);
// Takes the node out of its list and hash table, tells the owner (removed) and frees it.
void LobbyDataRemoveNode(LobbyCore* core, int32_t kind, LobbyListNode* node, bool byNumber,
                         int32_t number, const char* name);
