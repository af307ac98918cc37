/*
 * Sends ICMP echo requests and matches incoming answers against an array of pending records that
 * the users of one module share. SendRequest appends a record and sends the packet; ReadAnswers,
 * called back by the socket layer, parses what arrives and has Record mark the matching entry;
 * ProtoPingResponse later removes the first entry that is answered or overdue. The module lock
 * guards the array between the calling side and the receive thread. Timeouts are noticed only when
 * ProtoPingResponse is called, so callers must keep polling it to free slots. Each successful
 * create needs one destroy.
 */
#include "online/services/proto_ping.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_error_queue.h"
#include "online/sockets/socket_layer.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kProtoPingTag = FourCC("ppng");
constexpr int32_t kIpHeader = 20;
constexpr int32_t kIcmpHeader = 8;
constexpr int32_t kDefaultTtl = 64;
constexpr uint32_t kAnswerInterval = 5000;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kProtocolIcmp = 1;
// Answers read in one pass at most, so that a flood cannot hold the receive thread.
constexpr int kReadsPerPass = 256;

// Set by the first ProtoPingCreate and cleared by the last ProtoPingDestroy. Both work on it and
// on the user count outside the module lock, so they must not run at the same time.
ProtoPingState* gPingModule = nullptr;


// The ICMP message at `icmp` (length bytes): an echo reply, or an error that quotes an IPv4
// header and the first 8 bytes of an echo request.
bool ParseIcmp(const uint8_t* icmp, int32_t length, PingAnswer* answer) {
  // Eight bytes cover the type, identifier and sequence number of an echo reply, so a shorter
  // message is refused before they are read.
  if (length < kIcmpHeader) return false;
  answer->type = icmp[0];
  if (answer->type == kEchoReply) {
    answer->identifier = ReadBigEndian16(icmp + 4);
    answer->sequence = ReadBigEndian16(icmp + 6);
    answer->dataLength = length - kIcmpHeader;
    // Points into the caller's packet, so the data has to be copied before that buffer is filled
    // again; Record does so.
    answer->data = answer->dataLength > 0 ? icmp + kIcmpHeader : nullptr;
    return true;
  }
  if (answer->type != kUnreachable && answer->type != kTimeExceeded) return false;
  const uint8_t* quoted = icmp + kIcmpHeader;
  const int32_t quotedLength = length - kIcmpHeader;
  if (quotedLength < kIpHeader || (quoted[0] >> 4) != 4) return false;
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24. The quoted
  // ICMP header starts there, so after 20 bytes its identifier lies at 24 and its sequence number
  // at 26.
  const int32_t quotedHeader = (quoted[0] & 0x0F) * 4;
  if (quotedHeader < kIpHeader || quotedLength < quotedHeader + kIcmpHeader) return false;
  // A raw ICMP socket also receives errors about other traffic of this host, such as UDP
  // datagrams; those are dropped here.
  if (quoted[9] != kProtocolIcmp || quoted[quotedHeader] != kEchoRequest) return false;
  answer->quotedDestination = ReadBigEndian32(quoted + 16);
  answer->identifier = ReadBigEndian16(quoted + quotedHeader + 4);
  answer->sequence = ReadBigEndian16(quoted + quotedHeader + 6);
  return true;
}

// Under the module lock: the pending request that the answer ends, or null.
PingRequestRecord* MatchLocked(ProtoPingState* module, const PingAnswer& answer) {
  // The first unanswered record with the sequence number decides. If its address differs, the
  // search ends with null instead of trying later records.
  for (int32_t i = 0; i < module->pendingCount; ++i) {
    PingRequestRecord& request = module->pending[i];
    if (request.sequence != answer.sequence || (request.flags & kPingAnswered) != 0) continue;
    // An echo reply comes from the pinged host; an error quotes a request to it.
    const uint32_t about = answer.type == kEchoReply ? answer.source : answer.quotedDestination;
    return about == request.address ? &request : nullptr;
  }
  return nullptr;
}

// Completes the pending record that the answer belongs to. An answer without a match, such as a
// duplicate or one for a record already collected, changes nothing.
void Record(ProtoPingState* module, const PingAnswer& answer, uint32_t arrival) {
  SdkLockEnter(&module->lock);
  // The system's ping socket hands over only answers with its own identifier.
  const bool ours = module->pingSocket || answer.identifier == module->identifier;
  PingRequestRecord* request = ours ? MatchLocked(module, answer) : nullptr;
  if (request != nullptr) {
    const int32_t elapsed = TicksSince(arrival, request->sentTick);
    // Clamped to 1..65535 to fit the field. The lower limit matters because ProtoPingResponse
    // returns 0 for "nothing finished": a reply within the same tick is stored as 1.
    request->roundTrip = static_cast<uint16_t>(elapsed < 1 ? 1 : elapsed > 65535 ? 65535 : elapsed);
    request->type = answer.type;
    request->dataLength = 0;
    if (answer.type == kEchoReply && answer.dataLength > 0) {
      // The record owns this copy until ProtoPingResponse or ProtoPingDestroy frees it. If memory
      // is short, the request still counts as answered, just without data.
      request->data = static_cast<uint8_t*>(
          P2PNet_MemAlloc(static_cast<size_t>(answer.dataLength), kProtoPingTag, module->memGroup));
      if (request->data != nullptr) {
        std::memcpy(request->data, answer.data, static_cast<size_t>(answer.dataLength));
        request->dataLength = static_cast<uint16_t>(answer.dataLength);
      }
    }
    // Once this is set, MatchLocked skips the record, so a second reply cannot replace the round
    // trip or lose the first data copy.
    request->flags = static_cast<uint8_t>(request->flags | kPingAnswered);
  }
  SdkLockLeave(&module->lock);
}

// Drains the socket, then, for the ping socket, its error queue as well. Each of the two loops has
// its own limit of kReadsPerPass.
int32_t ReadAnswers(SocketRecord* socket, int32_t /*zero*/, void* userData) {
  auto* module = static_cast<ProtoPingState*>(userData);
  uint8_t packet[kProtoPingReadSize];
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    const int32_t got = SocketRecvfrom(socket, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
    if (got == kSocketFailed) continue;  // a failed receive was taken; more may wait
    if (got <= 0) break;
    // The arrival tick is taken from bytes 8 to 11 of the sender address, the padding of
    // sockaddr_in, in big-endian order. Using it keeps the delay before this callback ran out of
    // the round trip.
    const uint32_t arrival = ReadBigEndian32(reinterpret_cast<const uint8_t*>(&from) + 8);
    PingAnswer answer{};
    if (!ProtoPingParseAnswer(packet, got, !module->pingSocket, SocketNtohl(from.sin_addr.s_addr), &answer)) {
      continue;
    }
    Record(module, answer, arrival);
  }
  if (!module->pingSocket) return 0;
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    SocketErrorInfo info{};
    const int32_t got = SocketRecvError(socket, packet, sizeof packet, &info);
    if (got <= 0) break;
    // The queue gives back the request that failed, as it was sent.
    if ((info.icmpType != kUnreachable && info.icmpType != kTimeExceeded) || got < kIcmpHeader ||
        packet[0] != kEchoRequest) {
      continue;
    }
    PingAnswer answer{};
    answer.type = info.icmpType;
    answer.identifier = ReadBigEndian16(packet + 4);
    answer.sequence = ReadBigEndian16(packet + 6);
    answer.source = info.offender;
    answer.quotedDestination = info.destination;
    // The current tick stands in for the arrival time here, so the round trip of a queued error
    // includes its wait in the queue.
    Record(module, answer, GetSdkTick());
  }
  return 0;
}

sockaddr_in Ipv4(uint32_t address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = SocketHtons(port);
  result.sin_addr.s_addr = SocketHtonl(address);
  return result;
}

// The raw socket, bound to port 1; null when refused.
SocketRecord* OpenRaw() {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketRaw, kProtocolIcmp);
  if (socket == nullptr) return nullptr;
  const sockaddr_in local = Ipv4(0, 1);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SocketClose(socket);
    return nullptr;
  }
  return socket;
}

// The system's ICMP datagram socket with its error queue; its identifier into `identifier`.
SocketRecord* OpenPingSocket(uint16_t* identifier) {
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, kProtocolIcmp);
  if (socket == nullptr) return nullptr;
  // Port 0 lets the system choose. For an ICMP datagram socket the bound port is the echo
  // identifier, which is read back below.
  const sockaddr_in local = Ipv4(0, 0);
  sockaddr_in bound{};
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      SocketEnableErrorQueue(socket) != 0 ||
      SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound) != 0) {
    SocketClose(socket);
    return nullptr;
  }
  *identifier = SocketNtohs(bound.sin_port);
  return socket;
}

// Common path of both public request functions. Returns the sequence number, 1 to 65535, or -1.
int32_t SendRequest(ProtoPingState* module, uint32_t address, const void* data, int32_t length,
                    int32_t timeout, int32_t ttl, bool numeric) {
  // Address 0 would ping this host.
  if (module == nullptr || address == 0) return -1;
  if (data == nullptr) {
    length = 0;
  } else if (length < 0) {
    // A negative length means that data is a text, sent with its terminator: "abc" becomes 4
    // bytes.
    length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)) + 1);
  }
  // Runs from 1 to 65535 and then starts at 1 again; 0 is never used.
  module->sequence = module->sequence >= 65535 ? 1 : module->sequence + 1;
  const auto sequence = static_cast<uint16_t>(module->sequence);
  uint8_t packet[kIpHeader + kIcmpHeader + kProtoPingMaxData];
  const int32_t size = ProtoPingBuildRequest(packet, address, module->identifier, sequence, ttl, data, length);

  SdkLockEnter(&module->lock);
  // Overdue records keep their slots until ProtoPingResponse removes them, so a caller that does
  // not collect results ends up here.
  if (module->pendingCount >= module->maxPending) {
    SdkLockLeave(&module->lock);
    return -1;
  }
  PingRequestRecord& request = module->pending[module->pendingCount++];
  request = PingRequestRecord{};
  request.address = address;
  request.timeout = timeout > 0 ? timeout : kProtoPingDefaultTimeout;
  request.sequence = sequence;
  request.flags = numeric ? kPingNumeric : 0;
  // The record is complete before the packet leaves, so an answer that arrives during the send
  // already finds it.
  request.sentTick = GetSdkTick();
  // Counts the new request too. With two older ones pending it is 3, which allows up to four send
  // attempts below.
  const int32_t inFlight = module->pendingCount;
  SdkLockLeave(&module->lock);

  const sockaddr_in to = Ipv4(address, 0);
  int32_t sent = -1;
  if (module->pingSocket) {
    // The system writes the IPv4 header of this socket: the time to live is set per request.
    const int hops = packet[8];
    socketapi::Setsockopt(module->socket->handle, IPPROTO_IP, IP_TTL, &hops, sizeof hops);
    // An error of an earlier request that the system holds for the socket fails the next
    // send and is cleared by it; its details stay in the error queue. Another may land
    // before the retry, but each request still in flight leaves at most one.
    for (int32_t attempt = 0; attempt <= inFlight; ++attempt) {
      sent = SocketSendto(module->socket, packet + kIpHeader, size - kIpHeader, 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (sent > 0) break;
    }
  } else {
    // The raw socket gets the whole packet including its IPv4 header, so the time to live is
    // already in place.
    sent = SocketSendto(module->socket, packet, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  return sent > 0 ? sequence : -1;
}

}  // namespace

uint16_t ProtoPingChecksum(const uint8_t* bytes, size_t length) {
  // Sums big-endian 16-bit words, with an odd last byte as the high half of a word. Carries are
  // folded back until none is left, since one fold can produce another: 0x1FFFF becomes 0x10000,
  // then 1.
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += ReadBigEndian16(bytes + i);
  if (i < length) sum += static_cast<uint32_t>(bytes[i]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The caller's buffer must hold the padded result, at most 20 + 8 + 256 = 284 bytes. Longer data
// is cut off at kProtoPingMaxData.
int32_t ProtoPingBuildRequest(uint8_t* packet, uint32_t destination, uint16_t identifier,
                              uint16_t sequence, int32_t ttl, const void* data, int32_t length) {
  if (data == nullptr || length < 0) length = 0;
  if (length > kProtoPingMaxData) length = kProtoPingMaxData;
  // Rounds up to a multiple of four: 5 bytes of data become 8, for a packet of 36 bytes. The
  // memset below zeroes the padding.
  const int32_t padded = (length + 3) & ~3;
  const int32_t size = kIpHeader + kIcmpHeader + padded;
  std::memset(packet, 0, static_cast<size_t>(size));
  packet[0] = 0x45;
  WriteBigEndian16(packet + 2, static_cast<uint16_t>(size));
  // A value outside 1..255 would not survive the cast to one byte, so 0 or 300 gives the default
  // of 64.
  packet[8] = static_cast<uint8_t>(ttl >= 1 && ttl <= 255 ? ttl : kDefaultTtl);
  packet[9] = kProtocolIcmp;
  WriteBigEndian32(packet + 16, destination);
  packet[20] = kEchoRequest;
  WriteBigEndian16(packet + 24, identifier);
  WriteBigEndian16(packet + 26, sequence);
  if (length > 0) std::memcpy(packet + 28, data, static_cast<size_t>(length));
  // Has to come last: the sum covers the ICMP header, data and padding, and its own field must
  // still be zero while it is computed.
  WriteBigEndian16(packet + 22, ProtoPingChecksum(packet + kIpHeader, static_cast<size_t>(size - kIpHeader)));
  return size;
}

// On false, the answer may be partly filled and must not be used.
bool ProtoPingParseAnswer(const uint8_t* packet, int32_t length, bool withHeader, uint32_t source,
                          PingAnswer* answer) {
  if (packet == nullptr || answer == nullptr || length <= 0) return false;
  *answer = PingAnswer{};
  if (!withHeader) {
    answer->source = source;
    // Errors of the datagram socket come from its error queue, never as data.
    return ParseIcmp(packet, length, answer) && answer->type == kEchoReply;
  }
  if (length < kIpHeader || (packet[0] >> 4) != 4 || packet[9] != kProtocolIcmp) return false;
  // IPv4 options lengthen the header, so the ICMP part is located by this value instead of a fixed
  // 20.
  const int32_t header = (packet[0] & 0x0F) * 4;
  if (header < kIpHeader || length < header + kIcmpHeader) return false;
  answer->source = ReadBigEndian32(packet + 12);
  return ParseIcmp(packet + header, length - header, answer);
}

ProtoPingState* ProtoPingCreate(int32_t maximum) {
  if (gPingModule != nullptr) {
    // A later caller shares the existing module, and its maximum is ignored.
    ++gPingModule->users;
    return gPingModule;
  }
  const uint32_t group = SdkMemGroupCurrent();
  const int32_t pendingMax = maximum > 0 ? maximum : kProtoPingDefaultPending;
  void* memory = P2PNet_MemAlloc(sizeof(ProtoPingState), kProtoPingTag, group);
  if (memory == nullptr) return nullptr;
  auto* module = new (memory) ProtoPingState{};
  module->memGroup = group;
  module->maxPending = pendingMax;
  module->pending = static_cast<PingRequestRecord*>(
      P2PNet_MemAlloc(sizeof(PingRequestRecord) * static_cast<size_t>(pendingMax), kProtoPingTag, group));
  uint16_t systemIdentifier = 0;
  if (module->pending != nullptr) {
    module->socket = OpenRaw();
    if (module->socket == nullptr) {
      module->socket = OpenPingSocket(&systemIdentifier);
      module->pingSocket = module->socket != nullptr;
    }
  }
  // Reached when the array could not be allocated or both kinds of socket were refused.
  // gPingModule is still null, so a later create starts afresh.
  if (module->socket == nullptr) {
    P2PNet_MemFree(module->pending, kProtoPingTag, group);
    module->~ProtoPingState();
    P2PNet_MemFree(module, kProtoPingTag, group);
    return nullptr;
  }
  module->identifier = module->pingSocket ? systemIdentifier : kProtoPingIdentifier;
  SdkLockInit(&module->lock);
  module->users = 1;
  gPingModule = module;
  // Registered last, because the callback uses the lock, the identifier and the socket kind set
  // above.
  SocketCallback(module->socket, kSocketCallbackOnArrival | (module->pingSocket ? kSocketCallbackOnError : 0),
                 kAnswerInterval, module, ReadAnswers);
  return module;
}

void ProtoPingDestroy(ProtoPingState* module) {
  if (module == nullptr || --module->users > 0) return;
  // The close returns once a running answer reader has ended.
  SocketClose(module->socket);
  // Records nobody collected may still own answer data. This runs after the close, when the reader
  // can no longer add any.
  for (int32_t i = 0; i < module->pendingCount; ++i) P2PNet_MemFree(module->pending[i].data, kProtoPingTag, module->memGroup);
  SdkLockDestroy(&module->lock);
  const uint32_t group = module->memGroup;
  P2PNet_MemFree(module->pending, kProtoPingTag, group);
  if (gPingModule == module) gPingModule = nullptr;
  module->~ProtoPingState();
  P2PNet_MemFree(module, kProtoPingTag, group);
}

int32_t ProtoPingControl(ProtoPingState* module, uint32_t selector, int32_t value) {
  if (module == nullptr) return -1;
  if (selector == FourCC("idnt")) {
    // The answer reader compares it on the receive thread.
    SdkLockEnter(&module->lock);
    // Affects matching on the raw socket only. Replies to requests already sent under the old
    // identifier are then ignored, and those requests time out.
    module->identifier = static_cast<uint16_t>(value);
    SdkLockLeave(&module->lock);
    return 0;
  }
  if (selector == FourCC("spam")) {
    module->debugLevel = static_cast<uint16_t>(value);
    return 0;
  }
  return -1;
}

int32_t ProtoPingRequest(ProtoPingState* module, const char* addressText, const void* data,
                         int32_t length, int32_t timeout, int32_t ttl) {
  uint32_t address = 0;
  if (addressText != nullptr && std::strlen(addressText) >= 4) {
    // Skips the leading "$" of the key. A null or shorter text leaves the address at 0, which
    // SendRequest refuses.
    const auto key = static_cast<uint32_t>(std::strtoul(addressText + 1, nullptr, 16));
    address = SocketAddrReversed(key);
  }
  return SendRequest(module, address, data, length, timeout, ttl, false);
}

int32_t ProtoPingRequestAddr(ProtoPingState* module, uint32_t address, const void* data,
                             int32_t length, int32_t timeout, int32_t ttl) {
  return SendRequest(module, address, data, length, timeout, ttl, true);
}

int32_t ProtoPingResponse(ProtoPingState* module, void* buffer, int32_t* length, PingResponseRecord* result) {
  if (module == nullptr) return 0;
  const uint32_t now = GetSdkTick();
  SdkLockEnter(&module->lock);
  int32_t found = -1;
  for (int32_t i = 0; i < module->pendingCount; ++i) {
    const PingRequestRecord& request = module->pending[i];
    // An answer that comes after the timeout still counts if it is recorded before this scan
    // reaches the request.
    if ((request.flags & kPingAnswered) != 0 || TicksSince(now, request.sentTick) > request.timeout) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    SdkLockLeave(&module->lock);
    return 0;
  }
  // The local copy takes over the data pointer, so the copying and freeing below need no lock.
  PingRequestRecord request = module->pending[found];
  // Closing the gap keeps the records in sending order, which makes the scan above find the oldest
  // first. Removing index 1 of 4 moves two records.
  std::memmove(module->pending + found, module->pending + found + 1,
               sizeof(PingRequestRecord) * static_cast<size_t>(module->pendingCount - found - 1));
  --module->pendingCount;
  SdkLockLeave(&module->lock);

  const bool answered = (request.flags & kPingAnswered) != 0;
  const int32_t roundTrip = answered ? request.roundTrip : -1;
  if (result != nullptr) {
    *result = PingResponseRecord{};
    SocketAddrToHexText(result->addressText, request.address);
    result->address = request.address;
    // The field is narrower than the return value: 40000 ms is stored as 32767 but returned in
    // full. A timed-out request has -1 here while its type stays 0, as for an echo reply.
    result->roundTrip = static_cast<int16_t>(roundTrip > 32767 ? 32767 : roundTrip);
    result->sequence = request.sequence;
    result->type = request.type;
    result->numeric = (request.flags & kPingNumeric) != 0 ? 1 : 0;
  }
  if (length != nullptr) {
    const int32_t room = *length;
    // Room for 100 bytes and 36 bytes of data gives 36; a negative room gives 0. Data beyond the
    // room is lost, since the copy is freed below.
    const int32_t taken = request.data != nullptr ? (room < request.dataLength ? room : request.dataLength) : 0;
    *length = taken < 0 ? 0 : taken;
    if (buffer != nullptr && *length > 0) std::memcpy(buffer, request.data, static_cast<size_t>(*length));
  }
  P2PNet_MemFree(request.data, kProtoPingTag, module->memGroup);
  return roundTrip;
}
