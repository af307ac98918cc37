/*
 * Checks the helpers that turn IPv4 addresses and ports into text and back, compare them and swap
 * their bytes. Addresses appear in two forms: network order inside sockaddr_in and from inet_addr,
 * and host order as plain numbers such as 0x7F000001 for 127.0.0.1. Each case shows which form a
 * helper takes or returns, and mixing them up reverses the address. The system's own functions
 * serve as reference where their rules agree.
 */
#include "online/sockets/socket_address.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// Port in host order, stored in network order. The result of inet_pton is not looked at, so the
// text has to be a valid dotted quad.
sockaddr_in Ipv4(const char* dotted, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

TEST(SocketByteOrder, MatchesTheSystemsNetworkOrder) {
  for (uint32_t value : {0u, 1u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
    EXPECT_EQ(SocketHtonl(value), htonl(value));
    EXPECT_EQ(SocketNtohl(value), ntohl(value));
    // The cast keeps the low 16 bits, so 0x12345678 is tested here as 0x5678.
    EXPECT_EQ(SocketHtons(static_cast<uint16_t>(value)), htons(static_cast<uint16_t>(value)));
    EXPECT_EQ(SocketNtohs(static_cast<uint16_t>(value)), ntohs(static_cast<uint16_t>(value)));
  }
}

TEST(SocketInetAddr, AgreesWithTheCLibraryOnDottedQuadsAndRefusesTextsWithoutADot) {
  for (const char* text : {"127.0.0.1", "10.1.2.3", "192.168.1.1", "255.255.255.254", "1.2.3.4 rest"}) {
    EXPECT_EQ(SocketInetAddr(text), inet_addr(text)) << text;
  }
  EXPECT_EQ(SocketInetAddr("12345"), 0xFFFFFFFFu);
  EXPECT_EQ(SocketInetAddr(""), 0xFFFFFFFFu);
  EXPECT_EQ(SocketInetAddr(" 1.2.3.4"), 0xFFFFFFFFu);
  // 300 is 0x12C, and its low 8 bits are 0x2C, or 44.
  EXPECT_EQ(SocketInetAddr("1.300.2.3"), inet_addr("1.44.2.3")) << "each part kept to 8 bits";
}

TEST(SocketAddressText, DottedTextBothWays) {
  // This one takes network order, the next takes host order. The reader below returns host order
  // too: 192, 168, 1, 20 are C0, A8, 01, 14.
  EXPECT_STREQ(SocketInetNtoa(inet_addr("10.0.200.7")), "10.0.200.7");
  EXPECT_STREQ(SocketInAddrToText(0x7F000001), "127.0.0.1");
  EXPECT_EQ(SocketInTextGetAddr("192.168.1.20"), 0xC0A80114u);
  EXPECT_EQ(SocketInTextGetAddr("192.168.1"), 0u);

  sockaddr_in address = Ipv4("9.9.9.9", 1);
  EXPECT_EQ(SockaddrSetAddrText(&address, "1.2.3.4"), 0);
  EXPECT_EQ(address.sin_addr.s_addr, inet_addr("1.2.3.4"));
  EXPECT_EQ(SockaddrSetAddrText(&address, "1.2"), -1);
  EXPECT_EQ(address.sin_addr.s_addr, 0u) << "cleared";
  EXPECT_EQ(ntohs(address.sin_port), 1) << "the port is not touched";

  address = Ipv4("172.16.0.99", 0);
  char buffer[16];
  EXPECT_EQ(SockaddrGetAddrText(&address, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "172.16.0.99");
  char small[15] = "x";
  EXPECT_EQ(SockaddrGetAddrText(&address, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(SockaddrGetAddrText(&address, small, 0), nullptr);
}

TEST(SocketAddressText, ThreadsHaveTheirOwnResultBuffers) {
  const char* mine = SocketInAddrToText(0x01020304);
  const char* theirs = nullptr;
  std::thread([&] { theirs = SocketInAddrToText(0x05060708); }).join();
  // Only the pointers are compared: the other thread has ended, so its text must no longer be
  // read.
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(mine, "1.2.3.4");
}

TEST(SockaddrInParse, ReadsAddressAndPorts) {
  struct Case {
    const char* text;
    int32_t bits;
    uint32_t address;
    uint16_t port;
    uint16_t port2;
  };
  // The result is a set of bits for the parts found: 3 is address and first port, 7 adds the
  // second port.
  const Case cases[] = {
      {":3658", kSockaddrParsedPort, 0, 3658, 0},
      {"10.0.0.1", kSockaddrParsedAddress, 0x0A000001, 0, 0},
      {"10.0.0.1:80", kSockaddrParsedAddress | kSockaddrParsedPort, 0x0A000001, 80, 0},
      {"  10.0.0.1:80:81", 7, 0x0A000001, 80, 81},
      {"10.0.0.1 junk:80", 3, 0x0A000001, 80, 0},
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that the address and second port are set to 0 when the text lacks
    // them.
    uint32_t address = 99;
    uint16_t port = 0;
    uint16_t port2 = 99;
    EXPECT_EQ(SockaddrInParse(c.text, &address, &port, &port2), c.bits) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(port2, c.port2) << c.text;
  }
  // Leading characters 1 to 32 are skipped however long their run: a count of them would
  // leave the rest of a long run to end the address.
  for (const size_t lead : {size_t{31}, size_t{32}, size_t{33}, size_t{200}}) {
    std::string text;
    // Cycles through 1 to 32 and so never adds a 0, which would end the text early.
    for (size_t i = 0; i < lead; ++i) text += static_cast<char>(1 + i % 32);
    text += "10.0.0.1:80";
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(SockaddrInParse(text.c_str(), &address, &port, nullptr), 3) << lead;
    EXPECT_EQ(address, 0x0A000001u) << lead;
    EXPECT_EQ(port, 80) << lead;
  }
  sockaddr_in address{};
  EXPECT_EQ(SockaddrInFromText(&address, "127.0.0.1:3658:9"), 3) << "no second number asked for";
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(address.sin_addr.s_addr, inet_addr("127.0.0.1"));
  EXPECT_EQ(ntohs(address.sin_port), 3658);
}

TEST(SockaddrCompare, ComparesFamilyPortAndAddressOnly) {
  sockaddr_in a = Ipv4("10.0.0.1", 80);
  sockaddr_in b = a;
  std::memset(b.sin_zero, 0xAB, sizeof b.sin_zero);  // bytes 8 to 15, like an arrival tick
  const auto* pa = reinterpret_cast<const sockaddr*>(&a);
  const auto* pb = reinterpret_cast<const sockaddr*>(&b);
  EXPECT_EQ(SockaddrCompare(pa, pb), 0);
  b = Ipv4("10.0.0.2", 80);
  // Differences in address or port give an order, -1 when the first is lower; for a different
  // family only inequality is checked.
  EXPECT_EQ(SockaddrCompare(pa, pb), -1);
  EXPECT_EQ(SockaddrCompare(pb, pa), 1);
  b = Ipv4("10.0.0.1", 81);
  EXPECT_EQ(SockaddrCompare(pa, pb), -1);
  b.sin_family = AF_INET6;
  EXPECT_NE(SockaddrCompare(pa, pb), 0);
}

TEST(SocketAddrReversed, ReversesTheFourBytesAndUndoesItself) {
  const struct {
    uint32_t address;
    uint32_t reversed;
  } cases[] = {{0x7F000001u, 0x0100007Fu}, {0x0A000065u, 0x6500000Au},
               {0x11223344u, 0x44332211u}, {0xFF000000u, 0x000000FFu}, {0u, 0u}};
  // Checked both ways, since swapping the bytes twice must give the start value: 0x0A000065
  // becomes 0x6500000A and returns.
  for (const auto& c : cases) {
    EXPECT_EQ(SocketAddrReversed(c.address), c.reversed) << std::hex << c.address;
    EXPECT_EQ(SocketAddrReversed(c.reversed), c.address) << std::hex << c.address;
  }
}

TEST(SocketAddrToHexText, WritesTheReversedBytesAsAKey) {
  // The alignment makes buffer + 1 certain to be misaligned, which the function refuses with 0
  // just as it does null.
  alignas(4) char buffer[64];
  EXPECT_EQ(SocketAddrToHexText(buffer, 0x7F000001), 1);
  EXPECT_STREQ(buffer, "$0100007f");
  EXPECT_EQ(SocketAddrToHexText(buffer + 1, 0x7F000001), 0);
  EXPECT_EQ(SocketAddrToHexText(nullptr, 1), 0);
}

}  // namespace
