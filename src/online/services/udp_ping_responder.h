#pragma once

#include <cstdint>

// One UDP socket on the server's ping port. The server only answers: each ping request is sent
// back as a reply so that players can time their round trip. The same object can also ping a
// few remote endpoints itself and report their round-trip times through a callback.

struct SocketRecord;

constexpr int kUdpPingDatagramSize = 8;
constexpr int kUdpPingMaxWaiting = 10;
constexpr uint8_t kUdpPingRequest = 0x01;
constexpr uint8_t kUdpPingReply = 0x02;

// Results of the operations.
constexpr int32_t kUdpPingOk = 0;
constexpr int32_t kUdpPingUnknown = 1;     // the endpoint has no entry
constexpr int32_t kUdpPingPending = 2;     // pinged, no reply yet
constexpr int32_t kUdpPingTimedOut = 3;    // the last ping went unanswered too long
constexpr int32_t kUdpPingBadArgument = 4;
constexpr int32_t kUdpPingSocketFailed = 5;
constexpr int32_t kUdpPingFailed = 7;      // not started, or the entries could not be had
constexpr int32_t kUdpPingAlreadyStarted = 8;

// kind 1: a reply arrived; kind 0: the last ping timed out (reported once).
using UdpPingResultFn = void (*)(int32_t kind, uint32_t address, int32_t port, int32_t roundTrip,
                                 int32_t average, void* context);

struct UdpPingEntry {
  uint32_t address;  // host order; 0 = free
  int32_t port;
  uint32_t sequence;  // word of the last ping sent
  uint32_t queryTime;
  uint32_t sendTime;
  uint32_t replyTime;
  int32_t roundTrip;  // of the last reply
  int32_t waiting;    // pings still to send
  int32_t sent;
  int32_t replies;
  int64_t roundTripSum;
  uint8_t timeoutReported;
};

class UdpPingResponder {
 public:
  UdpPingResponder() = default;
  virtual ~UdpPingResponder();
  UdpPingResponder(const UdpPingResponder&) = delete;
  UdpPingResponder& operator=(const UdpPingResponder&) = delete;

  // Times in milliseconds of the library tick; addresses in host order.
  int32_t Start(uint32_t localAddress, int32_t port, int32_t replyTimeout, int32_t minInterval,
                int32_t entryCount, int32_t pacingPeriod, UdpPingResultFn callback, void* context);
  void SetAnswerOnly(bool answerOnly) { answerOnly_ = answerOnly ? 1 : 0; }
  // One pass of sending, receiving and time-outs; 0, or kUdpPingSocketFailed.
  int32_t Update();

  int32_t Query(uint32_t address, int32_t port, int32_t pingsToAdd, int32_t* roundTrip,
                int32_t* age);
  int32_t QueryAverage(uint32_t address, int32_t port, int32_t pingsToAdd, int32_t* average,
                       int32_t* age);
  int32_t Remove(uint32_t address, int32_t port);
  int32_t StopPinging(uint32_t address, int32_t port);

  // The socket's bound port (0 before the first update created it); for tests and logs.
  uint16_t BoundPort() const;
  const UdpPingEntry* Entry(int32_t index) const {
    return index >= 0 && index < entryCount_ ? &entries_[index] : nullptr;
  }

 private:
  UdpPingEntry* Find(uint32_t address, int32_t port);
  UdpPingEntry* Claim();
  bool EnsureSocket();
  void SendPing(UdpPingEntry& entry, uint32_t now);
  void SendPings(uint32_t now);
  int32_t Receive(uint32_t now);
  void HandleReply(const uint8_t* datagram, uint32_t fromAddress, int32_t fromPort, uint32_t now);
  void ReportTimeouts(uint32_t now);
  bool Started() const { return entries_ != nullptr; }

  UdpPingEntry* entries_ = nullptr;
  uint32_t localAddress_ = 0;
  int32_t port_ = 0;
  int32_t entryCount_ = 0;
  int32_t nextEntry_ = 0;
  int32_t replyTimeout_ = 0;
  int32_t minInterval_ = 0;
  int32_t pacingPeriod_ = 0;
  UdpPingResultFn callback_ = nullptr;
  void* context_ = nullptr;
  uint8_t answerOnly_ = 0;
  SocketRecord* socket_ = nullptr;
  uint32_t lastStep_ = 0;
  bool stepArmed_ = false;  // the first update only records the time
};

// Fills an 8-byte ping datagram.
void UdpPingEncode(uint8_t* datagram, uint8_t flags, uint32_t sequence);
// True when the datagram is 8 bytes with the ping's three leading bytes.
bool UdpPingIsPing(const uint8_t* datagram, int32_t length);
