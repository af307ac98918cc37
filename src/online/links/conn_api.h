#pragma once

#include <cstdint>

#include "online/links/proto_tunnel.h"

// ConnApi: turns the member list of a lobby game into live links. For every other member it
// keeps a game link (a packet link over the module a net game utility finds) and a voice
// link, decides who listens, picks the public or private address, retries through the
// address demangler when a direct attempt fails, optionally carries the links through the
// UDP tunnel, maps the game port through UPnP and reports every change of a link's status
// through one callback. Main thread only.

struct NetGameUtilRef;
struct NetGameLink;
struct SocketRecord;
struct ConnApiRef;

// Link status, the same values for game and voice links.
constexpr uint16_t CONNAPI_STATUS_INIT = 0;  // not started, or to start again with a new address
constexpr uint16_t CONNAPI_STATUS_CONN = 1;  // connecting
constexpr uint16_t CONNAPI_STATUS_MNGL = 2;  // direct attempt failed; waiting for the demangler
constexpr uint16_t CONNAPI_STATUS_ACTV = 3;  // connected
constexpr uint16_t CONNAPI_STATUS_CLSE = 4;  // closing; never entered here
constexpr uint16_t CONNAPI_STATUS_DISC = 5;  // disconnected; not retried

constexpr int32_t CONNAPI_CBTYPE_GAMEEVENT = 0;
constexpr int32_t CONNAPI_CBTYPE_VOIPEVENT = 1;

// Link type bits.
constexpr uint16_t kConnApiLinkGame = 1;
constexpr uint16_t kConnApiLinkVoice = 2;

constexpr int kConnApiNameSize = 32;
constexpr int kConnApiBlockSize = 64;
constexpr int kConnApiHostSize = 48;
constexpr int kConnApiSessionSize = 128;
constexpr uint16_t kConnApiVoicePort = 6000;
constexpr uint16_t kConnApiTunnelPort = 3658;
constexpr uint16_t kConnApiManglePort = 3658;
constexpr int32_t kConnApiConnectTimeout = 10000;
constexpr int32_t kConnApiLinkTimeout = 15000;
constexpr int32_t kConnApiDemangleTimeout = 15000;
constexpr int32_t kConnApiDemangleTimeoutMax = 60000;
constexpr int32_t kConnApiLinkBuffer = 1024;

// Client flags.
constexpr uint8_t kConnApiClientRemove = 1;
constexpr uint8_t kConnApiClientLearned = 2;  // address from the demangler, tunnel on
// Its game link could not be set up on this side (a record, a buffer or a socket could not
// be had): it went to DISC at once, and nothing on the way to the peer failed.
constexpr uint8_t kConnApiClientNoResources = 4;

// Modes.
constexpr int32_t kConnApiModeNone = 0;
constexpr int32_t kConnApiModeHost = 1;
constexpr int32_t kConnApiModeJoined = 2;

struct ConnApiCbInfo {
  int32_t clientIndex;
  int32_t type;
  int32_t oldStatus;
  int32_t newStatus;
};

using ConnApiCallbackFn = void (*)(ConnApiRef* connApi, const ConnApiCbInfo* event,
                                   void* userData);

// What the owner gives for each member.
struct ConnApiClientInfo {
  uint32_t publicAddress;   // host order
  uint32_t privateAddress;  // host order
  uint16_t clientId;        // 0 = the next number, counting from 1
  uint16_t localGamePort;   // 0 = ConnApi's game port
  uint16_t localVoicePort;  // 0 = 6000
  uint8_t block[kConnApiBlockSize];
  char persona[kConnApiNameSize];
  char addressName[kConnApiNameSize];  // empty = "$%08x$%08x" of the two addresses
};

struct ConnApiClient {
  ConnApiClientInfo info;
  uint16_t gameStatus;
  uint16_t localGamePort;
  uint16_t remoteGamePort;
  uint16_t gameDemangle;  // 1 while an address learned from the demangler is tried
  uint16_t voiceStatus;
  uint16_t localVoicePort;
  uint16_t remoteVoicePort;
  uint16_t voiceDemangle;
  NetGameUtilRef* utility;
  NetGameLink* link;
  void* distance;  // the owner's ('dist')
  uint32_t connectTick;
  int16_t voiceId;   // -1 = none
  int16_t tunnelId;  // 0 = none
  uint16_t linkTypes;
  uint8_t flags;
};

// The client count followed by the client records.
struct ConnApiClientList {
  int32_t count;
  int32_t max;
  ConnApiClient* clients;
};

// ---- the auxiliary modules, reached through tables that the program installs. Each
// create (or reference) answering null switches its feature off.

// Address demangler client.
struct ConnApiMangleOps {
  void* (*create)(const char* host, int32_t port, const char* gameName, const char* extra);
  void (*destroy)(void* mangler);
  int32_t (*connect)(void* mangler, int32_t ownPort, const char* session);
  int32_t (*connectSocket)(void* mangler, SocketRecord* socket, const char* session);
  void (*update)(void* mangler);
  // 1 success (address in host order), 0 running, -1 failed.
  int32_t (*complete)(void* mangler, uint32_t* address, int32_t* port);
  int32_t (*report)(void* mangler, int32_t outcome, int32_t latency);  // 0 connected, 1 failed
  int32_t (*control)(void* mangler, uint32_t selector, int32_t value);
  int32_t (*status)(void* mangler, uint32_t selector);  // 'idle'
};

// Connection flags that a voice module answers for one connection.
constexpr uint32_t kConnApiVoiceConnected = 1;
constexpr uint32_t kConnApiVoiceFailed = 2;

struct ConnApiVoiceOps {
  void* (*reference)();  // the existing module, or null
  void* (*create)(int32_t maxConnections);
  void (*destroy)(void* voice);
  // A connection id of 0 or more, or negative on failure.
  int32_t (*connect)(void* voice, const char* addressName, uint32_t address, int32_t localPort,
                     int32_t remotePort);
  void (*disconnect)(void* voice, int32_t id);
  uint32_t (*flags)(void* voice, int32_t id);
  int32_t (*control)(void* voice, uint32_t selector, int32_t value, void* pointer);
  void (*setLocalName)(void* voice, const char* addressName);
  SocketRecord* (*socket)(void* voice);
};

struct ConnApiTunnelOps {
  void* (*create)(int32_t maxTunnels, int32_t port);
  void (*destroy)(void* tunnel);
  int32_t (*alloc)(void* tunnel, const TunnelInfo* info, const char* key);  // id, or negative
  void (*free)(void* tunnel, int32_t id);
  void (*update)(void* tunnel);
  int32_t (*control)(void* tunnel, uint32_t selector, int32_t value);
};

struct ConnApiUpnpOps {
  void* (*reference)();  // the existing client taken for one more user, or null
  void (*release)(void* upnp);
  int32_t (*control)(void* upnp, uint32_t selector, intptr_t value, intptr_t value2,
                     const void* pointer);
  void (*update)(void* upnp);
};

struct ConnApiModules {
  ConnApiMangleOps mangle;
  ConnApiVoiceOps voice;
  ConnApiTunnelOps tunnel;
  ConnApiUpnpOps upnp;
};

// Installs the tables for ConnApis created from now on (each copies them); null restores the
// built-in ones (ConnApiLibraryModules). An empty table switches its feature off.
void ConnApiSetModules(const ConnApiModules* modules);
const ConnApiModules& ConnApiGetModules();
// Tables over this library's own demangler client, tunnel and UPnP client. The built-in
// modules are these three (no voice module): the tunnel is only created with 'tunl' on, and
// UPnP only takes a client that the program has created.
const ConnApiMangleOps& ConnApiProtoMangleOps();
const ConnApiTunnelOps& ConnApiProtoTunnelOps();
const ConnApiUpnpOps& ConnApiProtoUpnpOps();
ConnApiModules ConnApiLibraryModules();
// The demangler host that ConnApiCreate stores ('dsrv' changes it afterwards): the program's
// setting (null or empty clears it), else the online service's host without its leading '*';
// empty when neither is known or the name does not fit, which leaves demangling off.
void ConnApiSetMangleHost(const char* host);
void ConnApiDefaultMangleHost(char* out, int32_t size);

// ---- the manager

// Null when memory is short. Registers ConnApiIdle as a main-side idle callback.
ConnApiRef* ConnApiCreate(int32_t gamePort, int32_t maxClients, ConnApiCallbackFn callback,
                          void* userData);
void ConnApiDestroy(ConnApiRef* connApi);
void ConnApiOnline(ConnApiRef* connApi, const char* gameName, const char* persona,
                   const uint8_t* block);
void ConnApiHost(ConnApiRef* connApi, const ConnApiClientInfo* clients, int32_t count,
                 uint32_t sessionId);
void ConnApiConnect(ConnApiRef* connApi, const ConnApiClientInfo* clients, int32_t count,
                    uint32_t sessionId);
void ConnApiAddClient(ConnApiRef* connApi, const ConnApiClientInfo* client);
// The client is found by name when one is given, else by index.
void ConnApiRemoveClient(ConnApiRef* connApi, const char* persona, int32_t index);
void ConnApiDisconnect(ConnApiRef* connApi);
void ConnApiUpdate(ConnApiRef* connApi);
// The idle callback (void* so that it fits the idle table): a pass when 'auto' is on.
void ConnApiIdle(void* connApi, uint32_t tick);
const ConnApiClientList* ConnApiGetClientList(ConnApiRef* connApi);
// 0, or -1 for an unknown selector or a missing module.
int32_t ConnApiControl(ConnApiRef* connApi, uint32_t selector, int32_t value, int32_t value2,
                       void* pointer);
// -1 for an unknown selector.
int32_t ConnApiStatus(ConnApiRef* connApi, uint32_t selector, void* buffer, int32_t length);
