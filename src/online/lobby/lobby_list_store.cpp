/*
 * Stores the lobby's records by kind, each open kind having a list for order and a hash that leads
 * from a name or number to the list node. LobbyDataInsert copies the caller's record, and the
 * store owns that copy until it is removed, emptied or closed. List and hash must change together,
 * since a key left behind would point at a reused node. Owners hear of changes through the kind's
 * callback, either per record from LobbyDataNotify or per list from LobbyDataRefresh, and
 * core->dataObjects decides which of the two are active.
 */
#include "online/lobby/lobby_list_store.h"

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kStoreTag = FourCC("llst");
constexpr uint32_t kRecordTag = FourCC("lasc");
constexpr int32_t kHashNodes = 1000;
constexpr int32_t kHashBuckets = 2000;

bool ValidKind(int32_t kind) { return kind >= 0 && kind < kLobbyDataKinds; }

bool RankingKind(int32_t kind) { return kind >= kLobbyKindRankingFirst && kind <= kLobbyKindRankingLast; }

// For these kinds LobbyDataReplace leaves the hash alone; the other kinds are rekeyed when their
// number changes.
bool KeyedByName(int32_t kind) {
  return kind == kLobbyKindNames || RankingKind(kind) || kind == kLobbyKindUserStats;
}

// A slot returned here may still have no list: the kind can be valid but not open, so callers that
// need the list check it separately.
LobbyDataKindSlot* Slot(LobbyCore* core, int32_t kind) {
  if (core == nullptr || core->data == nullptr || !ValidKind(kind)) return nullptr;
  return &core->data->kinds[kind];
}

void FreeRecord(LobbyData* data, void* record) { P2PNet_MemFree(record, kRecordTag, data->memGroup); }

// Frees every record of the list and forgets its keys; the list and table stay.
void EmptySlot(LobbyData* data, LobbyList* list, LobbyHash* hash) {
  // Records go first, while the list can still reach them. No removal is reported per record, but
  // clearing the list marks it changed, so the next LobbyDataRefresh can tell the owner once.
  for (int32_t i = 0; i < LobbyListCount(list); ++i) FreeRecord(data, LobbyListGet(list, i));
  LobbyListClear(list);
  LobbyHashClear(hash);
}

void CallOwner(LobbyCore* core, int32_t kind, const void* record, int32_t change) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || slot->callback == nullptr) return;
  // The event lives on the stack, so a callback must not keep its address after returning. The
  // record is null when the whole list changed.
  const LobbyDataEvent event{0, 2, kind, change, slot->list, record};
  slot->callback(core, &event, slot->userData);
}

}  // namespace

// LobbyDataInsert and LobbyDataReplace copy exactly this many bytes, so the record passed to them
// must be of the type matched to its kind here. A kind without a record type gives 0.
size_t LobbyDataRecordSize(int32_t kind) {
  switch (kind) {
    case kLobbyKindRooms: return sizeof(LobbyRoomRecord);
    case kLobbyKindUsers:
    case kLobbyKindNames: return sizeof(LobbyUserRecord);
    case kLobbyKindGames:
    case kLobbyKindRoomGames: return sizeof(LobbyGameRecord);
    case kLobbyKindUserStats: return sizeof(LobbyUserStatsRecord);
    case kLobbyKindUsm: return sizeof(LobbyUsmRecord);
    default: return RankingKind(kind) ? sizeof(LobbyRankingRecord) : 0;
  }
}

LobbyData* LobbyDataCreate(LobbyCore* core) {
  if (core == nullptr) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(LobbyData), kStoreTag, group);
  if (memory == nullptr) return nullptr;
  auto* data = new (memory) LobbyData{};
  data->memGroup = group;
  core->data = data;
  return data;
}

void LobbyDataDestroy(LobbyCore* core) {
  if (core == nullptr || core->data == nullptr) return;
  LobbyData* data = core->data;
  for (LobbyDataKindSlot& slot : data->kinds) {
    if (slot.list == nullptr) continue;
    EmptySlot(data, slot.list, slot.hash);
    LobbyHashDestroy(slot.hash);
    LobbyListDestroy(slot.list);
  }
  core->data = nullptr;
  P2PNet_MemFree(data, kStoreTag, data->memGroup);
}

// Opening a kind that is already open only swaps the callback and returns the same list with its
// records.
LobbyList* LobbyDataOpen(LobbyCore* core, int32_t kind, LobbyDataCallbackFn callback, void* userData) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr) return nullptr;
  slot->callback = callback;
  slot->userData = userData;
  if (slot->list != nullptr) return slot->list;
  // LobbyListCreate takes the current memory group, so the store's own group is made current for
  // the creation and restored on success and failure alike.
  SdkMemGroupPush(core->data->memGroup);
  LobbyHash* hash = LobbyHashCreate(kHashNodes, kHashBuckets);
  LobbyList* list = hash != nullptr ? LobbyListCreate(100, 100, 0) : nullptr;
  SdkMemGroupPop();
  if (list == nullptr) {
    LobbyHashDestroy(hash);
    return nullptr;
  }
  // The tag ties the hash to its list, which lets LobbyDataClose find the hash from the list
  // alone.
  LobbyListSetTag(list, hash);
  slot->hash = hash;
  slot->list = list;
  return list;
}

LobbyList* LobbyDataSetCallback(LobbyCore* core, int32_t kind, LobbyDataCallbackFn callback,
                                void* userData) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr) return nullptr;
  slot->callback = callback;
  slot->userData = userData;
  return slot->list;
}

// A null list only detaches the callback: the kind's list and records stay, and a later
// LobbyDataOpen returns them. A list other than the slot's own is destroyed with its hash, while
// the slot keeps its list and loses just the callback.
void LobbyDataClose(LobbyCore* core, int32_t kind, LobbyList* list) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr) return;
  if (list != nullptr) {
    LobbyHash* hash = LobbyListGetTag(list);
    EmptySlot(core->data, list, hash);
    LobbyHashDestroy(hash);
    LobbyListDestroy(list);
  }
  if (list != nullptr && list == slot->list) {
    *slot = LobbyDataKindSlot{};
  } else {
    slot->callback = nullptr;
    slot->userData = nullptr;
  }
}

// Kind -1 empties every open kind; a kind outside the range matches none. Lists, hashes and
// callbacks stay in place.
void LobbyDataEmpty(LobbyCore* core, int32_t kind) {
  if (core == nullptr || core->data == nullptr) return;
  for (int32_t k = 0; k < kLobbyDataKinds; ++k) {
    if (kind != -1 && kind != k) continue;
    LobbyDataKindSlot& slot = core->data->kinds[k];
    if (slot.list != nullptr) EmptySlot(core->data, slot.list, slot.hash);
  }
}

LobbyList* LobbyDataList(LobbyCore* core, int32_t kind) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  return slot != nullptr ? slot->list : nullptr;
}

LobbyHash* LobbyDataHash(LobbyCore* core, int32_t kind) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  return slot != nullptr ? slot->hash : nullptr;
}

// A non-null name makes the name the key; otherwise the number is used. LobbyDataRemoveNode must
// later be given the same sort of key. The owner is not told here, so a caller that wants a
// per-record event calls LobbyDataNotify itself.
LobbyListNode* LobbyDataInsert(LobbyCore* core, int32_t kind, const void* record, int32_t number,
                               const char* name) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || slot->list == nullptr) return nullptr;
  const size_t size = LobbyDataRecordSize(kind);
  void* copy = P2PNet_MemAlloc(size, kRecordTag, core->data->memGroup);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, record, size);
  LobbyListNode* node = LobbyListAdd(slot->list, copy);
  // Each failure undoes the steps before it, so the store is left without the record and without a
  // leaked copy.
  if (node == nullptr) {
    FreeRecord(core->data, copy);
    return nullptr;
  }
  const int32_t keyed = name != nullptr ? LobbyHashAddName(slot->hash, name, node)
                                        : LobbyHashAddInt(slot->hash, number, node);
  if (keyed < 0) {
    // A record that cannot be found again is not kept.
    LobbyListRemove(slot->list, node);
    FreeRecord(core->data, copy);
    return nullptr;
  }
  return node;
}

void LobbyDataRekey(LobbyCore* core, int32_t kind, LobbyListNode* node, int32_t oldNumber,
                    int32_t newNumber) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || oldNumber == newNumber) return;
  // Exactly this node's entry goes: another record may hold the same ident.
  LobbyHashDelIntValue(slot->hash, oldNumber, node);
  LobbyHashAddInt(slot->hash, newNumber, node);
}

void LobbyDataReplace(LobbyCore* core, int32_t kind, LobbyListNode* node, const void* record,
                      int32_t oldNumber, int32_t newNumber) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || node == nullptr || node->record == nullptr) return;
  // The list weighs the old contents against the new ones before they are copied over.
  void* stored = node->record;
  // The caller's record stands in for the stored one just long enough for the list to run its
  // filter on both contents. Copying first would compare the new contents with themselves and miss
  // an entry that stops being visible. The stored pointer is then put back, because the store owns
  // that memory and not the caller's.
  LobbyListSet(slot->list, node, const_cast<void*>(record));
  node->record = stored;
  std::memcpy(stored, record, LobbyDataRecordSize(kind));
  // Kinds keyed by name keep their old key, so a replacement has to carry the same name to stay
  // findable under it.
  if (!KeyedByName(kind)) LobbyDataRekey(core, kind, node, oldNumber, newNumber);
}

void LobbyDataRemoveNode(LobbyCore* core, int32_t kind, LobbyListNode* node, bool byNumber,
                         int32_t number, const char* name) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || node == nullptr) return;
  // Exactly this node's entry goes, so that no key is left pointing at a freed node.
  if (byNumber) {
    LobbyHashDelIntValue(slot->hash, number, node);
  } else {
    LobbyHashDelNameValue(slot->hash, name, node);
  }
  void* record = LobbyListRemove(slot->list, node);
  if (record == nullptr) return;
  // The record is already out of the list and hash but is freed only after the callback, so the
  // owner can read it during the call and must copy whatever it wants to keep.
  LobbyDataNotify(core, kind, record, kLobbyChangeRemoved);
  FreeRecord(core->data, record);
}

// Returns 1 when the name was added, 0 when it was already there and -1 on failure or a kind that
// takes no keys. For the names kind the key is a plain string; for a ranking kind it points at a
// whole LobbyRankingRecord.
int32_t LobbyDataAddKey(LobbyCore* core, int32_t kind, const void* key) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || key == nullptr || !(kind == kLobbyKindNames || RankingKind(kind))) return -1;
  if (slot->list == nullptr) return -1;
  if (kind == kLobbyKindNames) {
    LobbyUserRecord user{};
    SdkStrNCopy(user.name, static_cast<const char*>(key), sizeof user.name);
    // The lookup uses the name as copied into the record, not the raw key, so it is compared in
    // the form in which it would be stored.
    if (LobbyHashFindName(slot->hash, user.name) != nullptr) return 0;
    return LobbyDataInsert(core, kind, &user, 0, user.name) != nullptr ? 1 : -1;
  }
  LobbyRankingRecord entry;
  std::memcpy(&entry, key, sizeof entry);
  // The terminator is forced in the local copy, so an unterminated name cannot run past its field
  // and the caller's record is not altered.
  entry.name[sizeof entry.name - 1] = '\0';
  if (LobbyHashFindName(slot->hash, entry.name) != nullptr) return 0;
  return LobbyDataInsert(core, kind, &entry, 0, entry.name) != nullptr ? 1 : -1;
}

// Returns 1 when removed, 0 when the name is unknown and -1 for a wrong or closed kind. Unlike
// LobbyDataRemoveNode it sends no removal event; the owner learns of it through the next list
// refresh if the entry was visible.
int32_t LobbyDataDelKey(LobbyCore* core, int32_t kind, const char* name) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || !(kind == kLobbyKindNames || RankingKind(kind))) return -1;
  if (slot->list == nullptr) return -1;
  auto* node = static_cast<LobbyListNode*>(LobbyHashDelName(slot->hash, name));
  if (node == nullptr) return 0;
  FreeRecord(core->data, LobbyListRemove(slot->list, node));
  return 1;
}

LobbyListNode* LobbyDataFind(LobbyCore* core, int32_t kind, const char* key) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || slot->list == nullptr || key == nullptr) return nullptr;
  // Rooms are keyed by their ident, as LobbyDataRoomCounts relies on, so a search by name has to
  // walk the list; the first match in list order wins.
  if (kind == kLobbyKindRooms) {
    for (int32_t i = 0; i < LobbyListCount(slot->list); ++i) {
      const auto* room = static_cast<const LobbyRoomRecord*>(LobbyListGet(slot->list, i));
      if (SdkStrICmp(room->name, key) == 0) return LobbyListNodeAt(slot->list, i);
    }
    return nullptr;
  }
  return static_cast<LobbyListNode*>(LobbyHashFindName(slot->hash, key));
}

LobbyListNode* LobbyDataFindInt(LobbyCore* core, int32_t kind, int32_t number) {
  LobbyDataKindSlot* slot = Slot(core, kind);
  if (slot == nullptr || slot->list == nullptr) return nullptr;
  return static_cast<LobbyListNode*>(LobbyHashFindInt(slot->hash, number));
}

// Looks from `from` up to but not including `to`, both clamped to the valid kinds. With kind 3
// open and 4 closed, the range 3 to 6 gives 4. A kind counts as free when it has no list, even if
// a callback is set.
int32_t LobbyDataFreeKindSlot(LobbyCore* core, int32_t from, int32_t to) {
  if (core == nullptr || core->data == nullptr) return -1;
  if (to > kLobbyDataKinds) to = kLobbyDataKinds;
  for (int32_t kind = from < 0 ? 0 : from; kind < to; ++kind) {
    if (core->data->kinds[kind].list == nullptr) return kind;
  }
  return -1;
}

// Picks the fullest matching room still below the threshold, else the emptiest matching one, else
// defaultIndex. With a threshold of 80, rooms filled to 40, 70 and 90 percent give the 70; rooms
// at 90 and 95 give the 90. Ties go to the earlier room. The result is a list index, good only
// until the list changes.
int32_t LobbyDataChooseRoom(LobbyCore* core, int32_t fillThreshold, uint32_t flagMask,
                            uint32_t flagValue, const char* namePrefix, int32_t defaultIndex) {
  LobbyList* list = LobbyDataList(core, kLobbyKindRooms);
  if (list == nullptr) return defaultIndex;
  // The index returned should refer to the current order, so the list is refreshed first. That
  // clears the pending change, so a notification is marked in its place and LobbyDataRefresh still
  // tells the owner.
  if (LobbyListRefresh(list) == 2) LobbyListMarkNotify(list, 1);
  int32_t fullest = -1;
  int64_t fullestFill = 0;
  int32_t emptiest = -1;
  int64_t emptiestFill = 0;
  const size_t prefixLength = namePrefix != nullptr ? std::strlen(namePrefix) : 0;
  // The count takes in entries hidden by the filter, so a hidden room can be chosen too.
  for (int32_t i = 0; i < LobbyListCount(list); ++i) {
    const auto* room = static_cast<const LobbyRoomRecord*>(LobbyListGet(list, i));
    // A mask and value of 0 accept every room; a value with bits outside the mask accepts none.
    if ((room->flags & flagMask) != flagValue) continue;
    if (namePrefix != nullptr && std::strncmp(room->name, namePrefix, prefixLength) != 0) continue;
    // A room without a capacity counts as full; the product is taken in 64 bits.
    const int64_t fill = room->capacity > 0 ? static_cast<int64_t>(room->users) * 100 / room->capacity
                                            : INT64_MAX;
    if (fill < fillThreshold && (fullest < 0 || fill > fullestFill)) {
      fullest = i;
      fullestFill = fill;
    }
    // The first match is taken whatever its fill, so a room without a capacity can still be chosen
    // when nothing better matches.
    if (emptiest < 0 || fill < emptiestFill) {
      emptiest = i;
      emptiestFill = fill;
    }
  }
  if (fullest >= 0) return fullest;
  return emptiest >= 0 ? emptiest : defaultIndex;
}

void LobbyDataNotify(LobbyCore* core, int32_t kind, const void* record, int32_t change) {
  // With dataObjects 0 single-record events are dropped and just the list refreshes are told; with
  // 1 it is the other way round, as LobbyDataRefresh then returns early. Other values allow both.
  if (core == nullptr || core->dataObjects == 0) return;
  CallOwner(core, kind, record, change);
}

void LobbyDataRefresh(LobbyCore* core) {
  if (core == nullptr || core->data == nullptr || core->dataObjects == 1) return;
  for (int32_t kind = 0; kind < kLobbyDataKinds; ++kind) {
    LobbyDataKindSlot& slot = core->data->kinds[kind];
    // A list without a callback is not refreshed here; its pending changes wait.
    if (slot.callback == nullptr || slot.list == nullptr) continue;
    // CallOwner is used directly because LobbyDataNotify would drop the event when dataObjects is
    // 0. The counters are cleared before the call, so changes made inside the callback are picked
    // up by a later refresh.
    if (LobbyListRefresh(slot.list) != 0) CallOwner(core, kind, nullptr, kLobbyChangeChanged);
  }
}

// A count of -1 keeps the stored value: users 12 with -1 for the other two updates the users
// alone.
void LobbyDataRoomCounts(LobbyCore* core, int32_t roomIdent, int32_t users, int32_t games,
                         int32_t gameCount) {
  LobbyListNode* node = LobbyDataFindInt(core, kLobbyKindRooms, roomIdent);
  if (node == nullptr) return;
  auto* room = static_cast<LobbyRoomRecord*>(node->record);
  const int32_t newUsers = users != -1 ? users : room->users;
  const int32_t newGames = games != -1 ? games : room->games;
  const int32_t newCount = gameCount != -1 ? gameCount : room->gameCount;
  // Unchanged counts stop here, which spares the owner an event and the list a new sort.
  if (newUsers == room->users && newGames == room->games && newCount == room->gameCount) return;
  room->users = newUsers;
  room->games = newGames;
  room->gameCount = newCount;
  LobbyRoomSetUserText(room);
  // The record was edited in place, without LobbyListSet, so the list has to be told by hand that
  // its order or filtering may no longer hold.
  LobbyListMarkChanged(LobbyDataList(core, kLobbyKindRooms), 1);
  LobbyDataNotify(core, kLobbyKindRooms, room, kLobbyChangeChanged);
}
