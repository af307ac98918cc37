/*
 * Decodes the tagged payloads of the lobby servers into records of fixed size and sets up an empty
 * LobbyCore. Each decoder zeroes its record and then fills it field by field through small
 * helpers, which pass a default for a key that may be missing, so a partial payload still gives a
 * complete record. Some steps depend on earlier ones: machine addresses are filled in from the
 * public address, and the derived room texts and session name use values read before them.
 */
#include "online/lobby/lobby_records.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/utf8_text.h"

#include "online/core/lobby_hash.h"
#include "online/core/sdk_string.h"
#include "online/sockets/socket_address.h"
#include "online/services/tag_field.h"

namespace {

// A text cut to its field keeps whole UTF-8 characters: names go on into files and logs.
void CopyCut(char* field, size_t size, const char* value) {
  const int length = TagFieldGetString(value, nullptr, 0, "");
  if (length < 0) {
    field[0] = '\0';
    return;
  }
  // Decoded whole first, so that the cut sees complete characters. For a field of 4 bytes, a text
  // of 'a', 'b' and a two-byte letter has room for 3 bytes, which would split the letter, so 'ab'
  // is kept.
  std::string whole(static_cast<size_t>(length) + 1, '\0');
  TagFieldGetString(value, whole.data(), length + 1, "");
  const size_t kept = Utf8CutLength(whole.c_str(), size - 1);
  std::memcpy(field, whole.data(), kept);
  field[kept] = '\0';
}

template <size_t N>
void Text(char (&field)[N], const char* payload, const char* key) {
  CopyCut(field, N, TagFieldFind(payload, key));
}

template <size_t N>
void TextIdx(char (&field)[N], const char* payload, const char* key, int index) {
  CopyCut(field, N, TagFieldFindIdx(payload, key, index));
}

int32_t RecordNumber(const char* payload, const char* key, int32_t defaultValue = 0) {
  return TagFieldGetNumber(TagFieldFind(payload, key), defaultValue);
}

uint32_t Flags(const char* payload, const char* key, uint32_t defaultValue = 0) {
  return TagFieldGetFlags(TagFieldFind(payload, key), defaultValue);
}

uint32_t Address(const char* value) { return TagFieldGetAddress(value, 0); }

// An empty machine address of a known public address becomes its "$" form.
void FillMachineAddress(char (&field)[64], uint32_t address) {
  if (field[0] == '\0' && address != 0) SocketAddrToHexText(field, address);
}

int32_t NonNegative(int32_t value) { return value < 0 ? 0 : value; }

// Bits 8-6, 5-3 and 2-0 of a 9-bit colour into red, green and blue, each 3-bit value widened
// to 8 bits by repeating its bits; 0 stands for 511 (white).
void DecodeColour(uint8_t (&colour)[4], int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value) & 0x1FF;
  // The mask comes first, so 512 also becomes white.
  if (bits == 0) bits = 0x1FF;
  for (int i = 0; i < 3; ++i) {
    const uint32_t part = (bits >> (6 - 3 * i)) & 7;
    // Repeating the bits spans the full range: 0 gives 0, 4 gives 128 + 16 + 2 = 146 and 7 gives
    // 224 + 28 + 3 = 255.
    colour[i] = static_cast<uint8_t>((part << 5) | (part << 2) | (part >> 1));
  }
  colour[3] = 255;
}

}  // namespace

void LobbyCoreInit(LobbyCore* core) {
  // Pointers held in the core are wiped without being released, so this is for a core that owns no
  // lists yet.
  std::memset(core, 0, sizeof *core);
  // With 0 here, entering room 0 would look like no change to the handlers that compare room
  // numbers.
  core->roomIdent = -1;
  // Counts down from -1 as OnRom hands out numbers to rooms that have none from the server.
  core->nextRoomIdent = -1;
}

void LobbyDecodeGame(LobbyGameRecord* record, const char* payload) {
  std::memset(record, 0, sizeof *record);
  record->ident = RecordNumber(payload, "IDENT", -1);
  Text(record->name, payload, "NAME");
  Text(record->host, payload, "HOST");
  record->room = RecordNumber(payload, "ROOM");
  Text(record->params, payload, "PARAMS");
  Text(record->platformParams, payload, "PLATPARAMS");
  record->customFlags = RecordNumber(payload, "CUSTFLAGS");
  record->systemFlags = RecordNumber(payload, "SYSFLAGS");
  record->minSize = RecordNumber(payload, "MINSIZE");
  record->maxSize = RecordNumber(payload, "MAXSIZE");
  record->seed = RecordNumber(payload, "SEED");
  record->startTime = TagFieldGetDate(TagFieldFind(payload, "WHEN"), 0);
  Text(record->auth, payload, "AUTH");
  record->partCount = NonNegative(RecordNumber(payload, "NUMPART"));
  // partCount keeps the number sent even when it is above kLobbyGameParts, while the array holds
  // just the first ones, so readers need both limits. The same goes for the players below.
  for (int i = 0; i < record->partCount && i < kLobbyGameParts; ++i) {
    record->parts[i].size = TagFieldGetNumber(TagFieldFindIdx(payload, "PARTSIZE", i), 0);
    TextIdx(record->parts[i].params, payload, "PARTPARAMS", i);
  }
  record->playerCount = NonNegative(RecordNumber(payload, "COUNT"));
  record->isPrivate = RecordNumber(payload, "PRIV");
  for (int i = 0; i < record->playerCount && i < kLobbyGamePlayers; ++i) {
    LobbyGamePlayer& player = record->players[i];
    player.id = TagFieldGetNumber(TagFieldFindIdx(payload, "OPID", i), 0);
    TextIdx(player.persona, payload, "OPPO", i);
    player.address = Address(TagFieldFindIdx(payload, "ADDR", i));
    player.privateAddress = Address(TagFieldFindIdx(payload, "LADDR", i));
    TextIdx(player.machineAddress, payload, "MADDR", i);
    // Needs the public address read above; a machine address that was sent is left as it is.
    FillMachineAddress(player.machineAddress, player.address);
    player.part = TagFieldGetNumber(TagFieldFindIdx(payload, "OPPART", i), 0);
    player.flags = static_cast<uint32_t>(TagFieldGetNumber(TagFieldFindIdx(payload, "OPFLAG", i), 0));
    player.presence = TagFieldGetNumber(TagFieldFindIdx(payload, "PRES", i), 0);
    TextIdx(player.param, payload, "OPPARAM", i);
  }
  const char* session = TagFieldFind(payload, "SESS");
  if (session != nullptr) {
    TagFieldGetString(session, record->session, sizeof record->session, "");
  } else {
    // Built from the first two players and the start time, so it must come after both are read:
    // 'ann', 'bob' and 42 give 'ann-bob-0000002a', and a missing second player gives
    // 'ann--0000002a'.
    SdkSnprintf(record->session, sizeof record->session, "%s-%s-%08x", record->players[0].persona,
                record->players[1].persona, record->startTime);
  }
}

// Has to be called again whenever users changes, or the text keeps showing the old count.
void LobbyRoomSetUserText(LobbyRoomRecord* room) {
  // Counts that do not fit the four characters are cut.
  SdkSnprintf(room->userText, sizeof room->userText, "%d", room->users);
}

void LobbyDecodeRoom(LobbyRoomRecord* record, const char* payload) {
  std::memset(record, 0, sizeof *record);
  record->ident = RecordNumber(payload, "I", -1);
  // Without 'F' all flag bits are set, so such a room shows 'No' in openText and also counts as
  // one to keep when its number is withdrawn.
  record->flags = Flags(payload, "F", 0xFFFFFFFFu);
  record->capacity = RecordNumber(payload, "L");
  record->users = RecordNumber(payload, "T");
  record->gameCount = RecordNumber(payload, "GT");
  record->games = RecordNumber(payload, "G");
  LobbyRoomSetUserText(record);
  SdkStrNCopy(record->openText, (record->flags & kLobbyRoomClosed) != 0 ? "No" : "Yes",
              sizeof record->openText);
  Text(record->name, payload, "N");
  Text(record->displayName, payload, "DN");
  Text(record->host, payload, "H");
  Text(record->description, payload, "D");
  record->location = TagFieldGetToken(TagFieldFind(payload, "LO"), 0);
  TagFieldGetStructure(TagFieldFind(payload, "C"), record->custom, sizeof record->custom, "l*");
}

void LobbyDecodeUser(LobbyUserRecord* record, const char* payload) {
  std::memset(record, 0, sizeof *record);
  record->ident = RecordNumber(payload, "I");
  record->flags = Flags(payload, "F");
  Text(record->name, payload, "N");
  Text(record->pingText, payload, "P");
  record->address = Address(TagFieldFind(payload, "A"));
  record->r = RecordNumber(payload, "R");
  Text(record->s, payload, "S");
  Text(record->x, payload, "X");
  record->gameIdent = RecordNumber(payload, "G");
  record->attributes = Flags(payload, "AT");
  // A missing colour reads as 0 and so comes out white.
  DecodeColour(record->colour, RecordNumber(payload, "CL"));
  record->level = RecordNumber(payload, "LV");
  record->mode = RecordNumber(payload, "MD");
  Text(record->userSet, payload, "US");
  record->hw = RecordNumber(payload, "HW");
  record->rp = RecordNumber(payload, "RP");
  Text(record->machineAddress, payload, "MA");
  FillMachineAddress(record->machineAddress, record->address);
  record->privateAddress = Address(TagFieldFind(payload, "LA"));
  record->location = TagFieldGetToken(TagFieldFind(payload, "LO"), 0);
  Text(record->ci, payload, "CI");
  Text(record->ct, payload, "CT");
}

void LobbyDecodeUserStats(LobbyUserStatsRecord* record, const char* payload) {
  std::memset(record, 0, sizeof *record);
  record->ident = RecordNumber(payload, "I");
  record->t = RecordNumber(payload, "T");
  record->sf = Flags(payload, "SF");
  record->cf = Flags(payload, "CF");
  Text(record->o, payload, "O");
  record->s = RecordNumber(payload, "S");
  record->c = RecordNumber(payload, "C");
  Text(record->name, payload, "N");
  Text(record->d, payload, "D");
  Text(record->p, payload, "P");
}

void LobbyDecodeRanking(LobbyRankingRecord* record, const char* payload, const char* ownPersona) {
  std::memset(record, 0, sizeof *record);
  record->position = RecordNumber(payload, "P");
  record->r = RecordNumber(payload, "R");
  Text(record->name, payload, "N");
  // Goes through the raw getter instead of Text, so this field does not get the cut at whole
  // characters.
  TagFieldGetRaw(TagFieldFind(payload, "S"), record->s, sizeof record->s, "");
  if (RecordNumber(payload, "O") != 0) record->flags |= kLobbyRankingOnline;
  // An empty own name is ruled out, or an entry without a name could be marked as the player's
  // own.
  if (ownPersona != nullptr && ownPersona[0] != '\0' && LobbyNameCompare(record->name, ownPersona) == 0) {
    record->flags |= kLobbyRankingOwn;
  }
}

void LobbyDecodeUsm(LobbyUsmRecord* record, const char* payload) {
  std::memset(record, 0, sizeof *record);
  // A record without 'I' gets 0, and OnUsm then files it under that number.
  record->ident = RecordNumber(payload, "I");
  Text(record->name, payload, "N");
  record->flags = Flags(payload, "F");
  record->g = RecordNumber(payload, "G");
  Text(record->x, payload, "X");
  record->address = Address(TagFieldFind(payload, "A"));
  record->privateAddress = Address(TagFieldFind(payload, "LA"));
  Text(record->machineAddress, payload, "MA");
  // Comes last because it needs both the address and the text read above.
  FillMachineAddress(record->machineAddress, record->address);
}
