#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "support/peer_process.h"

namespace online_test {

// Waits, in real time and at most `seconds`, until the condition holds. Used only to let
// other threads or processes act, never to measure time.
bool WaitUntil(const std::function<bool()>& condition, double seconds = 10.0);

sockaddr_in Loopback(uint16_t port, uint32_t hostAddress = 0x7F000001);
uint16_t PortOf(const sockaddr_in& address);
std::string Hex(const void* data, size_t size);
std::vector<uint8_t> FromHex(const std::string& hex);

using test_support::PeerProcess;

// The Python datagram peer of tests/online/peers/udp_peer.py on 127.0.0.1.
class UdpPeer {
 public:
  UdpPeer();
  uint16_t port() const { return port_; }
  void Send(uint16_t toPort, const std::vector<uint8_t>& payload);
  // A datagram of `size` bytes, byte i being i mod 251.
  void SendSized(uint16_t toPort, int size);
  struct Datagram {
    uint16_t fromPort = 0;
    std::vector<uint8_t> payload;
  };
  // The next datagram it received; fromPort 0 when none came in time.
  Datagram Receive(double seconds = 10.0);

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

// Installs a ManualTimeSource for the test's lifetime.
class ManualClock {
 public:
  explicit ManualClock(int64_t startNanoseconds = 0);
  ~ManualClock();
  ManualTimeSource& clock() { return *clock_; }
  void SetMilliseconds(uint64_t milliseconds);
  // Sets the clock and waits until the threads sleeping on it have run what came due.
  void RunUntil(uint64_t milliseconds, int sleepers = 1);

 private:
  // On the heap, so that the clock of one test never shares its locks' addresses with the
  // clock of another: ThreadSanitizer would take the two for one lock, and the orders in
  // which two tests take their locks together for a cycle.
  std::unique_ptr<ManualTimeSource> clock_;
};

// Runs `stop` when it leaves its scope; declared after a ManualClock, it stops the threads
// that sleep on the clock before the clock goes.
class StopOnExit {
 public:
  explicit StopOnExit(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~StopOnExit() { stop_(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  std::function<void()> stop_;
};

}  // namespace online_test
