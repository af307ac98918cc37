#pragma once

#include <cstdint>

#include "online/links/comm_module.h"

// The game packet link: one connected communication module turned into a link for game
// traffic. Every packet carries a one-byte kind; a 12-byte clock trailer rides on packets to
// measure round trip and jitter; keep-alives go out when the line is quiet; received packets
// wait in a buffer of whole records until the owner takes them.
//
// On the module a packet is its payload, then the trailer when bit 6 of the kind is set, then
// the kind byte: length + 1 or length + 13 bytes.

struct NetGameLink;

// Packet kinds.
constexpr uint8_t kNetGameKindKeepAlive = 0;   // never delivered
constexpr uint8_t kNetGameKindDisconnect = 2;  // asks the module to disconnect
constexpr uint8_t kNetGameKindUnreliable = 5;
constexpr uint8_t kNetGameKindBroadcast = 6;   // unreliable, to the broadcast address
// Any other kind is reliable. This bit marks a trailer; it is never set on delivered records.
constexpr uint8_t kNetGameKindTrailer = 0x40;

constexpr int32_t kNetGamePacketHead = 8;
constexpr int32_t kNetGamePayloadMax = 512;
constexpr int32_t kNetGameTrailerSize = 12;
// Room a sender leaves after each payload for the walk to the next record.
constexpr int32_t kNetGameRecordSlack = 13;
constexpr int32_t kNetGameBufferMin = 4096;
constexpr int32_t kNetGamePingSlots = 32;

// One packet record, handed to NetGameLinkSend and returned by NetGameLinkRecv: this head,
// the payload at offset 8.
struct NetGamePacket {
  uint32_t size;     // written by the link: the distance to the next record
  uint16_t length;   // payload bytes
  uint8_t kind;
  uint8_t reserved;  // 0
  uint8_t payload[1];
};
static_assert(sizeof(uint32_t) + sizeof(uint16_t) + 2 * sizeof(uint8_t) == kNetGamePacketHead,
              "the packet head is 8 bytes");

// Record size that NetGameLinkSend steps by: (length + 27) rounded down to a multiple of 4,
// in 15 bits.
constexpr uint32_t NetGameSendRecordSize(uint32_t length) { return ((length + 27) & ~3u) & 0x7FFF; }
// Record size of a queued received packet: (length + 11) rounded down to a multiple of 4.
constexpr uint32_t NetGameQueuedRecordSize(uint32_t length) { return (length + 11) & ~3u; }

struct NetGamePingSlot {
  uint16_t minimum;
  uint16_t maximum;
  uint16_t mean;
  uint16_t count;
};

// Two ticks that take turns while traffic flows, one changing every 100 ms.
struct NetGameActivity {
  uint32_t on;
  uint32_t off;
};

struct NetGameLinkStats {
  uint32_t lastProcessTick;
  uint32_t processCount;
  uint32_t latency;      // round-trip average plus deviation, ms
  uint32_t peerLatency;  // from the peer's trailers
  uint32_t createTick;
  uint32_t bytesSent;
  uint32_t bytesReceived;
  uint32_t lastSendTick;
  uint32_t lastReceiveTick;
  NetGameActivity sendActivity;
  NetGameActivity receiveActivity;
  uint32_t outBytesPerSecond;
  uint32_t outPacketsPerSecond;
  uint32_t outLineRate;  // bytes per second with 41 bytes per datagram for the headers
  uint32_t lastRateTick;
  // Copied from the module.
  uint32_t modulePacketsSent;
  uint32_t modulePacketsReceived;
  uint32_t modulePacketsLost;
  uint8_t connecting;  // the module reports connecting
  uint8_t alive;       // the module reports connecting or online
  uint32_t lastRoundTripTick;
  uint32_t pingIndex;
  NetGamePingSlot pingHistory[kNetGamePingSlots];
};

// Called (user data, 1) when packets have arrived; may call back into the link.
using NetGameLinkCallbackFn = void (*)(void* userData, int32_t event);

// On a connected module. The link owns the module when `ownsModule` is set (then destroying
// the link destroys it). The receive buffer holds at least 4096 bytes. Null when memory is
// short.
NetGameLink* NetGameLinkCreate(CommModule* module, bool ownsModule, int32_t bufferSize);
// Once it returns, no module pass is inside the link.
void NetGameLinkDestroy(NetGameLink* link);

// Sends the records one after another, the next one at the distance the link writes into each
// record's size; `length` bounds the records' bytes (1: exactly one record). The bytes of the
// records consumed; -1 when the first record's payload is above 512 bytes.
int32_t NetGameLinkSend(NetGameLink* link, NetGamePacket* packets, int32_t length);
// Moves whole queued records into `buffer` (`capacity` bytes); `length` 1 asks for exactly
// the first record. Their bytes, 0 when none is queued or the first does not fit. A null
// buffer discards the same records.
int32_t NetGameLinkRecv(NetGameLink* link, void* buffer, int32_t length, int32_t capacity);
// Points `first` at the first queued record, or null when none is queued; the queued bytes.
int32_t NetGameLinkPeek(NetGameLink* link, const NetGamePacket** first);
// Refreshes the statistics and returns a copy, taken under the link's lock.
NetGameLinkStats NetGameLinkStatus(NetGameLink* link);
void NetGameLinkCallback(NetGameLink* link, void* userData, NetGameLinkCallbackFn callback);
// 'send' value: sending enabled (1); 'slen': the module's queued packets plus 1; 'sque': 1
// when the module's send queue is empty or cannot be asked, else 0; other selectors -1.
int32_t NetGameLinkControl(NetGameLink* link, uint32_t selector, int32_t value);

// The module the link runs on.
CommModule* NetGameLinkModule(NetGameLink* link);
// Module callbacks that found the link busy and were deferred, not yet run.
uint32_t NetGameLinkDeferred(NetGameLink* link);
// Datagrams dropped as malformed (a trailer marked on fewer than 13 bytes, an empty or an
// oversized one).
uint32_t NetGameLinkMalformed(NetGameLink* link);
