/*
 * Times round trips to remote endpoints over one UDP socket and, in answer-only mode, turns
 * incoming requests into replies. Start allocates a fixed table of entries and must succeed before
 * the other operations do anything useful. Query only queues pings on an entry; the sending,
 * receiving and time-out checks happen in Update, which has to be called repeatedly and works from
 * one tick reading per pass. Results can be polled through Query or arrive through the callback,
 * both fed from the same entry.
 */
#include "online/services/udp_ping_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "online/crypto/crypt_random.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kUdpPingResponderTag = FourCC("pngr");
constexpr uint8_t kMagic[3] = {0x82, 0x66, 0x09};
constexpr int32_t kMaxCatchUp = 2;  // pacing periods' worth of pings that may leave at once

// Wrap-safe: milliseconds from `earlier` to `now` on the 32-bit tick.

uint32_t RandomWord() {
  uint32_t word = 0;
  // The fallback still varies with time: multiplying by an odd constant maps different 32-bit
  // ticks to different words.
  if (!SecureRandomBytes(&word, sizeof word)) word = GetSdkTick() * 2654435761u;
  return word;
}

sockaddr_in PingResponderAddress(uint32_t address, int32_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return to;
}

// A reply in the same tick as the send counts as an answer. Sent at 1000 and answered at 1040
// gives true; after the next send at 2000 the difference is -960, so the entry is unanswered again
// although replies stays above zero.
bool AnsweredSinceSent(const UdpPingEntry& e) {
  return e.replies > 0 && TicksSince(e.replyTime, e.sendTime) >= 0;
}

}  // namespace

void UdpPingEncode(uint8_t* datagram, uint8_t flags, uint32_t sequence) {
  std::memcpy(datagram, kMagic, sizeof kMagic);
  datagram[3] = flags;
  // The sequence is copied in the machine's own byte order. That is enough because the answering
  // side returns these bytes untouched and only the sender reads them back, in HandleReply.
  std::memcpy(datagram + 4, &sequence, sizeof sequence);
}

bool UdpPingIsPing(const uint8_t* datagram, int32_t length) {
  // The length test comes first, so memcmp never looks at a datagram shorter than the magic.
  return length == kUdpPingDatagramSize && std::memcmp(datagram, kMagic, sizeof kMagic) == 0;
}

UdpPingResponder::~UdpPingResponder() {
  if (socket_ != nullptr) SocketClose(socket_);
  if (entries_ != nullptr) P2PNet_MemFree(entries_, kUdpPingResponderTag, 0);
}

int32_t UdpPingResponder::Start(uint32_t localAddress, int32_t port, int32_t replyTimeout,
                                int32_t minInterval, int32_t entryCount, int32_t pacingPeriod,
                                UdpPingResultFn callback, void* context) {
  if (Started()) return kUdpPingAlreadyStarted;
  // An entry remembers only its latest ping, so the reply window may not be longer than the
  // smallest gap between two pings to one endpoint.
  if (replyTimeout > minInterval || entryCount <= 0) return kUdpPingFailed;
  const size_t bytes = sizeof(UdpPingEntry) * static_cast<size_t>(entryCount);
  void* memory = P2PNet_MemAlloc(bytes, kUdpPingResponderTag, 0);
  if (memory == nullptr) return kUdpPingFailed;
  // Zeroed memory is what makes every entry free (address 0) with empty counters.
  std::memset(memory, 0, bytes);
  entries_ = static_cast<UdpPingEntry*>(memory);
  localAddress_ = localAddress;
  port_ = port;
  entryCount_ = entryCount;
  nextEntry_ = 0;
  replyTimeout_ = replyTimeout;
  minInterval_ = minInterval;
  pacingPeriod_ = pacingPeriod;
  callback_ = callback;
  context_ = context;
  stepArmed_ = false;
  return kUdpPingOk;
}

UdpPingEntry* UdpPingResponder::Find(uint32_t address, int32_t port) {
  for (int32_t i = 0; i < entryCount_; ++i) {
    if (entries_[i].address == address && entries_[i].port == port) return &entries_[i];
  }
  return nullptr;
}

// Takes the first free entry, else the one whose queryTime lies furthest back: at tick 500, query
// times 100 and 400 give ages 400 and 100, so the first is reused. The result is never null
// because Start refuses an empty table. The caller must clear the entry, since it may still hold
// another endpoint's data.
UdpPingEntry* UdpPingResponder::Claim() {
  UdpPingEntry* oldest = nullptr;
  const uint32_t now = GetSdkTick();
  for (int32_t i = 0; i < entryCount_; ++i) {
    UdpPingEntry& e = entries_[i];
    if (e.address == 0) return &e;
    if (oldest == nullptr || TicksSince(now, e.queryTime) > TicksSince(now, oldest->queryTime)) oldest = &e;
  }
  return oldest;
}

int32_t UdpPingResponder::Query(uint32_t address, int32_t port, int32_t pingsToAdd,
                                int32_t* roundTrip, int32_t* age) {
  if (!Started()) return kUdpPingFailed;
  if (address == 0 || port == 0 || pingsToAdd < 0 || pingsToAdd > kUdpPingMaxWaiting) {
    return kUdpPingBadArgument;
  }
  const uint32_t now = GetSdkTick();
  UdpPingEntry* e = Find(address, port);
  if (e == nullptr) {
    // Asking without adding pings is a pure lookup and must not push another endpoint out of the
    // table.
    if (pingsToAdd == 0) return kUdpPingUnknown;
    e = Claim();
    std::memset(e, 0, sizeof *e);
    e->address = address;
    e->port = port;
    e->queryTime = now;
  }
  if (pingsToAdd > 0) {
    e->waiting += pingsToAdd;
    // With 7 waiting, adding 5 gives 12, which is cut to 10.
    if (e->waiting > kUdpPingMaxWaiting) e->waiting = kUdpPingMaxWaiting;
  }
  // Tested before the older replies, so an unanswered latest ping hides an earlier good result.
  // The pings added above stay queued all the same.
  if (e->sent > 0 && !AnsweredSinceSent(*e) && TicksSince(now, e->sendTime) > replyTimeout_) {
    return kUdpPingTimedOut;
  }
  if (e->replies > 0) {
    // Only a query that yields a result renews this time; pending and timed-out entries keep aging
    // towards reuse by Claim.
    e->queryTime = now;
    if (roundTrip != nullptr) *roundTrip = e->roundTrip;
    if (age != nullptr) *age = TicksSince(now, e->replyTime);
    return kUdpPingOk;
  }
  return kUdpPingPending;
}

int32_t UdpPingResponder::QueryAverage(uint32_t address, int32_t port, int32_t pingsToAdd,
                                       int32_t* average, int32_t* age) {
  int32_t last = 0;
  const int32_t result = Query(address, port, pingsToAdd, &last, age);
  // The average covers all counted replies, so it is still given after a time-out. Without a reply
  // the output is left unwritten.
  if (result == kUdpPingOk || result == kUdpPingTimedOut) {
    const UdpPingEntry* e = Find(address, port);
    if (e != nullptr && e->replies > 0 && average != nullptr) {
      *average = static_cast<int32_t>(e->roundTripSum / e->replies);
    }
  }
  return result;
}

int32_t UdpPingResponder::Remove(uint32_t address, int32_t port) {
  if (!Started()) return kUdpPingFailed;
  if (address == 0 || port == 0) return kUdpPingBadArgument;
  UdpPingEntry* e = Find(address, port);
  if (e == nullptr) return kUdpPingUnknown;
  // Clearing the address frees the slot, and a reply still on its way then finds no entry in
  // HandleReply.
  std::memset(e, 0, sizeof *e);
  return kUdpPingOk;
}

int32_t UdpPingResponder::StopPinging(uint32_t address, int32_t port) {
  if (!Started()) return kUdpPingFailed;
  if (address == 0 || port == 0) return kUdpPingBadArgument;
  UdpPingEntry* e = Find(address, port);
  if (e == nullptr) return kUdpPingUnknown;
  // Only the queue is emptied. The statistics stay, and a ping already sent can still be answered
  // or time out.
  e->waiting = 0;
  return kUdpPingOk;
}

uint16_t UdpPingResponder::BoundPort() const {
  if (socket_ == nullptr) return 0;
  sockaddr_in bound{};
  if (SocketInfo(socket_, FourCC("bind"), 0, &bound, sizeof bound) < 0) return 0;
  return ntohs(bound.sin_port);
}

bool UdpPingResponder::EnsureSocket() {
  if (socket_ != nullptr) return true;
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (socket == nullptr) return false;
  const sockaddr_in local = PingResponderAddress(localAddress_, port_);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SocketClose(socket);
    return false;
  }
  // Stored only once the bind has worked, so after a failure the next Update tries again from the
  // start.
  socket_ = socket;
  return true;
}

void UdpPingResponder::SendPing(UdpPingEntry& entry, uint32_t now) {
  uint8_t datagram[kUdpPingDatagramSize];
  const uint32_t sequence = RandomWord();
  UdpPingEncode(datagram, kUdpPingRequest, sequence);
  const sockaddr_in to = PingResponderAddress(entry.address, entry.port);
  // A failed or short send leaves the entry as it was, so the ping stays in waiting for a later
  // pass, though SendPings counts the period as used.
  if (SocketSendto(socket_, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) != static_cast<int32_t>(sizeof datagram)) {
    return;
  }
  entry.sendTime = now;
  entry.sequence = sequence;
  entry.timeoutReported = 0;
  ++entry.sent;
  --entry.waiting;
}

void UdpPingResponder::SendPings(uint32_t now) {
  // With a pacing period of 100 and 350 ms gone by, this gives 3, cut to 2 below. Update has
  // already ruled out a period of zero, which would break the division.
  int32_t periods = TicksSince(now, lastStep_) / pacingPeriod_;
  if (periods > kMaxCatchUp) periods = kMaxCatchUp;
  if (periods <= 0) return;
  // The remainder and unused periods are dropped, not saved up, so a quiet spell cannot lead to a
  // burst later.
  lastStep_ = now;
  // At most one lap over the table. nextEntry_ outlives the call, so the next pass goes on behind
  // the last entry visited and early entries cannot starve later ones.
  for (int32_t step = 0; step < entryCount_ && periods > 0; ++step) {
    UdpPingEntry& e = entries_[nextEntry_];
    nextEntry_ = (nextEntry_ + 1) % entryCount_;
    if (e.address == 0 || e.port == 0 || e.waiting <= 0) continue;
    if (e.sent > 0 && TicksSince(now, e.sendTime) < minInterval_) continue;
    SendPing(e, now);
    --periods;
  }
}

void UdpPingResponder::HandleReply(const uint8_t* datagram, uint32_t fromAddress, int32_t fromPort,
                                   uint32_t now) {
  UdpPingEntry* e = Find(fromAddress, fromPort);
  if (e == nullptr || e->sent == 0) return;
  uint32_t sequence = 0;
  std::memcpy(&sequence, datagram + 4, sizeof sequence);
  // Only the latest ping's word matches. A reply that comes after its time-out was reported still
  // counts if no newer ping has replaced the word.
  if (sequence != e->sequence) return;
  if (AnsweredSinceSent(*e)) return;  // a duplicate of the reply already counted
  e->replyTime = now;
  e->roundTrip = TicksSince(now, e->sendTime);
  e->roundTripSum += e->roundTrip;
  ++e->replies;
  if (callback_ != nullptr) {
    callback_(1, e->address, e->port, e->roundTrip,
              static_cast<int32_t>(e->roundTripSum / e->replies), context_);
  }
}

int32_t UdpPingResponder::Receive(uint32_t now) {
  for (;;) {
    // One byte more than a ping, so that a longer datagram is told from one that fits.
    uint8_t datagram[kUdpPingDatagramSize + 1];
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    const int32_t length = SocketRecvfrom(socket_, datagram, sizeof datagram, 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
    // The loop drains the socket until no positive length comes back, which ends the pass as a
    // success.
    if (length <= 0) return kUdpPingOk;
    if (!UdpPingIsPing(datagram, length)) continue;
    if (answerOnly_ != 0) {
      if ((datagram[3] & kUdpPingRequest) == 0) continue;
      // Overwriting the flags removes the request bit, so another answer-only endpoint will not
      // answer this reply in turn.
      datagram[3] = kUdpPingReply;
      if (SocketSendto(socket_, datagram, kUdpPingDatagramSize, 0,
                       reinterpret_cast<const sockaddr*>(&from), fromLength) != kUdpPingDatagramSize) {
        return kUdpPingSocketFailed;
      }
    } else if ((datagram[3] & kUdpPingReply) != 0) {
      // Entries hold host order, so the sender's address and port are converted before Find
      // compares them.
      HandleReply(datagram, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), now);
    }
  }
}

void UdpPingResponder::ReportTimeouts(uint32_t now) {
  for (int32_t i = 0; i < entryCount_; ++i) {
    UdpPingEntry& e = entries_[i];
    if (e.address == 0 || e.sent == 0 || e.timeoutReported != 0 || AnsweredSinceSent(e)) continue;
    // The limit itself is still in time, as in Query: with a timeout of 1000, 1000 ms is not
    // reported and 1001 ms is.
    if (TicksSince(now, e.sendTime) <= replyTimeout_) continue;
    // Set before the callback runs, and reset only by the next successful send, so one ping gives
    // one report.
    e.timeoutReported = 1;
    if (callback_ != nullptr) {
      const int32_t average = e.replies > 0 ? static_cast<int32_t>(e.roundTripSum / e.replies) : 0;
      callback_(0, e.address, e.port, e.roundTrip, average, context_);
    }
  }
}

int32_t UdpPingResponder::Update() {
  if (!Started() || pacingPeriod_ <= 0) return kUdpPingOk;
  const uint32_t now = GetSdkTick();
  // Without a first time to measure from, SendPings would compute its periods from a meaningless
  // lastStep_.
  if (!stepArmed_) {
    stepArmed_ = true;
    lastStep_ = now;
    return kUdpPingOk;
  }
  if (!EnsureSocket()) return kUdpPingSocketFailed;
  SendPings(now);
  const int32_t received = Receive(now);
  if (received != kUdpPingOk) return received;
  // Runs after Receive so that a reply collected in this same pass prevents the time-out.
  ReportTimeouts(now);
  return kUdpPingOk;
}
