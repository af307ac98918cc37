/*
 * Turns host names into IPv4 addresses in the background and finds which local address the system
 * would use toward a destination. A lookup is settled at once when the name is written as digits
 * and dots; otherwise a detached thread runs the resolver and publishes its result in a record the
 * caller polls. Owner and thread share that record through one atomic flag, and whichever finishes
 * second deletes it. The local address comes from connecting a probe socket and reading back what
 * it was bound to, with the machine's own host name as the fallback.
 */
#include "online/sockets/socket_lookup.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "online/core/sdk_string.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_api.h"

namespace {

constexpr int kLookupNameSize = 64;
constexpr int kHostNameBufferSize = 256;
constexpr uint32_t kLocalAddressProbe = 0xC0A80101;  // 192.168.1.1
constexpr uint16_t kLocalAddressProbePort = 79;

bool OnlyDigitsAndDots(const char* text) {
  for (; *text != '\0'; ++text) {
    if ((*text < '0' || *text > '9') && *text != '.') return false;
  }
  return true;
}

// Four decimal numbers of at most 255, dot-separated, nothing after the last.
bool ParseDottedQuad(const char* text, uint32_t* address) {
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (*p < '0' || *p > '9') return false;
    uint32_t number = 0;
    while (*p >= '0' && *p <= '9') {
      number = number * 10 + static_cast<uint32_t>(*p++ - '0');
      // Checked after each digit, so number never exceeds 2559 and a long run of digits cannot
      // overflow it.
      if (number > 255) return false;
    }
    value = (value << 8) | number;
    if (part < 3 && *p++ != '.') return false;
  }
  if (*p != '\0') return false;
  *address = value;
  return true;
}

// The first IPv4 address of the name, host order; 0 when it does not resolve.
uint32_t ResolveFirst(int (*resolve)(const char*, const char*, const addrinfo*, addrinfo**),
                      void (*freeResult)(addrinfo*), const char* name) {
  if (resolve == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  uint32_t address = 0;
  if (resolve(name, nullptr, &hints, &result) == 0 && result != nullptr &&
      result->ai_addr != nullptr && result->ai_addr->sa_family == AF_INET) {
    sockaddr_in found{};
    std::memcpy(&found, result->ai_addr, sizeof found);
    uint32_t network;
    std::memcpy(&network, &found.sin_addr, sizeof network);
    address = SocketNtohl(network);
  }
  // Outside the check above, so that a list whose first entry was not usable is released too.
  if (result != nullptr && freeResult != nullptr) freeResult(result);
  return address;
}

std::atomic<int32_t> gLookupThreads{0};

void FreeRecord(SocketLookupRecord* lookup) { delete lookup; }

int32_t LookupDone(SocketLookupRecord* lookup) { return lookup->state.load(); }

// To be called once per record: a second call would find the flag already set and delete the
// record while the thread may still be using it.
void LookupFree(SocketLookupRecord* lookup) {
  if (lookup == nullptr) return;
  // While the thread runs it frees the record itself when it ends.
  if (lookup->release.exchange(1) != 0) FreeRecord(lookup);
}

void SocketLookupThread(SocketLookupRecord* lookup) {
  // The resolver is what the system gives for this name, not a result of ours to check.
  const uint32_t address = ResolveFirst(lookup->resolve, lookup->freeResult, lookup->name);
  lookup->address = address;
  lookup->state.store(address != 0 ? kLookupResolved : kLookupFailed);
  if (lookup->release.exchange(1) != 0) FreeRecord(lookup);
  // Counted down last, and outside the record, which may be gone by now; at 0 no lookup thread
  // uses a record or the resolver any more.
  gLookupThreads.fetch_sub(1);
}

}  // namespace

int32_t SocketLookupsRunning() { return gLookupThreads.load(); }

SocketLookupRecord* SocketLookup(const char* name, int32_t timeout) {
  if (timeout < 0 || name == nullptr) return nullptr;
  // A lookup thread can stay blocked in the resolver past the layer's end, and then frees
  // the record after the library's memory hooks may be gone: the record therefore comes
  // from the C++ heap, which outlives everything.
  auto* lookup = new (std::nothrow) SocketLookupRecord();
  // The record starts zeroed, which makes its state kLookupUnderWay and its release flag 0.
  if (lookup == nullptr) return nullptr;
  lookup->Done = &LookupDone;
  lookup->Free = &LookupFree;

  if (OnlyDigitsAndDots(name)) {
    uint32_t address = 0;
    const bool valid = ParseDottedQuad(name, &address);
    lookup->address = valid ? address : 0;
    lookup->state.store(valid ? kLookupResolved : kLookupMalformedAddress);
    // No thread shares this record, so its part of the handshake is marked done and Free deletes
    // at once.
    lookup->release.store(1);
    return lookup;
  }

  SdkStrSubCopy(lookup->name, kLookupNameSize, name, kLookupNameSize - 1);
  lookup->resolve = SocketApiCurrentTable().getaddrinfo;
  lookup->freeResult = SocketApiCurrentTable().freeaddrinfo;
  // Counted before the thread starts; a quick thread could otherwise count down first and leave
  // the total at -1.
  gLookupThreads.fetch_add(1);
  try {
    std::thread(SocketLookupThread, lookup).detach();
  } catch (const std::system_error&) {
    gLookupThreads.fetch_sub(1);
    lookup->state.store(kLookupFailed);
    lookup->release.store(1);
  }
  return lookup;
}

int32_t SocketHostAddress(sockaddr* result, int32_t resultLength, const sockaddr* address,
                          int32_t addressLength) {
  if (resultLength != addressLength) return -1;
  if (result == nullptr || address == nullptr ||
      resultLength < static_cast<int32_t>(sizeof(sockaddr_in))) {
    return -1;
  }
  if (address->sa_family != AF_INET) {
    std::memset(result, 0, static_cast<size_t>(resultLength));
    return -3;
  }
  std::memcpy(result, address, static_cast<size_t>(resultLength));
  sockaddr_in local{};
  std::memcpy(&local, result, sizeof local);
  // Zero means not found yet: it triggers the host name fallback below and is what the caller
  // gets, still with a return of 0, when everything fails.
  std::memset(&local.sin_addr, 0, sizeof local.sin_addr);

  const int probe = socketapi::Socket(AF_INET, SOCK_DGRAM, 0);
  if (probe >= 0) {
    // Connecting a datagram socket only chooses the route; nothing is sent.
    if (socketapi::Connect(probe, address, sizeof(sockaddr_in)) == 0) {
      sockaddr_in bound{};
      socklen_t boundLength = sizeof bound;
      if (socketapi::Getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        local.sin_addr = bound.sin_addr;
      }
    }
    // Reached when there is no route to the destination, for one. This resolves on the calling
    // thread, which may block.
    if (local.sin_addr.s_addr == 0) {
      char host[kHostNameBufferSize] = "";
      if (socketapi::Gethostname(host, sizeof host) == 0) {
        // A name cut to fit the buffer may come back without its terminator.
        host[sizeof host - 1] = '\0';
        const uint32_t found = ResolveFirst(&socketapi::Getaddrinfo, &socketapi::Freeaddrinfo, host);
        const uint32_t network = SocketHtonl(found);
        std::memcpy(&local.sin_addr, &network, sizeof network);
      }
    }
    socketapi::Close(probe);
  }
  // Only the IPv4 address differs from the input; family and port stay those of the destination.
  std::memcpy(result, &local, sizeof local);
  return 0;
}

// Returns 0 when no local address is found.
uint32_t SocketGetLocalAddr() {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = SocketHtons(kLocalAddressProbePort);
  const uint32_t network = SocketHtonl(kLocalAddressProbe);
  std::memcpy(&destination.sin_addr, &network, sizeof network);
  sockaddr_in local{};
  SocketHostAddress(reinterpret_cast<sockaddr*>(&local), sizeof local,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  uint32_t found;
  std::memcpy(&found, &local.sin_addr, sizeof found);
  return SocketNtohl(found);
}
