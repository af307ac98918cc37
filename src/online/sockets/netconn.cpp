/*
 * Keeps three flags for the online library (started, connected, online) and answers questions
 * about them by four-character selector. Start-up brings up the socket layer before it sets the
 * started flag, and shutdown clears that flag again; until the start, control calls and every
 * status selector except 'open' give -1. Hardware addresses come through a replaceable adapter
 * table whose default lists the system's interfaces. The address text is built from the 'macx'
 * status, which in turn asks the first adapter that responds.
 */
#include "online/sockets/netconn.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/time_source.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn_idle.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"

namespace {

constexpr int32_t kSocketLayerPriority = 2;
constexpr int32_t kConnectionTypeBroadband = 4;
// "$", 12 hexadecimal digits and the terminating null.
constexpr int kMacTextSize = 14;

struct NetConnState {
  int32_t started;
  int32_t connected;
  int32_t online;
};

NetConnState gNetConn{};

struct Adapter {
  unsigned index;
  uint8_t address[kHardwareAddressSize];
};

// The interfaces with a hardware address of six bytes that is not all zero, by index.
std::vector<Adapter> SystemAdapters() {
  std::vector<Adapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may come without an address, and the same interface is listed once per address
    // family; only the AF_PACKET entry carries the hardware address and makes the cast below
    // valid.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // Must come before the copy, which takes exactly six bytes whatever length the link reports.
    if (link->sll_halen != kHardwareAddressSize) continue;
    Adapter adapter{};
    adapter.index = static_cast<unsigned>(link->sll_ifindex);
    std::memcpy(adapter.address, link->sll_addr, kHardwareAddressSize);
    const bool allZero = std::all_of(adapter.address, adapter.address + kHardwareAddressSize,
                                     [](uint8_t b) { return b == 0; });
    if (!allZero) adapters.push_back(adapter);
  }
  freeifaddrs(list);
  // An adapter number is a position in this sorted list, not the interface index: interfaces 2 and
  // 5 become adapters 0 and 1.
  std::sort(adapters.begin(), adapters.end(),
            [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  return adapters;
}

int32_t SystemAdapterReset(int32_t adapter) {
  // The interfaces are listed afresh on each call, so an adapter number can stop existing, or mean
  // another interface, between reset and status.
  return adapter >= 0 && static_cast<size_t>(adapter) < SystemAdapters().size() ? 0 : -1;
}

int32_t SystemAdapterStatus(int32_t adapter, uint8_t* status, int32_t length) {
  const std::vector<Adapter> adapters = SystemAdapters();
  if (adapter < 0 || static_cast<size_t>(adapter) >= adapters.size()) return -1;
  if (length < kHardwareAddressSize) return -1;
  std::memcpy(status, adapters[static_cast<size_t>(adapter)].address, kHardwareAddressSize);
  return 0;
}

const NetConnAdapterApi kSystemAdapterApi = {&SystemAdapterReset, &SystemAdapterStatus};
const NetConnAdapterApi* gAdapterApi = &kSystemAdapterApi;

}  // namespace

void NetConnSetAdapterApi(const NetConnAdapterApi* api) {
  gAdapterApi = api != nullptr ? api : &kSystemAdapterApi;
}

int32_t NetConnStartup(const char* /*arguments*/) {
  if (gNetConn.started != 0) return -1;
  // A layer that could not start is no started network.
  if (SocketCreate(kSocketLayerPriority) != 0) return -1;
  gNetConn.started = 1;
  gNetConn.connected = 0;
  gNetConn.online = 0;
  return 0;
}

int32_t NetConnShutdown(uint32_t /*flags*/) {
  NetConnIdleReset();
  SocketDestroy(0);
  // The connected and online flags keep their values here. NetConnStatus hides them behind -1
  // while started is 0, and the next start clears them.
  gNetConn.started = 0;
  return 0;
}

int32_t NetConnConnect() {
  // Only the flags change, with no look at started; a connect made before NetConnStartup is
  // therefore lost when the start clears them.
  gNetConn.connected = 1;
  gNetConn.online = 1;
  return 0;
}

int32_t NetConnDisconnect() {
  gNetConn.connected = 0;
  gNetConn.online = 0;
  return 0;
}

int32_t NetConnQuery() { return 0; }

int32_t NetConnControl(uint32_t selector, int32_t value, int32_t /*unused*/, void* pointer) {
  if (gNetConn.started == 0) return -1;
  return SocketControl(nullptr, selector, value, pointer, nullptr);
}

int32_t NetConnStatus(uint32_t selector, void* buffer, int32_t length) {
  // Answered ahead of the started check, so that NetConnIdle can ask at any time and gets 0 rather
  // than -1 before the start.
  if (selector == FourCC("open")) return gNetConn.started;
  if (gNetConn.started == 0) return -1;
  if (selector == FourCC("addr")) return static_cast<int32_t>(SocketGetLocalAddr());
  if (selector == FourCC("bbnd")) return 1;
  if (selector == FourCC("conn")) {
    return static_cast<int32_t>(gNetConn.connected != 0 ? FourCC("+onl") : FourCC("-dsc"));
  }
  if (selector == FourCC("onln")) return gNetConn.online;
  if (selector == FourCC("type")) return kConnectionTypeBroadband;
  if (selector == FourCC("macx")) {
    uint8_t status[kAdapterStatusSize];
    if (NetConnQueryMac(status) != 0) return -1;
    // A null or short buffer is left untouched, yet the result is still 1: the address exists, it
    // was just not delivered.
    if (buffer != nullptr && length >= kHardwareAddressSize) {
      std::memcpy(buffer, status, kHardwareAddressSize);
    }
    return 1;
  }
  return -1;
}

void NetConnSleep(int32_t milliseconds) {
  if (milliseconds > 0) CurrentTimeSource().SleepFor(milliseconds * kNanosecondsPerMillisecond);
}

int32_t NetConnQueryMac(uint8_t* status) {
  int32_t adapter = 0;
  // Tries adapters 0 to 9 and stops at the first whose reset gives 0.
  while (gAdapterApi->reset(adapter) != 0) {
    if (++adapter >= kAdapterNumbers) return -1;
  }
  // The system's status entry writes only the first six bytes, so the rest of the block reads as
  // zero.
  std::memset(status, 0, kAdapterStatusSize);
  return gAdapterApi->status(adapter, status, kAdapterStatusSize) == 0 ? 0 : -1;
}

const char* NetConnGetMacText() {
  static char text[kMacTextSize] = "";
  // An empty text means that no address has been had yet, so a failed attempt, such as one before
  // the start, is repeated on the next call. Once filled, the text stays for the life of the
  // process, even if the adapter table is changed.
  if (text[0] == '\0') {
    uint8_t address[kHardwareAddressSize];
    if (NetConnStatus(FourCC("macx"), address, sizeof address) >= 1) {
      std::snprintf(text, sizeof text, "$%02x%02x%02x%02x%02x%02x", address[0], address[1],
                    address[2], address[3], address[4], address[5]);
    }
  }
  return text;
}
