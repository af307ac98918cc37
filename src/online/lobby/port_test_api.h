#pragma once

#include <cstdint>

// Asks the online service's port-test server to send UDP packets to one of this host's ports
// and counts what arrives, which tells whether the port is reachable from outside. Runs as a
// main-side idle callback over two plain UDP endpoints.

struct LobbyApi;
struct ProtoUdpState;
struct PortTestApi;

constexpr int kPortTestPacketSize = 76;
constexpr int kPortTestTextField = 32;

enum PortTestState : int32_t {
  kPortTestIdle = 0,
  kPortTestStarting = 1,
  kPortTestRequestSent = 2,
  kPortTestReceiving = 3,
  kPortTestSucceeded = 4,
  kPortTestPartial = 5,
  kPortTestTimedOut = 6,
  kPortTestError = 7,
};

using PortTestCallbackFn = void (*)(PortTestApi* client, int32_t state, void* context);

struct PortTestApi {
  int32_t state;
  uint32_t memGroup;
  LobbyApi* lobby;
  ProtoUdpState* requestEndpoint;
  ProtoUdpState* receiveEndpoint;
  int32_t serverPort;   // 'oprt'
  int32_t testedPort;   // 'iprt'
  int32_t requested;
  int32_t expected;     // 'spkt'
  int32_t received;     // 'recv'
  uint32_t sequence;    // 'seqn'
  uint32_t serverAddress;  // 'srvr', host order
  int32_t lastState;
  int32_t lastReceived;
  uint32_t startTime;    // 'stme'
  uint32_t currentTime;  // 'ctme'
  int32_t timeout;       // 'time', milliseconds
  PortTestCallbackFn callback;
  void* context;
  char title[64];  // 'titl'
  char user[16];   // 'user'
};

// The request and reply datagram; words big-endian.
struct PortTestPacket {
  uint32_t first;     // packets requested; unused in a reply
  uint32_t second;    // tested port; in a reply the packets the server will send
  uint32_t sequence;
  char title[kPortTestTextField];
  char user[kPortTestTextField];
};

void PortTestEncode(const PortTestPacket& packet, uint8_t* out);
// False unless the datagram is exactly one packet long.
bool PortTestDecode(const uint8_t* data, int32_t length, PortTestPacket* packet);

PortTestApi* PortTestApiCreate(uint32_t serverAddress, int32_t serverPort, int32_t timeout);
void PortTestApiDestroy(PortTestApi* client);
void PortTestApiSetLobby(PortTestApi* client, LobbyApi* lobby);
void PortTestApiReset(PortTestApi* client);
// 0 when started, -1 when a bind fails.
int32_t PortTestApiTest(PortTestApi* client, int32_t port, int32_t packets,
                        PortTestCallbackFn callback, void* context);
int32_t PortTestApiOpen(PortTestApi* client, int32_t port);
intptr_t PortTestApiStatus(PortTestApi* client, uint32_t selector);
const void* PortTestApiGetData(PortTestApi* client, uint32_t selector);
int32_t PortTestApiControl(PortTestApi* client, uint32_t selector, int32_t value);
// The idle pass; registered by create, public for tests that drive it.
void PortTestApiIdle(void* client, uint32_t tick);
