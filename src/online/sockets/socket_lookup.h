#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

// Host-name lookups on threads of their own, and the local address toward a destination.

constexpr int32_t kLookupUnderWay = 0;
constexpr int32_t kLookupResolved = 1;
constexpr int32_t kLookupFailed = -1;
constexpr int32_t kLookupMalformedAddress = -2;

struct SocketLookupRecord {
  std::atomic<int32_t> state;  // kLookup...; published after the address
  uint32_t address;            // host order, valid once the state is kLookupResolved
  int32_t (*Done)(SocketLookupRecord* lookup);
  void (*Free)(SocketLookupRecord* lookup);
  char name[64];
  std::atomic<int32_t> release;  // set by whichever of the owner and the thread ends first
  // The resolver is taken from the socket table when the lookup starts, so that a lookup
  // thread never reads the table while the main thread empties it.
  int (*resolve)(const char*, const char*, const addrinfo*, addrinfo**);
  void (*freeResult)(addrinfo*);
};

// Null when the time-out is negative or memory is short; the time-out is otherwise unused.
// The caller polls Done(record) and ends with Free(record).
SocketLookupRecord* SocketLookup(const char* name, int32_t timeout);
// Lookup threads that have not ended yet (they may outlive the layer).
int32_t SocketLookupsRunning();

// A copy of `address` whose IPv4 address is the local interface address the system would
// use toward it (0 when none is found). -1 when the lengths differ, -3 (result cleared) for a
// family other than IPv4, else 0. Nothing is sent.
int32_t SocketHostAddress(sockaddr* result, int32_t resultLength, const sockaddr* address,
                          int32_t addressLength);
// The local address (host order) toward 192.168.1.1 port 79.
uint32_t SocketGetLocalAddr();
