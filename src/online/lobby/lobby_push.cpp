/*
 * Turns frames pushed by the lobby servers into changes of the client's data. LobbyPushDispatch
 * looks the command up in kPushTable and runs its handler, which reads tagged fields from the
 * payload and then changes a list in the data store and notifies its owner, hands a notification
 * to core->deliver, or does both. For rooms, users and games, a frame with a number but no name
 * means that the entry is gone. LobbyEnterRoom is the common path for a change of room, reached
 * from a '+who' frame as well as from LobbyOnRoomList.
 */
#include "online/lobby/lobby_push.h"

#include <cstring>
#include <string>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_list_store.h"
#include "online/core/sdk_string.h"
#include "online/services/tag_field.h"

namespace {

const char* PushFind(const char* payload, const char* key) { return TagFieldFind(payload, key); }

int32_t PushNumber(const char* payload, const char* key, int32_t defaultValue) {
  return TagFieldGetNumber(PushFind(payload, key), defaultValue);
}

void PushDeliver(LobbyCore* core, int32_t category, uint32_t type, int32_t result, const char* text) {
  if (core->deliver != nullptr) core->deliver(core, category, type, result, text);
}

// Adds the record or copies it over the one under the same number key; notifies the owner.
void AddOrReplaceByNumber(LobbyCore* core, int32_t kind, const void* record, int32_t ident) {
  LobbyListNode* node = LobbyDataFindInt(core, kind, ident);
  if (node != nullptr) {
    LobbyDataReplace(core, kind, node, record, ident, ident);
    LobbyDataNotify(core, kind, node->record, kLobbyChangeChanged);
  } else if ((node = LobbyDataInsert(core, kind, record, ident, nullptr)) != nullptr) {
    LobbyDataNotify(core, kind, node->record, kLobbyChangeNew);
  }
}

void AddOrReplaceByName(LobbyCore* core, int32_t kind, const void* record, const char* name) {
  LobbyListNode* node = LobbyDataFind(core, kind, name);
  if (node != nullptr) {
    LobbyDataReplace(core, kind, node, record, 0, 0);
    LobbyDataNotify(core, kind, node->record, kLobbyChangeChanged);
  } else if ((node = LobbyDataInsert(core, kind, record, 0, name)) != nullptr) {
    LobbyDataNotify(core, kind, node->record, kLobbyChangeNew);
  }
}

void RemoveByNumber(LobbyCore* core, int32_t kind, int32_t ident) {
  LobbyListNode* node = LobbyDataFindInt(core, kind, ident);
  if (node != nullptr) LobbyDataRemoveNode(core, kind, node, true, ident, nullptr);
}

void OnSes(LobbyCore* core, const char* payload, int32_t status) {
  PushDeliver(core, kLobbyDeliverNotice, FourCC("play"), status, payload);
}

void OnMgm(LobbyCore* core, const char* payload, int32_t status) {
  PushDeliver(core, kLobbyDeliverNotice, FourCC("game"), status, payload);
}

void OnMsg(LobbyCore* core, const char* payload, int32_t /*status*/) {
  // Bit 16 is tested before bit 2: flags 0x10004 give 'priv', 0x4 gives 'cast' and 0 gives 'chat'.
  // The flags also take the place of the status in the delivery.
  const uint32_t flags = TagFieldGetFlags(PushFind(payload, "F"), 0);
  const uint32_t type = (flags & (1u << 16)) != 0 ? FourCC("priv")
                        : (flags & (1u << 2)) != 0 ? FourCC("cast")
                                                   : FourCC("chat");
  PushDeliver(core, kLobbyDeliverChat, type, static_cast<int32_t>(flags), payload);
}

void OnWho(LobbyCore* core, const char* payload, int32_t status) {
  LobbyDecodeUser(&core->ownUser, payload);
  // Cleared first, so that no number of an earlier frame is left where 'C' supplies none.
  std::memset(core->attributes, 0, sizeof core->attributes);
  TagFieldGetStructure(PushFind(payload, "C"), core->attributes, sizeof core->attributes, "l*");
  // The stored user set is dropped once the own record names another one, or none; OnUst can then
  // take the new set.
  if (std::strcmp(core->ownUser.userSet, core->userSet.name) != 0) core->userSet = LobbyUserSetRecord{};
  PushDeliver(core, kLobbyDeliverNotice, FourCC("user"), status, payload);
  const char* roomValue = PushFind(payload, "RI");
  if (roomValue == nullptr) return;
  const int32_t room = TagFieldGetNumber(roomValue, core->roomIdent);
  // Entering a room empties the user and room game lists, so a repeated frame for the current room
  // has to stop here.
  if (room == core->roomIdent) return;
  char name[36];
  TagFieldGetString(PushFind(payload, "RM"), name, sizeof name, "");
  LobbyEnterRoom(core, room, name, TagFieldGetFlags(PushFind(payload, "RF"), 0), PushNumber(payload, "RT", -1),
                 PushNumber(payload, "RG", -1), PushNumber(payload, "RGC", -1));
}

void OnRom(LobbyCore* core, const char* payload, int32_t status) {
  const bool hasIdent = PushFind(payload, "I") != nullptr;
  if (PushFind(payload, "N") == nullptr) {
    if (!hasIdent) return;
    const int32_t ident = PushNumber(payload, "I", -1);
    LobbyListNode* node = LobbyDataFindInt(core, kLobbyKindRooms, ident);
    if (node == nullptr) return;
    auto* room = static_cast<LobbyRoomRecord*>(node->record);
    // A room with the keep flag stays listed after the server withdraws its number. It takes the
    // next made-up number, counting down from -1: if rooms 12 and 13 go in turn, they become -1
    // and -2. A negative number is how the code below recognises such a room.
    if ((room->flags & kLobbyRoomKeep) != 0) {
      room->ident = core->nextRoomIdent--;
      LobbyDataRekey(core, kLobbyKindRooms, node, ident, room->ident);
      LobbyListMarkChanged(LobbyDataList(core, kLobbyKindRooms), 1);
      LobbyDataNotify(core, kLobbyKindRooms, room, kLobbyChangeChanged);
    } else {
      LobbyDataRemoveNode(core, kLobbyKindRooms, node, true, ident, nullptr);
    }
    return;
  }
  if (LobbyDataList(core, kLobbyKindRooms) == nullptr) return;
  LobbyRoomRecord room;
  LobbyDecodeRoom(&room, payload);
  // Looked up by name, since a kept room may hold a made-up number: room -1 that returns with 'I'
  // 15 is found here and rekeyed to 15.
  LobbyListNode* node = LobbyDataFind(core, kLobbyKindRooms, room.name);
  if (node == nullptr) {
    // The decoder gives -1 to a room without a number; a fresh one keeps such rooms distinct.
    if (!hasIdent) room.ident = core->nextRoomIdent--;
    if ((node = LobbyDataInsert(core, kLobbyKindRooms, &room, room.ident, nullptr)) != nullptr) {
      LobbyDataNotify(core, kLobbyKindRooms, node->record, kLobbyChangeNew);
    }
  } else {
    const auto* old = static_cast<const LobbyRoomRecord*>(node->record);
    // Copied before the replace, which writes over the record behind old.
    const int32_t oldIdent = old->ident;
    // An old room numbered by the server keeps its record against one without a number.
    if (hasIdent || oldIdent < 0) {
      // The decoded record holds the default -1 here, so the number made up earlier is put back.
      if (!hasIdent) room.ident = oldIdent;
      LobbyDataReplace(core, kLobbyKindRooms, node, &room, oldIdent, room.ident);
      LobbyDataNotify(core, kLobbyKindRooms, node->record, kLobbyChangeChanged);
    }
  }
  PushDeliver(core, kLobbyDeliverNotice, FourCC("+rom"), status, payload);
}

// The numbers of a list such as "12/5,13/0", each followed by one separator; reading stops
// at the end of the text.
class NumberReader {
 public:
  explicit NumberReader(const char* value) {
    if (value == nullptr) return;
    // The first call only measures and the second copies, with one byte more for the terminator;
    // the text is then cut at its end mark.
    const int length = TagFieldGetRaw(value, nullptr, 0, "");
    if (length <= 0) return;
    text_.resize(static_cast<size_t>(length) + 1);
    TagFieldGetRaw(value, text_.data(), length + 1, "");
    text_.resize(std::strlen(text_.c_str()));
  }
  // False at the end of the text; `value` untouched then.
  bool Next(int32_t* value) {
    if (at_ >= text_.size()) return false;
    bool negative = false;
    if (text_[at_] == '-') {
      negative = true;
      ++at_;
    }
    // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed type, and
    // lets the most negative value be formed.
    uint32_t magnitude = 0;
    // A position without digits gives 0. Each successful call takes at least one character, so a
    // caller's loop ends on any text.
    while (at_ < text_.size() && SdkIsDigit(static_cast<unsigned char>(text_[at_]))) {
      magnitude = magnitude * 10u + static_cast<uint32_t>(text_[at_++] - '0');
    }
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    if (at_ < text_.size()) ++at_;  // the separator
    return true;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

// The three lists are read in step: 'Z' gives room and users, 'G' and 'GC' one number per room.
// With 'Z' as "12/5,13/0" and 'G' as "2", room 12 gets 5 users and 2 games, room 13 gets 0 users,
// and the counts that the lists do not reach stay -1.
void OnPop(LobbyCore* core, const char* payload, int32_t /*status*/) {
  NumberReader pairs(PushFind(payload, "Z"));
  NumberReader games(PushFind(payload, "G"));
  NumberReader counts(PushFind(payload, "GC"));
  for (;;) {
    int32_t ident = 0;
    int32_t users = -1;
    int32_t roomGames = -1;
    int32_t gameCount = -1;
    if (!pairs.Next(&ident) || ident == 0) return;
    pairs.Next(&users);
    games.Next(&roomGames);
    counts.Next(&gameCount);
    LobbyDataRoomCounts(core, ident, users, roomGames, gameCount);
  }
}

void OnUsr(LobbyCore* core, const char* payload, int32_t /*status*/) {
  // Without a number or a users list the whole frame is ignored, the room counts included.
  if (PushFind(payload, "I") == nullptr || LobbyDataList(core, kLobbyKindUsers) == nullptr) return;
  const int32_t ident = PushNumber(payload, "I", 0);
  if (PushFind(payload, "N") == nullptr) {
    RemoveByNumber(core, kLobbyKindUsers, ident);
  } else {
    LobbyUserRecord user;
    LobbyDecodeUser(&user, payload);
    AddOrReplaceByNumber(core, kLobbyKindUsers, &user, user.ident);
    // A record flagged as the player's own also refreshes ownUser, whose name OnSnp uses to mark
    // own rankings.
    if ((user.flags & kLobbyUserSelf) != 0) core->ownUser = user;
  }
  LobbyDataRoomCounts(core, core->roomIdent, PushNumber(payload, "T", -1), PushNumber(payload, "RG", -1),
                      PushNumber(payload, "RGC", -1));
}

void OnUss(LobbyCore* core, const char* payload, int32_t /*status*/) {
  if (LobbyDataList(core, kLobbyKindUserStats) == nullptr) return;
  LobbyUserStatsRecord stats;
  LobbyDecodeUserStats(&stats, payload);
  AddOrReplaceByName(core, kLobbyKindUserStats, &stats, stats.name);
}

void OnUst(LobbyCore* core, const char* payload, int32_t status) {
  const int32_t ident = PushNumber(payload, "I", 0);
  if (PushFind(payload, "N") == nullptr) {
    // Only the set held is cleared, and a named one is taken when none is held or the number
    // matches. With set 3 held, a frame for set 5 changes nothing but is still delivered.
    if (core->userSet.ident == ident) core->userSet = LobbyUserSetRecord{};
  } else if (core->userSet.name[0] == '\0' || core->userSet.ident == ident) {
    core->userSet.ident = ident;
    core->userSet.flags = TagFieldGetFlags(PushFind(payload, "F"), 0);
    TagFieldGetString(PushFind(payload, "N"), core->userSet.name, sizeof core->userSet.name, "");
  }
  PushDeliver(core, kLobbyDeliverNotice, FourCC("uset"), status, payload);
}

void OnUsm(LobbyCore* core, const char* payload, int32_t /*status*/) {
  if (LobbyDataList(core, kLobbyKindUsm) == nullptr) return;
  if (PushFind(payload, "N") == nullptr) {
    // A frame with neither name nor number is ignored, as removing under the default 0 could hit a
    // real entry.
    if (PushFind(payload, "I") != nullptr) RemoveByNumber(core, kLobbyKindUsm, PushNumber(payload, "I", 0));
    return;
  }
  LobbyUsmRecord entry;
  LobbyDecodeUsm(&entry, payload);
  AddOrReplaceByNumber(core, kLobbyKindUsm, &entry, entry.ident);
}

void OnSnp(LobbyCore* core, const char* payload, int32_t /*status*/) {
  // The list is chosen by rankingKind, not by the frame; while that is outside the ranking kinds,
  // the frame is dropped.
  const int32_t kind = core->rankingKind;
  if (kind < kLobbyKindRankingFirst || kind > kLobbyKindRankingLast) return;
  if (LobbyDataList(core, kind) == nullptr) return;
  LobbyRankingRecord entry;
  LobbyDecodeRanking(&entry, payload, core->ownUser.name);
  AddOrReplaceByName(core, kind, &entry, entry.name);
}

void OnGameList(LobbyCore* core, int32_t kind, const char* payload) {
  if (PushFind(payload, "IDENT") == nullptr) return;
  const int32_t ident = PushNumber(payload, "IDENT", -1);
  if (PushFind(payload, "NAME") == nullptr) {
    RemoveByNumber(core, kind, ident);
    return;
  }
  LobbyGameRecord game;
  LobbyDecodeGame(&game, payload);
  AddOrReplaceByNumber(core, kind, &game, game.ident);
}

void OnAgm(LobbyCore* core, const char* payload, int32_t /*status*/) {
  if (LobbyDataList(core, kLobbyKindRoomGames) != nullptr) OnGameList(core, kLobbyKindRoomGames, payload);
}

void OnGam(LobbyCore* core, const char* payload, int32_t status) {
  // Without a games list the frame goes out undecoded as 'glst'; with one, the change is told
  // through the list alone.
  if (LobbyDataList(core, kLobbyKindGames) == nullptr) {
    PushDeliver(core, kLobbyDeliverNotice, FourCC("glst"), status, payload);
    return;
  }
  OnGameList(core, kLobbyKindGames, payload);
}

void OnSst(LobbyCore* core, const char* payload, int32_t status) {
  static const char* const kKeys[6] = {"UIL", "UIR", "UIG", "GIP", "GCR", "GCM"};
  // Each counter's present value is the default, so a frame with only 'UIL' leaves the other five
  // as they were.
  for (int i = 0; i < 6; ++i) core->serverCounters[i] = PushNumber(payload, kKeys[i], core->serverCounters[i]);
  core->serverCountersValid = 1;
  PushDeliver(core, kLobbyDeliverNotice, FourCC("stat"), status, payload);
}

template <uint32_t kType>
void DeliverOnly(LobbyCore* core, const char* payload, int32_t status) {
  PushDeliver(core, kLobbyDeliverNotice, kType, status, payload);
}

struct PushEntry {
  uint32_t command;
  void (*handler)(LobbyCore* core, const char* payload, int32_t status);
};

// kLobbyPushCommands has to match the rows: more rows do not compile, while fewer leave entries
// with command 0 and a null handler, which a dispatch of command 0 would call.
const PushEntry kPushTable[kLobbyPushCommands] = {
    {FourCC("+ses"), OnSes},
    {FourCC("+mgm"), OnMgm},
    {FourCC("+msg"), OnMsg},
    {FourCC("+who"), OnWho},
    {FourCC("+rom"), OnRom},
    {FourCC("+pop"), OnPop},
    {FourCC("+usr"), OnUsr},
    {FourCC("+uss"), OnUss},
    {FourCC("+ust"), OnUst},
    {FourCC("+usm"), OnUsm},
    {FourCC("+snp"), OnSnp},
    {FourCC("+agm"), OnAgm},
    {FourCC("+gam"), OnGam},
    {FourCC("+sst"), OnSst},
    {FourCC("+bud"), DeliverOnly<FourCC("budd")>},
    {FourCC("+mlg"), DeliverOnly<FourCC("mlog")>},
    {FourCC("+koh"), DeliverOnly<FourCC("koth")>},
    {FourCC("+kik"), DeliverOnly<FourCC("kick")>},
    {FourCC("+ctl"), DeliverOnly<FourCC("ctrl")>},
    {FourCC("+ils"), DeliverOnly<FourCC("ilsg")>},
};

}  // namespace

uint32_t LobbyPushCommandAt(int index) {
  return index >= 0 && index < kLobbyPushCommands ? kPushTable[index].command : 0;
}

int32_t LobbyPushDispatch(LobbyCore* core, const char* payload, uint32_t command, int32_t status) {
  if (core == nullptr) return 0;
  // Handlers then see a frame without fields instead of a null pointer.
  if (payload == nullptr) payload = "";
  for (const PushEntry& entry : kPushTable) {
    if (entry.command == command) {
      entry.handler(core, payload, status);
      return 1;
    }
  }
  return 0;
}

void LobbyEnterRoom(LobbyCore* core, int32_t roomIdent, const char* roomName, uint32_t flags,
                    int32_t users, int32_t games, int32_t gameCount) {
  core->roomIdent = roomIdent;
  core->roomFlags = flags;
  SdkStrNCopy(core->roomName, roomName != nullptr ? roomName : "", sizeof core->roomName);
  LobbyDataRoomCounts(core, roomIdent, users, games, gameCount);
  // Delivered before the lists are emptied, so a receiver that looks at them during the call still
  // finds the previous room's users and games.
  PushDeliver(core, kLobbyDeliverNotice, FourCC("move"), 0, core->roomName);
  LobbyDataEmpty(core, kLobbyKindUsers);
  LobbyDataEmpty(core, kLobbyKindRoomGames);
}

void LobbyOnRoomList(LobbyCore* core, const char* payload) {
  if (core == nullptr || payload == nullptr) return;
  if (PushFind(payload, "LIDENT") != nullptr) {
    LobbyDataRoomCounts(core, PushNumber(payload, "LIDENT", 0), PushNumber(payload, "LCOUNT", -1),
                        PushNumber(payload, "LGCOUNT", -1), PushNumber(payload, "LGC", -1));
  }
  if (PushFind(payload, "IDENT") == nullptr) return;
  const int32_t ident = PushNumber(payload, "IDENT", core->roomIdent);
  // A reply for the current room must not reach LobbyEnterRoom, which would empty its lists.
  if (ident == core->roomIdent) return;
  char name[36];
  TagFieldGetString(PushFind(payload, "NAME"), name, sizeof name, "");
  LobbyEnterRoom(core, ident, name, TagFieldGetFlags(PushFind(payload, "FLAGS"), 0), PushNumber(payload, "COUNT", -1),
                 PushNumber(payload, "GCOUNT", -1), PushNumber(payload, "GC", -1));
}
