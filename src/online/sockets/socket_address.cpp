/*
 * Converts IPv4 addresses and ports between host order, network order and text. The conversions go
 * through byte arrays and memcpy, so they give the same memory layout on any host. There are three
 * separate readers of dotted text, which differ in how they treat parts above 255 and missing
 * dots, so one cannot simply stand in for another. The socket-address helpers build on the same
 * byte-order functions, and the functions that return a text without taking a buffer use one
 * static buffer per thread.
 */
#include "online/sockets/socket_address.h"

#include <cstdio>
#include <cstring>

#include "online/core/sdk_string.h"

namespace {

constexpr int kInetNtoaBufferSize = 32;
constexpr int kInAddrTextBufferSize = 20;
constexpr int kHexTextBufferSize = 64;

void FormatDotted(const uint8_t bytes[4], char* buffer, size_t size) {
  std::snprintf(buffer, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Reads decimal digits at `p`; returns the value and moves `p` past them.
uint32_t ReadDecimal(const char*& p) {
  // There is no overflow check: the value wraps at 32 bits, and without a digit it is 0 and `p`
  // stays where it is.
  uint32_t value = 0;
  while (SdkIsDigit(*p)) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return value;
}

}  // namespace

uint16_t SocketHtons(uint16_t value) {
  // The high byte is placed first in memory. On a little-endian host 0x1234 becomes the integer
  // 0x3412; on a big-endian one it stays as it is.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint16_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

uint32_t SocketHtonl(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint32_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

// Swapping is its own inverse.
uint16_t SocketNtohs(uint16_t value) { return SocketHtons(value); }
uint32_t SocketNtohl(uint32_t value) { return SocketHtonl(value); }

uint32_t SocketInetAddr(const char* text) {
  if (static_cast<unsigned char>(text[0]) <= ' ') return 0xFFFFFFFFu;
  uint32_t value = 0;
  for (const char* p = text; static_cast<unsigned char>(*p) > ' '; ++p) {
    if (SdkIsDigit(*p)) {
      // Only the low byte takes the digit, and it wraps within itself, so the parts before it are
      // never disturbed: "300" goes 3, 30, then 300 & 0xFF = 44.
      const uint32_t low = ((value & 0xFF) * 10 + static_cast<uint32_t>(*p - '0')) & 0xFF;
      value = (value & ~0xFFu) | low;
    } else if (*p == '.') {
      value <<= 8;
    } else {
      break;
    }
  }
  // Without a dot only the low byte was ever filled, so such a text ends below 256.
  if (value < 256) return 0xFFFFFFFFu;
  return SocketHtonl(value);
}

const char* SocketInetNtoa(uint32_t address) {
  thread_local char buffer[kInetNtoaBufferSize];
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  FormatDotted(bytes, buffer, sizeof buffer);
  return buffer;
}

int32_t SockaddrCompare(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return static_cast<int32_t>(a->sa_family) - b->sa_family;
  // For IPv4, sa_data starts with two bytes of port and four of address; the padding after them
  // must not decide the comparison.
  const size_t length = a->sa_family == AF_INET ? 6 : 14;
  const int order = std::memcmp(a->sa_data, b->sa_data, length);
  return order == 0 ? 0 : (order < 0 ? -1 : 1);
}

int32_t SockaddrSetAddrText(sockaddr_in* address, const char* text) {
  // Parts are collected here first, so the address is written only once the outcome is known.
  // Family and port are left alone. A part without digits counts as 0, a part wraps at 256, and
  // whatever follows the fourth part is ignored.
  uint8_t parts[4] = {0, 0, 0, 0};
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    while (SdkIsDigit(*p)) parts[part] = static_cast<uint8_t>(parts[part] * 10 + (*p++ - '0'));
    if (part < 3) {
      if (*p != '.') {
        std::memset(&address->sin_addr, 0, sizeof address->sin_addr);
        return -1;
      }
      ++p;
    }
  }
  std::memcpy(&address->sin_addr, parts, sizeof parts);
  return 0;
}

char* SockaddrGetAddrText(const sockaddr_in* address, char* buffer, int32_t size) {
  if (size < 1) return nullptr;
  if (size < 16) {
    buffer[0] = '\0';
    return nullptr;
  }
  uint8_t bytes[4];
  std::memcpy(bytes, &address->sin_addr, sizeof bytes);
  FormatDotted(bytes, buffer, static_cast<size_t>(size));
  return buffer;
}

const char* SocketInAddrToText(uint32_t address) {
  thread_local char buffer[kInAddrTextBufferSize];
  // In network order the first byte in memory is the first part of the text, which is what
  // FormatDotted expects.
  const uint32_t network = SocketHtonl(address);
  uint8_t bytes[4];
  std::memcpy(bytes, &network, sizeof bytes);
  FormatDotted(bytes, buffer, sizeof buffer);
  return buffer;
}

uint32_t SocketInTextGetAddr(const char* text) {
  sockaddr_in address{};
  if (SockaddrSetAddrText(&address, text) != 0) return 0;
  uint32_t network;
  std::memcpy(&network, &address.sin_addr, sizeof network);
  return SocketNtohl(network);
}

int32_t SockaddrInParse(const char* text, uint32_t* address, uint16_t* port, uint16_t* port2) {
  const char* p = text;
  // Every leading control character and blank goes, however many there are.
  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
  // A part above 255 is not refused: it carries into the part before it.
  uint32_t value = 0;
  uint32_t part = 0;
  for (; SdkIsDigit(*p) || *p == '.'; ++p) {
    if (*p == '.') {
      // The part is added before the shift, which is how a large one carries: "1.256" gives 0x0100
      // + 256 = 0x0200, the same as "2.0".
      value = (value + part) << 8;
      part = 0;
    } else {
      part = part * 10 + static_cast<uint32_t>(*p - '0');
    }
  }
  value += part;
  while (*p != '\0' && *p != ':') ++p;

  int32_t bits = value != 0 ? kSockaddrParsedAddress : 0;
  if (address != nullptr) *address = value;
  // Unlike the second number, `port` is not cleared: without a colon it keeps what the caller put
  // there.
  if (port2 != nullptr) *port2 = 0;
  if (*p == ':') {
    ++p;
    // Only the low 16 bits are kept, so 65537 becomes 1.
    const auto number = static_cast<uint16_t>(ReadDecimal(p));
    if (port != nullptr) *port = number;
    bits |= kSockaddrParsedPort;
    // The second number is looked at only when the caller has a place for it.
    if (port2 != nullptr && *p == ':') {
      ++p;
      *port2 = static_cast<uint16_t>(ReadDecimal(p));
      bits |= kSockaddrParsedSecondNumber;
    }
  }
  return bits;
}

int32_t SockaddrInFromText(sockaddr_in* address, const char* text) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  uint32_t host = 0;
  // Preset because the parser leaves the port untouched when the text has none.
  uint16_t port = 0;
  const int32_t bits = SockaddrInParse(text, &host, &port, nullptr);
  const uint32_t network = SocketHtonl(host);
  std::memcpy(&address->sin_addr, &network, sizeof network);
  address->sin_port = SocketHtons(port);
  return bits;
}

uint32_t SocketAddrReversed(uint32_t address) {
  // 0x7F000001 becomes 0x0100007F; applying it twice gives the address back.
  return (address >> 24) | ((address >> 8) & 0xFF00u) | ((address << 8) & 0xFF0000u) |
         (address << 24);
}

int32_t SocketAddrToHexText(char* buffer, uint32_t address) {
  if (buffer == nullptr || reinterpret_cast<uintptr_t>(buffer) % 4 != 0) return 0;
  std::snprintf(buffer, kHexTextBufferSize, "$%08x", SocketAddrReversed(address));
  return 1;
}
