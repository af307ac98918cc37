#pragma once

#include <cstddef>
#include <cstdint>

#include "online/core/sdk_lock.h"

// Round trips to IPv4 addresses by ICMP echo requests: one pending record per request, the
// answers handed back one at a time. One module exists; creating it again counts a user.
// It sends on a raw ICMP socket, or, where raw sockets are refused, on the system's ICMP
// datagram ("ping") socket, which reports errors through its error queue.

struct SocketRecord;

constexpr uint16_t kProtoPingIdentifier = 26451;
constexpr int32_t kProtoPingDefaultPending = 32;
constexpr int32_t kProtoPingMaxData = 256;
constexpr int32_t kProtoPingDefaultTimeout = 5000;
constexpr int32_t kProtoPingReadSize = 284;

// Flags of a pending request.
constexpr uint8_t kPingAnswered = 1;
constexpr uint8_t kPingNumeric = 2;

struct PingRequestRecord {
  uint32_t address;   // host order: the pinged address
  int32_t timeout;    // milliseconds
  uint32_t sentTick;
  uint8_t* data;      // copy of the answer's data, null when none
  uint16_t dataLength;
  uint16_t sequence;
  uint16_t roundTrip; // milliseconds, at least 1
  uint8_t type;       // ICMP type of the answer
  uint8_t flags;
};

struct PingResponseRecord {
  alignas(4) char addressText[64];  // the "$" address key
  uint32_t address;                 // host order
  int16_t roundTrip;                // -1 timed out
  uint16_t sequence;
  uint8_t type;                     // 0 echo reply, else the ICMP error's type
  uint8_t numeric;
};

struct ProtoPingState {
  SocketRecord* socket;
  SdkLock lock;
  uint32_t memGroup;
  int32_t sequence;
  int32_t users;
  int32_t maxPending;
  int32_t pendingCount;
  uint16_t identifier;
  uint16_t debugLevel;
  bool pingSocket;          // the ICMP datagram socket: no IP headers, errors from the queue
  PingRequestRecord* pending;
};

ProtoPingState* ProtoPingCreate(int32_t maximum);
void ProtoPingDestroy(ProtoPingState* module);
// 'idnt' identifier, 'spam' debug level: 0; other selectors -1.
int32_t ProtoPingControl(ProtoPingState* module, uint32_t selector, int32_t value);
// The address key ("$" and eight hexadecimal digits of the reversed address). The sequence
// number, or -1.
int32_t ProtoPingRequest(ProtoPingState* module, const char* addressText, const void* data,
                         int32_t length, int32_t timeout, int32_t ttl);
int32_t ProtoPingRequestAddr(ProtoPingState* module, uint32_t address, const void* data,
                             int32_t length, int32_t timeout, int32_t ttl);
// The oldest finished request: its round trip (-1 timed out), or 0 when none has finished.
// `length` in: room of the buffer; out: the data bytes (0 without data).
int32_t ProtoPingResponse(ProtoPingState* module, void* buffer, int32_t* length, PingResponseRecord* result);

// ---- building and reading packets (pure; also used by tests and the fuzz target)

// The Internet checksum (RFC 1071) of the bytes, in the order it is stored.
uint16_t ProtoPingChecksum(const uint8_t* bytes, size_t length);
// Writes the echo request with its IPv4 header into `packet` (at least 28 + 256 bytes);
// returns its length.
int32_t ProtoPingBuildRequest(uint8_t* packet, uint32_t destination, uint16_t identifier,
                              uint16_t sequence, int32_t ttl, const void* data, int32_t length);

struct PingAnswer {
  uint8_t type;            // 0, 3 or 11
  uint16_t identifier;
  uint16_t sequence;
  uint32_t source;         // host order; echo replies: the answering host
  uint32_t quotedDestination;  // host order; errors: where the quoted request went
  const uint8_t* data;     // echo replies only
  int32_t dataLength;
};

// Reads an answer: an IPv4 packet when `withHeader`, else the ICMP part alone (`source`
// then gives the sender). False for anything but a well-formed echo reply or an error that
// quotes an echo request.
bool ProtoPingParseAnswer(const uint8_t* packet, int32_t length, bool withHeader, uint32_t source,
                          PingAnswer* answer);
