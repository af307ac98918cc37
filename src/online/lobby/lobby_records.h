#pragma once

#include <cstdint>

// The fixed records that the lobby's pushed messages and replies are decoded into, and the
// part of the lobby API that the lobby data layer reads and writes (LobbyCore). Texts are
// terminated and cut to their field's size.

constexpr int kLobbyGamePlayers = 33;
constexpr int kLobbyGameParts = 2;
constexpr int kLobbyCustomNumbers = 11;

struct LobbyGamePart {
  int32_t size;
  char params[36];
};

struct LobbyGamePlayer {
  int32_t id;
  char persona[16];
  uint32_t address;         // host order
  uint32_t privateAddress;  // host order
  alignas(4) char machineAddress[64];
  int32_t part;
  uint32_t flags;
  int32_t presence;
  char param[36];
};

struct LobbyGameRecord {
  int32_t ident;
  char name[36];
  char host[16];
  int32_t room;
  char session[128];
  char params[132];
  char platformParams[16];
  int32_t customFlags;
  int32_t systemFlags;
  int32_t minSize;
  int32_t maxSize;
  int32_t seed;
  uint32_t startTime;  // seconds since 1970
  char auth[64];
  int32_t partCount;   // as sent; at most kLobbyGameParts are read
  LobbyGamePart parts[kLobbyGameParts];
  int32_t playerCount; // as sent; at most kLobbyGamePlayers are read
  int32_t isPrivate;
  LobbyGamePlayer players[kLobbyGamePlayers];
};

// Room flag bit 16: the room is closed ("No" in its open text).
constexpr uint32_t kLobbyRoomClosed = 1u << 16;
// Room flag bit 1: a room that a removal only renumbers.
constexpr uint32_t kLobbyRoomKeep = 1u << 1;

struct LobbyRoomRecord {
  int32_t ident;
  uint32_t flags;
  int32_t capacity;
  int32_t users;
  int32_t gameCount;
  int32_t games;
  char userText[4];  // the user count as decimal text
  char openText[4];  // "Yes" or "No"
  char name[36];
  char displayName[36];
  char host[16];
  char description[132];
  uint32_t location;  // four-character code
  int32_t custom[kLobbyCustomNumbers];
};

// User flag bit 21: the record is this program's own user.
constexpr uint32_t kLobbyUserSelf = 0x200000;

struct LobbyUserRecord {
  int32_t ident;
  uint32_t flags;
  char name[16];
  char pingText[8];  // "P": the measured round trip to the user, in ms as text
  uint32_t address;  // host order
  // "R", "S" and "X": the service's own values, which the lobby carries without reading.
  int32_t r;
  char s[260];
  char x[132];
  int32_t gameIdent;  // "G": the game the user is in, 0 for none
  uint32_t attributes;  // "AT" flag letters
  uint8_t colour[4];    // red, green, blue, 255
  int32_t level;
  int32_t mode;
  char userSet[36];
  int32_t hw;
  int32_t rp;
  alignas(4) char machineAddress[64];
  uint32_t privateAddress;  // host order
  uint32_t location;
  char ci[20];
  char ct[8];
};

struct LobbyUserStatsRecord {
  int32_t ident;
  int32_t t;
  uint32_t sf;
  uint32_t cf;
  char o[16];
  int32_t s;
  int32_t c;
  char name[36];
  char d[68];
  char p[68];
};

// Ranking flags.
constexpr uint32_t kLobbyRankingOwn = 1u << 0;     // the name is the own persona
constexpr uint32_t kLobbyRankingOnline = 1u << 2;  // "O" is not 0

struct LobbyRankingRecord {
  int32_t position;
  int32_t r;
  uint32_t flags;
  char name[20];
  char s[260];
};

struct LobbyUsmRecord {
  int32_t ident;
  char name[16];
  uint32_t flags;
  int32_t g;
  char x[132];
  uint32_t address;         // host order
  uint32_t privateAddress;  // host order
  alignas(4) char machineAddress[64];
};

// The one record of the '+ust' message.
struct LobbyUserSetRecord {
  int32_t ident;
  uint32_t flags;
  char name[36];
};

struct LobbyData;
struct LobbyCore;

// Categories of LobbyCore::deliver.
constexpr int32_t kLobbyDeliverChat = 1;
constexpr int32_t kLobbyDeliverNotice = 4;

// Hands a pushed message to the lobby API's owner: category, type code, result word, text.
using LobbyDeliverFn = void (*)(LobbyCore* core, int32_t category, uint32_t type, int32_t result,
                                const char* text);

// What the lobby data layer touches of the lobby API. The lobby API embeds it; tests drive
// the data layer with one of their own.
struct LobbyCore {
  LobbyData* data;  // the store (LobbyDataCreate)
  LobbyUserRecord ownUser;
  int32_t attributes[kLobbyCustomNumbers];  // "C" of '+who'
  int32_t roomIdent;
  uint32_t roomFlags;
  char roomName[36];
  LobbyUserSetRecord userSet;
  int32_t serverCounters[6];  // UIL, UIR, UIG, GIP, GCR, GCM
  int32_t serverCountersValid;
  int32_t rankingKind;        // 5 to 8 while a ranking snapshot is selected, else 0
  int32_t dataObjects;        // the 'dobj' control value
  int32_t nextRoomIdent;      // the next negative ident handed to a room without one
  LobbyDeliverFn deliver;
  void* deliverUserData;
};

// Clears the core: no room (-1), next negative room ident -1.
void LobbyCoreInit(LobbyCore* core);

// The decoders fill the whole record from the payload (missing keys give their defaults).
void LobbyDecodeGame(LobbyGameRecord* record, const char* payload);
void LobbyDecodeRoom(LobbyRoomRecord* record, const char* payload);
void LobbyDecodeUser(LobbyUserRecord* record, const char* payload);
void LobbyDecodeUserStats(LobbyUserStatsRecord* record, const char* payload);
// `ownPersona` sets the own flag when the entry's name matches it.
void LobbyDecodeRanking(LobbyRankingRecord* record, const char* payload, const char* ownPersona);
void LobbyDecodeUsm(LobbyUsmRecord* record, const char* payload);
// Rewrites the room's decimal user text from its user count.
void LobbyRoomSetUserText(LobbyRoomRecord* room);
