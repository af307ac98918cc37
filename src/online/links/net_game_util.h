#pragma once

#include <cstdint>

#include "online/links/comm_module.h"

// Net game utility: finds the one communication module a game link runs on. It starts every
// chosen module kind at once in listen or connect mode and hands over the first that comes
// online, UDP preferred over TCP; it also announces games on the local network and lists or
// finds those of others.

struct NetGameUtilRef;

// Attempt flags: the mode in bits 0-1, the module kinds above.
constexpr uint32_t kNetGameUtilModeMask = 0x3;
constexpr uint32_t kNetGameUtilListen = 0x1;
constexpr uint32_t kNetGameUtilConnect = 0x2;
constexpr uint32_t kNetGameUtilFind = 0x3;  // advertise, find the peer, then listen or connect
constexpr uint32_t kNetGameUtilUdp = 0x100;
constexpr uint32_t kNetGameUtilTcp = 0x200;
constexpr uint32_t kNetGameUtilReliableUdp = 0x400;
constexpr uint32_t kNetGameUtilModem = 0x800;
constexpr uint32_t kNetGameUtilKindMask = 0xF00;

// Defaults at creation.
constexpr int32_t kNetGameUtilPacketSize = 254;  // 'mwid' value plus 14
constexpr int32_t kNetGameUtilPacketOverhead = 14;
constexpr int32_t kNetGameUtilMaxWidth = 512;
constexpr int32_t kNetGameUtilQueueLength = 32;  // 'minp' and 'mout'
// A TCP module waits this long online before it wins, so that UDP may come up first.
constexpr uint32_t kNetGameUtilTcpDelay = 5000;
constexpr int32_t kNetGameUtilSlots = 4;  // UDP, reliable UDP, TCP, modem

// The service kind of advertise-and-find mode and the endpoint list announced with a game.
constexpr const char kNetGameUtilFindKind[] = "RqUtil";
constexpr const char kNetGameUtilEndpoints[] = "TCP:~1:1024\tUDP:~1:1024";

// Advert's result when no advertising module can be had (port 9999 taken).
constexpr int32_t kNetGameUtilNoAdvertiser = -5;

using CommConstructFn = CommModule* (*)(int32_t maxPacket, int32_t receiveQueue,
                                        int32_t sendQueue);

// The constructor of each module kind, by slot; a kind that answers null leaves its slot
// empty (the modem does on a host without telephony lines).
struct NetGameUtilConstructors {
  CommConstructFn udp;
  CommConstructFn reliableUdp;
  CommConstructFn tcp;
  CommConstructFn modem;
};
// Replaces the constructors (the built-in ones at start) for utilities connecting from now on;
// null restores the built-in ones.
// Main thread only; tests install fakes with it.
void NetGameUtilSetConstructors(const NetGameUtilConstructors* constructors);
// Constructors that answer null, for tests that leave a kind out.
CommModule* NetGameUtilNoReliableUdp(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);
CommModule* NetGameUtilNoModem(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);

// A record in the current memory group with the defaults above; null when memory is short.
NetGameUtilRef* NetGameUtilCreate();
// Destroys every slot's module and both advertising modules and frees the record.
void NetGameUtilDestroy(NetGameUtilRef* utility);
// Destroys every slot's module (clearing the slots) and both advertising modules.
void NetGameUtilReset(NetGameUtilRef* utility);
// 'mwid' (1 to 512: packet size = value + 14), 'minp', 'mout' (at least 1), 'advf' (the
// advertisement interval in seconds, 0 = the advertiser's default). 0, or -1 for an unknown
// selector or a value out of range (the setting is left as it was).
int32_t NetGameUtilControl(NetGameUtilRef* utility, uint32_t selector, int32_t value);
// Starts an attempt with the address text (see the module kinds' address texts; in
// advertise-and-find mode ports and '#' identifier only, the peer's address goes in front).
// The last module result (0, or the first negative one); 0 in advertise-and-find mode; -1 when
// the flags name no mode or no module kind.
int32_t NetGameUtilConnect(NetGameUtilRef* utility, uint32_t flags, const char* address);
// Polled: the module that came online and won, or null while none has. The winner belongs to
// the caller from then on; the utility keeps only its addresses.
CommModule* NetGameUtilComplete(NetGameUtilRef* utility);
// 'host' 1 when the attempt listens; 'join' 1 when it connects; 'hoip', 'hprt', 'peip', 'pprt'
// the local address and port, then the peer's, noted at completion (host order; read the
// address as uint32_t); 'sock' copies the winner's SocketRecord* into a buffer of at least a
// pointer's size and answers that size. Else -1.
int32_t NetGameUtilStatus(NetGameUtilRef* utility, uint32_t selector, void* buffer,
                          int32_t length);
// Stores the kind (the game name) and announces the service with the endpoint list at the
// 'advf' interval, creating the advertising module when needed. The advertiser's result, or
// kNetGameUtilNoAdvertiser.
int32_t NetGameUtilAdvert(NetGameUtilRef* utility, const char* kind, const char* name,
                          const char* description);
// Cancels the announcement: 0, or -1 when none matched or there is no advertising module.
int32_t NetGameUtilWithdraw(NetGameUtilRef* utility, const char* kind, const char* name);
// The address (host order) of a peer's announcement of the kind (null = the stored kind) and
// name, or 0 when none is seen.
uint32_t NetGameUtilLocate(NetGameUtilRef* utility, const char* kind, const char* name);
// Lines "name TAB description TAB endpoint LF" of the seen services of the kind (null = the
// stored kind), all endpoint types, own services left out; a service whose name or
// description holds TAB, CR or LF, or whose endpoints hold CR or LF, gives no line. A full buffer ends with "...\n". The number of
// lines, or -1 when size is under 5 or there is no advertising module.
int32_t NetGameUtilQuery(NetGameUtilRef* utility, const char* kind, char* buffer, int32_t size);
