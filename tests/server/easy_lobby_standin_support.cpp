// The stand-in peer of the online tests (tests/online/standin_peer.cpp) for this program,
// with the few helpers it needs. The online tests' own support file is not linked here:
// it installs the online hooks for every test of its program, and this program's other
// tests run without them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "online/online_test_support.h"

extern char** environ;

namespace online_test {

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
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// PeerProcess comes from the shared test support.

}  // namespace online_test

// The peer itself and the SSL helpers, as the online tests build them.
#include "online/ssl_test_support.cpp"  // NOLINT(bugprone-suspicious-include)
#include "online/standin_peer.cpp"      // NOLINT(bugprone-suspicious-include)
