#pragma once

// TODO(pending): socket layer and library core. A temporary stand-in for the calls the SSL
// client makes on the socket layer (open, bind, listen, accept, connect, send, receive,
// 'stat'/'peer'/'bind' info, host lookup, dotted address text) and on the library core
// (four-character codes, memory groups and tagged allocation), written on POSIX sockets
// with the same names, arguments and result codes. Removed when those modules exist.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace ssl_seam {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

uint32_t SdkMemGroupCurrent();
void* P2PNet_MemAlloc(size_t size, uint32_t tag, uint32_t group);
void P2PNet_MemFree(void* block, uint32_t tag, uint32_t group);

struct SocketRecord;

struct SocketLookupRecord {
  int32_t state;     // 0 under way, 1 resolved, -1 did not resolve, -2 malformed dotted address
  uint32_t address;  // host order
  int32_t (*Done)(SocketLookupRecord* lookup);
  void (*Free)(SocketLookupRecord* lookup);
  char name[64];
};

SocketRecord* SocketOpen(int32_t family, int32_t type, int32_t protocol);
int32_t SocketClose(SocketRecord* socket);
int32_t SocketBind(SocketRecord* socket, const sockaddr* address, int32_t length);
int32_t SocketListen(SocketRecord* socket, int32_t backlog);
SocketRecord* SocketAccept(SocketRecord* socket, sockaddr* address, int32_t* length);
int32_t SocketConnect(SocketRecord* socket, const sockaddr* address, int32_t length);
int32_t SocketSendto(SocketRecord* socket, const void* buffer, int32_t length, int32_t flags,
                     const sockaddr* to, int32_t toLength);
int32_t SocketRecvfrom(SocketRecord* socket, void* buffer, int32_t length, int32_t flags,
                       sockaddr* from, int32_t* fromLength);
int32_t SocketInfo(SocketRecord* socket, uint32_t selector, int32_t value, void* buffer,
                   int32_t length);
SocketLookupRecord* SocketLookup(const char* name, int32_t timeout);
int32_t SockaddrSetAddrText(sockaddr_in* address, const char* text);

}  // namespace ssl_seam
