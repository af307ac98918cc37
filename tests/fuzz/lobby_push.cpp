// Fuzz target for the lobby's pushed messages: frames as a lobby server might push them, into
// a store with every kind open. After each frame every kind's list and hash table agree:
// as many keys as entries, and every entry found again under its own key.
//
// Input: frames, each one byte choosing the command (the push table's, then a few others)
// and the payload up to the next zero byte. The first byte's high bits choose the selected
// ranking kind and the 'dobj' value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_push.h"
#include "online/core/online_hooks.h"

namespace {

// Failure goes through abort rather than assert, so it still fires in builds with NDEBUG, and the
// fuzzer sees a crash it can tie to the input.
void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "lobby push check failed: %s\n", what);
    abort();
  }
}

// The two tag arguments are ignored. Alloc and Free must stay a malloc/free pair, since a block
// from one is released by the other.
void* Alloc(size_t size, uint32_t, uint32_t) { return malloc(size); }
bool Free(void* block) {
  free(block);
  return true;
}

void InstallHooks() {
  // The fuzzer calls the entry point many times in one process, so the hooks are installed on the
  // first call only.
  static bool installed = false;
  if (installed) return;
  OnlineHookTable table{};
  table.tagOverrideAlloc = &Alloc;
  table.tagOverrideFree = &Free;
  InstallOnlineHookTable(&table);
  installed = true;
}

void Deliver(LobbyCore*, int32_t, uint32_t, int32_t, const char* text) { Check(text != nullptr, "delivered text"); }

void OnChange(LobbyCore*, const LobbyDataEvent* event, void*) {
  Check(event->listKind >= 0 && event->listKind < kLobbyDataKinds, "event kind");
}

// The record arrives untyped and the casts are unchecked, so kind must be the kind of the list it
// came from. CheckStore sends the kinds keyed by name to NameOf instead.
int32_t KeyOf(int kind, const void* record) {
  switch (kind) {
    case kLobbyKindRooms: return static_cast<const LobbyRoomRecord*>(record)->ident;
    case kLobbyKindUsers: return static_cast<const LobbyUserRecord*>(record)->ident;
    case kLobbyKindGames:
    case kLobbyKindRoomGames: return static_cast<const LobbyGameRecord*>(record)->ident;
    default: return static_cast<const LobbyUsmRecord*>(record)->ident;
  }
}

const char* NameOf(int kind, const void* record) {
  if (kind == kLobbyKindUserStats) return static_cast<const LobbyUserStatsRecord*>(record)->name;
  if (kind >= kLobbyKindRankingFirst && kind <= kLobbyKindRankingLast) {
    return static_cast<const LobbyRankingRecord*>(record)->name;
  }
  return static_cast<const LobbyUserRecord*>(record)->name;
}

void CheckStore(LobbyCore* core) {
  for (int kind = 0; kind < kLobbyDataKinds; ++kind) {
    LobbyList* list = LobbyDataList(core, kind);
    const int32_t count = LobbyListCount(list);
    // Equal counts catch a key left behind or an entry without one, but not an entry filed under
    // the wrong key; the lookups below cover that.
    Check(LobbyHashCount(LobbyDataHash(core, kind)) == count, "one key per entry");
    for (int32_t i = 0; i < count; ++i) {
      const void* record = LobbyListGet(list, i);
      Check(record != nullptr, "entry has a record");
      const bool byName = kind == kLobbyKindNames || kind == kLobbyKindUserStats ||
                          (kind >= kLobbyKindRankingFirst && kind <= kLobbyKindRankingLast);
      LobbyListNode* node = byName ? static_cast<LobbyListNode*>(LobbyHashFindName(LobbyDataHash(core, kind), NameOf(kind, record)))
                                   : LobbyDataFindInt(core, kind, KeyOf(kind, record));
      Check(node != nullptr && node->record != nullptr, "entry found under its key");
    }
  }
}

// Four entries, matching the 4 added to kLobbyPushCommands where the command is chosen; change
// both together.
const char* const kOtherCommands[] = {"+zzz", "move", "+who", "+rom"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallHooks();
  LobbyCore core;
  LobbyCoreInit(&core);
  core.deliver = &Deliver;
  if (LobbyDataCreate(&core) == nullptr) return 0;
  for (int kind = 0; kind < kLobbyDataKinds; ++kind) LobbyDataOpen(&core, kind, &OnChange, nullptr);
  if (size > 0) {
    // The top two bits give a ranking kind from 5 to 8, the next two a value from 0 to 3. For 0xD3
    // that is 8 and 1. The byte is not consumed: the loop starts at 0 and reads it again as the
    // first frame's command.
    core.rankingKind = 5 + (data[0] >> 6);
    core.dataObjects = (data[0] >> 4) & 3;
  }
  size_t at = 0;
  while (at < size) {
    const uint8_t choice = data[at++];
    std::string payload;
    while (at < size && data[at] != 0) payload.push_back(static_cast<char>(data[at++]));
    // Steps over the zero byte. If the input ended without one, this leaves the position one past
    // size, which still ends the loop.
    ++at;
    const int index = choice % (kLobbyPushCommands + 4);
    const uint32_t command = index < kLobbyPushCommands ? LobbyPushCommandAt(index)
                                                        : [&] {
                                                            const char* text = kOtherCommands[index - kLobbyPushCommands];
                                                            uint32_t code = 0;
                                                            // Packs the characters with the first in the highest
                                                            // byte, so "move" becomes 0x6D6F7665.
                                                            for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(text[i]);
                                                            return code;
                                                          }();
    LobbyPushDispatch(&core, payload.c_str(), command, choice);
    // A command byte of 0x80 or more also sends the same payload through the room list handler,
    // whichever command it chose.
    if ((choice & 0x80) != 0) LobbyOnRoomList(&core, payload.c_str());
    // Checked before the refresh, so list and hash table have to agree as soon as the message has
    // been handled.
    CheckStore(&core);
    LobbyDataRefresh(&core);
  }
  LobbyDataChooseRoom(&core, 80, 0, 0, nullptr, -1);
  LobbyDataDestroy(&core);
  return 0;
}
