#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Byte order and IPv4 address texts of the online library. Addresses are "network order"
// when their bytes in memory are the address bytes in order, "host order" when they are a
// plain integer (127.0.0.1 is 0x7F000001).

uint16_t SocketHtons(uint16_t value);
uint32_t SocketHtonl(uint32_t value);
uint16_t SocketNtohs(uint16_t value);
uint32_t SocketNtohl(uint32_t value);

// Dotted text to a network-order address; all ones for a text without a dot or an empty one.
uint32_t SocketInetAddr(const char* text);
// A network-order address as dotted text, in a buffer of the calling thread that each call
// overwrites.
const char* SocketInetNtoa(uint32_t address);

// 0 when equal: the families, then port and address for IPv4 (14 bytes for other families).
int32_t SockaddrCompare(const sockaddr* a, const sockaddr* b);
// Dotted text into the address bytes of an IPv4 socket address; 0, or -1 with the address
// cleared when a dot is missing after one of the first three parts.
int32_t SockaddrSetAddrText(sockaddr_in* address, const char* text);
// The address bytes as dotted text; null when size is under 16 (the buffer then holds an
// empty text when size is at least 1).
char* SockaddrGetAddrText(const sockaddr_in* address, char* buffer, int32_t size);
// A host-order address as dotted text, in a buffer of the calling thread.
const char* SocketInAddrToText(uint32_t address);
// Dotted text to a host-order address; 0 when malformed.
uint32_t SocketInTextGetAddr(const char* text);

// Bits of the address-text parsers' results.
constexpr int32_t kSockaddrParsedAddress = 1;
constexpr int32_t kSockaddrParsedPort = 2;
constexpr int32_t kSockaddrParsedSecondNumber = 4;

// "a.b.c.d:port[:second]" to a host-order address and ports; the result holds the bits above.
int32_t SockaddrInParse(const char* text, uint32_t* address, uint16_t* port, uint16_t* port2);
// The same into a cleared IPv4 socket address (family, address and port in network order).
int32_t SockaddrInFromText(sockaddr_in* address, const char* text);

// The address with its four bytes in the opposite order, whatever the host's: the form the
// hex address texts carry, and back.
uint32_t SocketAddrReversed(uint32_t address);
// "$%08x" of the host-order address with its bytes reversed, into a 64-byte buffer; 0 when
// the buffer is null or not 4-aligned, else 1.
int32_t SocketAddrToHexText(char* buffer, uint32_t address);
