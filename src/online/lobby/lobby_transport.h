#pragma once

// The lobby transport ("lobbytransport"): whole lobby frames {command, status, length,
// tag-field payload} over one SSL-client stream, plain or secure. Frames queue in a send
// buffer and are assembled in a receive buffer; the transport reconnects by itself and reports
// connection changes as synthetic frames; after a session ticket it signs and encrypts every
// frame with the frame crypt. Main thread only, driven by polling.

#include <netinet/in.h>

#include <cstdint>

#include "online/ssl/proto_ssl.h"
#include "online/ssl/proto_ssl_frame_crypt.h"

constexpr int32_t kLobbyFrameHeaderSize = 12;
constexpr int32_t kLobbyFrameMaxLength = 32768;
constexpr int32_t kLobbyHostNameLength = 63;
constexpr int32_t kLobbyTicketDataSize = kFrameKeyPairSize + kFrameTicketSize;  // 84
// The "?tic" frame: a header and the ticket. Every buffer must hold it.
constexpr int32_t kLobbyTicketFrameSize = kLobbyFrameHeaderSize + kFrameTicketSize;  // 64
constexpr uint32_t kLobbyRetryMilliseconds = 30000;

// Synthetic frames: command 0xFFFFFFFF, header only.
constexpr uint32_t kLobbySyntheticCommand = 0xFFFFFFFFu;
constexpr uint32_t kLobbyStatusConnected = 0xFFFFFFFFu;
constexpr uint32_t kLobbyStatusLost = 0xFEFEFEFEu;

enum LobbyTransportState : int32_t {
  kLobbyIdle = 0,
  kLobbyListening = 1,
  kLobbyConnecting = 2,
  kLobbyConnected = 3,
  kLobbyDisconnected = 4,
};

// One queued frame: its bytes in the send buffer, and whether they are already in their wire
// form for the current attempt (encrypted for it, or its clear "?tic"): such bytes are counted
// as they stand and never move to another attempt.
struct LobbyQueuedFrame {
  int32_t length;
  bool wireFormForAttempt;
};

struct LobbyTransport {
  ProtoSSLRef* connection;
  uint32_t memGroup;
  sockaddr_in peer;
  uint32_t localAddress;
  uint16_t localPort;
  char hostName[kLobbyHostNameLength + 1];
  int32_t state;
  uint32_t nextConnect;
  int32_t attemptDue;  // an attempt is to start at the next update, whatever the tick
  int32_t sendUsed;
  int32_t sendProgress;
  int32_t bufferSize;
  uint8_t* sendBuffer;
  int32_t receiveLength;    // 0 while the header is incomplete
  int32_t receiveProgress;  // bytes of it received
  uint8_t* receiveBuffer;
  uint8_t header[kLobbyFrameHeaderSize];
  int32_t headerCount;
  uint16_t secure;
  uint16_t hasTicket;
  uint8_t ticket[kLobbyTicketDataSize];  // key pair, then the ticket
  FrameCrypt crypt;
  int32_t frameCount;
  int32_t frameCapacity;
  LobbyQueuedFrame* frames;
};

// Null when memory is short or the buffers cannot hold the "?tic" frame (64 bytes).
LobbyTransport* LobbyTransportCreate(int32_t bufferSize);
void LobbyTransportDestroy(LobbyTransport* transport);
// -1 when a connection record exists or the host name is over 63 characters. Prepares an
// attempt for the next update (so that LobbyTransportSecure given after it holds).
int32_t LobbyTransportConnect(LobbyTransport* transport, const char* hostName, uint32_t address,
                              int32_t port);
void LobbyTransportSecure(LobbyTransport* transport, int32_t flag);
int32_t LobbyTransportListen(LobbyTransport* transport, uint32_t address, int32_t port);
int32_t LobbyTransportDisconnect(LobbyTransport* transport);
int32_t LobbyTransportUnlisten(LobbyTransport* transport);
// Exactly 84 bytes store a ticket for the following attempts; anything else clears it and
// switches the crypt off.
void LobbyTransportSetTicket(LobbyTransport* transport, const uint8_t* data, int32_t length);
// A negative length sends the payload as a text with its terminator. 0, or -1 without room:
// with a ticket stored, a frame queued in the clear must also fit, tag included, behind the
// "?tic" of the next attempt together with the other frames waiting for it.
int32_t LobbyTransportSend(LobbyTransport* transport, uint32_t command, uint32_t status,
                           const char* payload, int32_t length);
int32_t LobbyTransportPeek(LobbyTransport* transport, uint32_t* command, uint32_t* status,
                           const char** payload);
// Copies at most size - 1 payload bytes and a terminator; the full payload length.
int32_t LobbyTransportRecv(LobbyTransport* transport, uint32_t* command, uint32_t* status,
                           char* buffer, int32_t size);
void LobbyTransportUpdate(LobbyTransport* transport);
// 'addr', 'port', 'ladr', 'lprt', 'stat', 'secu', 'cryp', 'obuf', 'ibuf', 'sock'; else 0.
intptr_t LobbyTransportStatus(const LobbyTransport* transport, uint32_t selector);
uint32_t LobbyTransportTick();

// Assembles frames from received bytes as if the connection had delivered them (for the
// frame fuzzer and tests): bytes taken, or -1 when they would drop the connection. Stops
// once a complete frame is at hand.
int32_t LobbyTransportFeed(LobbyTransport* transport, const uint8_t* bytes, int32_t count);
