#pragma once

// UPnP port mapping ("protoupnp"): finds the local gateway by SSDP search, reads its device
// description and asks its WAN connection service, by SOAP, to forward the game's UDP port.
// Commands run one at a time, alone or from a macro table; every update advances the one
// under way. One module exists at a time and counts its users. Main thread only.

#include <netinet/in.h>

#include <cstdint>

#include "online/services/proto_http.h"
#include "online/services/proto_udp.h"

// Selectors and values are pointer-sized so that a macro may carry a pointer.
struct UpnpMacroEntry {
  uint32_t selector;  // 0 ends the table
  intptr_t value;
  intptr_t value2;
  intptr_t value3;
};

struct UpnpService {
  char type[64];
  char scpdUrl[128];
  char controlUrl[128];
};

constexpr int kUpnpMaxServices = 4;
constexpr int32_t kUpnpSearchInterval = 15000;
constexpr uint16_t kUpnpDefaultPort = 3658;

// Status flags.
constexpr uint32_t kUpnpAnswered = 1;
constexpr uint32_t kUpnpDescribed = 2;
constexpr uint32_t kUpnpExternalKnown = 4;
constexpr uint32_t kUpnpMapped = 8;

struct ProtoUpnpState {
  int32_t users;
  uint32_t memGroup;
  ProtoUdpState* udp;
  ProtoHttpRef* http;
  uint32_t localAddress;  // host order
  uint32_t lastSearch;
  uint8_t searchPending;  // no search since 'disc': the next update sends one
  sockaddr_in searchDestination;
  uint32_t status;
  int32_t service;
  char location[128];
  char baseUrl[64];
  char udn[64];
  char deviceName[128];
  uint8_t discovered;
  uint32_t gateway;  // host order; the address that answered the search
  uint32_t externalAddress;
  uint32_t mappedClient;
  int32_t mappedPort;
  char mappedDescription[32];
  int32_t mappedEnabled;
  int32_t serviceCount;
  UpnpService services[kUpnpMaxServices];
  int32_t command;
  int32_t bodyLength;
  int32_t lastError;
  uint32_t remoteHost;  // 0 or 0xFFFFFFFF: any host, sent as an empty text
  int32_t externalPort;
  int32_t internalPort;
  int32_t lease;
  const UpnpMacroEntry* macro;
  uint8_t repeatMacroEntry;  // the entry runs again (an add after the delete it caused)
  uint8_t inFlight;
  uint8_t enabled;
  uint8_t mappingExists;
  uint8_t debug;
  char action[64];
  char body[2048];
  char response[16384];
};

ProtoUpnpState* ProtoUpnpCreate();
void ProtoUpnpDestroy(ProtoUpnpState* upnp);
ProtoUpnpState* ProtoUpnpGetRef();
int32_t ProtoUpnpControl(ProtoUpnpState* upnp, uint32_t selector, intptr_t value, intptr_t value2,
                         const void* pointer);
int32_t ProtoUpnpStatus(ProtoUpnpState* upnp, uint32_t selector, void* buffer, int32_t size);
void ProtoUpnpUpdate(ProtoUpnpState* upnp);

// The parsers, for tests and fuzzing. An SSDP answer from `source` (host order): 0 and the
// location and base URL stored, or -1 when it is ignored.
int32_t ProtoUpnpParseSearchAnswer(ProtoUpnpState* upnp, const char* answer, uint32_t source);
// A device description in the response buffer: 0 with at least one service, else -1.
int32_t ProtoUpnpParseDescription(ProtoUpnpState* upnp);
