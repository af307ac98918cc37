#pragma once

#include <cstdint>

#include "online/core/sdk_lock.h"

// Announces services on the local network by UDP broadcast to port 9999 and keeps a table
// of the services that others announce. One module exists; creating it again counts a user.

struct SocketRecord;

constexpr uint16_t kProtoAdvtPort = 9999;
constexpr int kProtoAdvtPacketSize = 384;
constexpr int kProtoAdvtKindSize = 32;
constexpr int kProtoAdvtNameSize = 32;
constexpr int kProtoAdvtDescriptionSize = 192;
constexpr int kProtoAdvtEndpointsSize = 120;
constexpr int kProtoAdvtMinSlots = 4;

struct AdvtAnnouncement {
  uint8_t packet[kProtoAdvtPacketSize];
  uint32_t nextSend;
  bool withdrawn;  // to be sent once more with no endpoints, then removed
  AdvtAnnouncement* next;
};

struct AdvtSeenService {
  uint32_t stamp;
  char kind[kProtoAdvtKindSize];
  char name[kProtoAdvtNameSize];  // empty = free slot
  char description[kProtoAdvtDescriptionSize];
  char endpoints[kProtoAdvtEndpointsSize];
  uint32_t expiry;
  char addressText[16];
  uint32_t address;       // host order
  uint32_t localAddress;  // host order: ours toward the sender
  uint32_t self;          // the packet came from this host's own address and port
};

struct ProtoAdvtState {
  SdkLock lock;
  AdvtAnnouncement* announcements;
  AdvtSeenService* seen;
  int32_t seenCount;
  uint32_t memGroup;
  bool queryPending;
  SocketRecord* socket;
  uint32_t broadcastAddress;  // host order
  uint32_t changeCounter;
  int32_t users;
};

// The module (a further user when it exists), or null when port 9999 cannot be had.
ProtoAdvtState* ProtoAdvtCreate(int32_t slots);
void ProtoAdvtDestroy(ProtoAdvtState* module);
// 0, or -1 empty kind, -2 empty name, -3 no description, -4 no endpoint list.
int32_t ProtoAdvtAnnounce(ProtoAdvtState* module, const char* kind, const char* name,
                          const char* description, const char* endpoints, int32_t interval);
int32_t ProtoAdvtCancel(ProtoAdvtState* module, const char* kind, const char* name);
uint32_t ProtoAdvtLocate(ProtoAdvtState* module, const char* kind, const char* name,
                         uint32_t* localAddress, uint32_t fallback);
// Lines "name TAB description TAB endpoint LF"; their number, -1 when size is under 5.
int32_t ProtoAdvtQuery(ProtoAdvtState* module, const char* kind, const char* typeFilter,
                       char* buffer, int32_t size, int32_t includeOwn);
// 0 when *counter is current; else the bytes of whole seen entries copied.
int32_t ProtoAdvtSnapshot(ProtoAdvtState* module, uint32_t* counter, void* buffer, int32_t size);
// One pass of receiving, expiry and sending; the socket callback runs it on arrival and every
// 100 ms. Skipped when another thread is in it.
void ProtoAdvtUpdate(ProtoAdvtState* module);

// ---- packets (pure; also used by the fuzz target)

// Reads a service packet; false unless it is exactly 384 bytes and begins with "gTB". Every
// text is cut within its field and terminated.
struct AdvtPacketView {
  uint8_t interval;
  uint32_t stamp;
  char kind[kProtoAdvtKindSize];
  char name[kProtoAdvtNameSize];
  char description[kProtoAdvtDescriptionSize];
  char endpoints[kProtoAdvtEndpointsSize];
};
bool ProtoAdvtParse(const uint8_t* packet, int32_t length, AdvtPacketView* view);
