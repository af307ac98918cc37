#pragma once

// The lobby API ("lobbyapi"): the online library's client of the lobby server. It finds the
// lobby server through the redirector, obtains the session key, keeps the connection alive,
// sends requests with identifiers and matches the replies to them in send order, enciphers
// passwords of log-in requests, hands pushed messages to the lobby data layer and tells its
// callbacks. Driven by LobbyApiUpdate on the caller's thread; it owns no thread.

#include <cstdint>

#include "online/lobby/lobby_records.h"

struct LobbyApi;
struct LobbyTransport;
struct LobbyPing;
struct PingResponseRecord;

constexpr int32_t kLobbyApiCallbacks = 32;
constexpr int32_t kLobbyApiRequests = 32;
constexpr int32_t kLobbyApiUserPings = 8;
constexpr int32_t kLobbyApiHandleBit = 0x1000;
constexpr int32_t kLobbyApiMaxIdent = 4095;
constexpr int32_t kLobbyApiMergeSize = 768;  // 767 characters and the terminator
constexpr int32_t kLobbyApiMinConnectTimeout = 5000;
constexpr int32_t kLobbyApiPingInterval = 30000;
constexpr int32_t kLobbyApiPingTries = 3;
constexpr int32_t kLobbyApiGapMs = 5000;
constexpr int32_t kLobbyApiMinIdle = 5000;

// Callback kinds.
constexpr int32_t kLobbyApiKindReply = 0;
constexpr int32_t kLobbyApiKindChat = 1;
constexpr int32_t kLobbyApiKindConnection = 3;
constexpr int32_t kLobbyApiKindNotice = 4;
constexpr int32_t kLobbyApiKindUpdate = 5;

// The 'disc' reason when LobbyApiConnect ends a connection that stood or was being made.
constexpr int32_t kLobbyApiReasonReconnect = 0;

// Request results besides the identifier.
constexpr int32_t kLobbyApiNotReady = -1;
constexpr int32_t kLobbyApiQueueFull = -2;
constexpr int32_t kLobbyApiRefused = -3;

struct LobbyApiMessage {
  int32_t ident;
  int32_t kind;
  uint32_t command;
  int32_t result;
  const char* text;
  intptr_t reserved;
};

using LobbyApiCallbackFn = void (*)(LobbyApi* api, const LobbyApiMessage* message, void* ref);

struct LobbyApiCallbackEntry {
  int32_t kind;  // -1 free
  int32_t once;
  LobbyApiCallbackFn function;
  void* ref;
};

struct LobbyApiRequestEntry {
  int32_t ident;  // 0 free
  uint32_t command;
  uint32_t queued;
  int32_t sendOrder;
  LobbyApiCallbackFn callback;
  void* ref;
};

struct LobbyApiUserPing {
  LobbyApi* api;
  int32_t used;
  char name[16];
  char address[64];
  LobbyApiCallbackFn callback;
  void* ref;
};

struct LobbyApi {
  LobbyCore core;  // what the lobby data layer reads and writes; first, so that it maps back
  LobbyTransport* transport;
  LobbyPing* ping;
  uint32_t memGroup;
  uint32_t callerMemGroup;
  uint32_t state;
  int32_t suspended;
  uint32_t idleDeadline;
  uint32_t previousUpdate;
  int32_t previousUpdateKnown;
  uint32_t nextPing;
  int32_t pingDue;        // 0: no ping scheduled
  int32_t pingInFlight;
  uint32_t pingSent;
  int32_t roundTrip;      // -1 none yet
  int32_t pingFailures;
  int32_t userPingCursor;
  int32_t connectTimeout;
  int32_t idleTimeout;
  int32_t requestTimeout;
  uint8_t sessionKey[16];
  int32_t sessionKeyKnown;
  char config[256];
  char authReply[512];
  char persReply[512];
  char dpValue[64];
  char loginKey[64];
  char serviceConfig[4100];
  char accountName[20];
  LobbyUserRecord lastUser;
  uint32_t lobbyAddress;
  int32_t lobbyPort;
  int32_t sessionNumber;
  char mask[64];
  uint32_t externalAddress;
  uint32_t localAddress;
  int32_t more;
  int32_t chatChannel;
  int32_t pendingSnaps;
  int32_t slots;
  int32_t statsFlag;
  int32_t ticketPresented;
  LobbyApiCallbackEntry callbacks[kLobbyApiCallbacks];
  LobbyApiRequestEntry requests[kLobbyApiRequests];
  int32_t requestCount;
  LobbyApiUserPing userPings[kLobbyApiUserPings];
  int32_t pendingPings;
  int32_t nextIdent;
  int32_t sendCounter;
  uint32_t serverTime;
  uint32_t serverTimeTick;
  uint32_t serverTimeCarry;
  char serverName[64];
  int32_t serverPort;
  int32_t inUpdate;
  int32_t destroyPending;
  char frame[32769];
};

LobbyApi* LobbyApiCreate(const char* text, LobbyApiCallbackFn callback, void* ref, uint32_t memGroup);
void LobbyApiDestroy(LobbyApi* api);
// On an API that is connected or connecting, the old connection is ended first, as
// LobbyApiDisconnect ends it (reason kLobbyApiReasonReconnect), so the new one is made afresh.
int32_t LobbyApiConnect(LobbyApi* api, const char* server, int32_t port, LobbyApiCallbackFn callback,
                        void* ref, int32_t connectTimeout);
// `text` is told to the kind-3 callbacks with the 'disc' (the DOWN text); may be null.
void LobbyApiDisconnect(LobbyApi* api, int32_t reason, const char* text = nullptr);
int32_t LobbyApiRequest(LobbyApi* api, uint32_t command, const char* text, LobbyApiCallbackFn callback,
                        void* ref);
void LobbyApiUpdate(LobbyApi* api);
intptr_t LobbyApiStatus(LobbyApi* api, uint32_t selector);
const void* LobbyApiGetData(LobbyApi* api, uint32_t selector);
intptr_t LobbyApiControl(LobbyApi* api, uint32_t selector, intptr_t value);
int32_t LobbyApiAddCallback(LobbyApi* api, int32_t kind, LobbyApiCallbackFn function, void* ref);
int32_t LobbyApiDelCallback(LobbyApi* api, int32_t handle);
void LobbyApiNotify(LobbyApi* api, int32_t kind, uint32_t command, int32_t result, const char* text);
int32_t LobbyApiOnce(LobbyApi* api, int32_t kind, LobbyApiCallbackFn function, void* ref);
int32_t LobbyApiCancel(LobbyApi* api, int32_t identOrHandle);
void LobbyApiSuspend(LobbyApi* api);
void LobbyApiResume(LobbyApi* api);
// Pings a user's address ("a.b.c.d" or a machine address text). 0, or -1 when refused.
int32_t LobbyApiPingUser(LobbyApi* api, const char* name, const char* address, LobbyApiCallbackFn callback,
                         void* ref);
void LobbyApiCancelPing(LobbyApi* api, const char* name);
struct LobbyFilter;
bool LobbyApiRoomFilterPasses(LobbyApi* api, const LobbyFilter* roomFilter);
const LobbyUserRecord* LobbyApiFindUser(LobbyApi* api, const char* persona);
const LobbyUserRecord* LobbyApiFindLastUser(LobbyApi* api, const char* persona);

// Names compare through LobbyNameCompare (online/lobby_hash.h).

// {value, mask, condition count, conditions...}; the values' word 0 against the mask, word
// i + 3 against condition i.
struct LobbyFilter {
  int32_t value;
  int32_t mask;
  int32_t count;
  const int32_t* conditions;
};
bool LobbyFilterMatch(const LobbyFilter* filter, const int32_t* values, int32_t valueCount,
                      int32_t* failingIndex);

// The ten bytes that the 'skey' request carries (no secret: the server answers with the key).
extern const uint8_t kLobbyApiSkeyRequest[10];
