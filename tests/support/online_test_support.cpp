/*
 * Gives the online tests their waiting, addressing and hex helpers, a driver for a Python datagram
 * peer and a hand-set clock. UdpPeer talks to its child process in single lines of text: each
 * command is followed by reading its one answer, so calls must not overlap or the answers would be
 * taken for the wrong command. Payloads cross that pipe as hex digits.
 */
#include "support/online_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace online_test {

namespace {

std::string PeersFolder() {
  // Absolute from the build: __FILE__ may be relative (a compiler cache rewrites it).
  return std::string(AGFX_SOURCE_DIR) + "/tests/online/peers";
}

}  // namespace

// The condition is tested before the deadline, so it runs at least once even when seconds is 0.
bool WaitUntil(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

sockaddr_in Loopback(uint16_t port, uint32_t hostAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(hostAddress);
  return address;
}

uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // High half first: the byte 0x4f becomes "4f".
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Reads whole pairs only, so a single digit left at the end is dropped: "0a1" gives the one byte
  // 10. A pair that does not start as a hex number makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

UdpPeer::UdpPeer() : process_({"/usr/bin/python3", PeersFolder() + "/udp_peer.py"}) {
  const std::string line = process_.ReadLine();
  // The peer's first line names the port it was given, as in "port 40000"; an empty line from a
  // timeout or an early end also lands here.
  if (line.rfind("port ", 0) != 0) throw std::runtime_error("udp peer did not start: " + line);
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

void UdpPeer::Send(uint16_t toPort, const std::vector<uint8_t>& payload) {
  process_.WriteLine("send " + std::to_string(toPort) + " " + Hex(payload.data(), payload.size()));
  EXPECT_EQ(process_.ReadLine(), "sent");
}

void UdpPeer::SendSized(uint16_t toPort, int size) {
  process_.WriteLine("sendsized " + std::to_string(toPort) + " " + std::to_string(size));
  EXPECT_EQ(process_.ReadLine(), "sent");
}

UdpPeer::Datagram UdpPeer::Receive(double seconds) {
  process_.WriteLine("recv " + std::to_string(seconds));
  // Waits five seconds longer than the peer does, so that its "none" is read here and not left in
  // the pipe as the answer to the next command.
  const std::string line = process_.ReadLine(seconds + 5);
  Datagram datagram;
  // "recv <port> <hex>" or "none"
  if (line.rfind("recv ", 0) != 0) return datagram;
  const size_t space = line.find(' ', 5);
  datagram.fromPort = static_cast<uint16_t>(std::stoi(line.substr(5, space - 5)));
  // Without a second space the substr above is clamped to the end of the line, and the payload
  // stays empty.
  if (space != std::string::npos) datagram.payload = FromHex(line.substr(space + 1));
  return datagram;
}

ManualClock::ManualClock(int64_t startNanoseconds)
    : clock_(std::make_unique<ManualTimeSource>(startNanoseconds)) {
  SetTimeSource(clock_.get());
}

// Runs before clock_ is destroyed, so the registered pointer is withdrawn while its target still
// exists.
ManualClock::~ManualClock() { SetTimeSource(nullptr); }

void ManualClock::SetMilliseconds(uint64_t milliseconds) {
  clock_->Set(static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond);
}

// The time must move first: the wait is for sleepers ahead of the new time, not the old one.
void ManualClock::RunUntil(uint64_t milliseconds, int sleepers) {
  SetMilliseconds(milliseconds);
  clock_->WaitForSleepersAhead(sleepers);
}

}  // namespace online_test
