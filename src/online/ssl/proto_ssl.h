#pragma once

// The SSL client ("protossl"): one polled stream connection that is plain TCP or SSL 3.0
// (RSA key exchange, RC4-128 with SHA-1 or MD5, the server certificate checked against the
// built-in authorities). Nothing blocks: ProtoSSLUpdate advances lookup, connection,
// handshake and records; send and receive never wait.

#include <netinet/in.h>

#include <cstdint>

#include "online/crypto/crypt_md5.h"
#include "online/crypto/crypt_rc4.h"
#include "online/crypto/crypt_sha1.h"
#include "online/ssl/proto_ssl_cert.h"
#include "online/ssl/proto_ssl_keys.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"

struct SSLCipherSuite {
  uint8_t idHigh;
  uint8_t idLow;
  uint8_t constant;  // 1 in both rows, not read
  uint8_t cipher;    // 1: RC4 with a 128-bit key
  uint8_t macLength;
};

// In the order offered: RSA with RC4-128 and SHA-1 (0x0005), then with MD5 (0x0004).
extern const SSLCipherSuite kSSLCipherSuites[2];

enum ProtoSSLState : int32_t {
  kSSLIdle = 0,
  kSSLResolving = 1,
  kSSLAddressKnown = 2,
  kSSLConnecting = 3,
  kSSLSendClientHello = 20,
  kSSLAwaitServerHello = 21,
  kSSLSendClientKeyExchange = 22,
  kSSLSendChangeCipherSpec = 23,
  kSSLSendFinished = 24,
  kSSLAwaitChangeCipherSpec = 25,
  kSSLAwaitFinished = 26,
  kSSLSecureEstablished = 30,
  kSSLPlainEstablished = 31,
  kSSLLookupFailed = 4097,
  kSSLConnectFailed = 4098,
  kSSLCertificateRejected = 4099,
  kSSLProtocolError = 4100,
};

// One outgoing record: header, at most 16000 bytes of data and the MAC.
constexpr int kSSLSendBufferSize = 16384;
constexpr int kSSLMaxSendData = 16000;
// One incoming record as SSL 3.0 allows it: header and up to 2^14 + 2048 bytes (a server
// sends full 16 KB records, plus the MAC).
constexpr int kSSLRecordHeaderSize = 5;
constexpr int kSSLReceiveBufferSize = kSSLRecordHeaderSize + 16384 + 2048;

// One server handshake message being put together from the records that carry it; a
// message longer than this (header included) ends the handshake.
constexpr int kSSLHandshakeBufferSize = 16384 + 2048;

// How far the server's first flight has come; each message is taken only in its turn.
enum SSLServerFlight : int32_t {
  kSSLFlightNone = 0,
  kSSLFlightHello = 1,        // ServerHello taken
  kSSLFlightCertificate = 2,  // certificate accepted
  kSSLFlightKeyExchange = 3,  // ServerKeyExchange skipped
};

struct SSLSecureState {
  uint32_t sendSequence;
  int32_t sendOffset;  // bytes of the send buffer already written to the socket
  int32_t sendLength;  // bytes queued in the send buffer
  uint32_t receiveSequence;
  int32_t receiveCount;   // bytes of the current record received so far
  int32_t receiveSize;    // 5, then 5 plus the record length (less the MAC once checked)
  int32_t receiveOffset;  // parse position in the current record; 0 until it is checked
  const SSLCipherSuite* suite;
  uint8_t clientRandom[kSSLRandomSize];
  uint8_t serverRandom[kSSLRandomSize];
  uint8_t preMasterSecret[kSSLPreMasterSize];
  uint8_t masterSecret[kSSLMasterSize];
  uint8_t keyBlock[kSSLKeyBlockSize];
  int32_t clientMacSecret;  // positions in the key block
  int32_t serverMacSecret;
  int32_t clientWriteKey;
  int32_t serverWriteKey;
  Md5Context handshakeMd5;
  Sha1Context handshakeSha1;
  Rc4State receiveCipher;
  Rc4State sendCipher;
  SSLCertificate certificate;
  int32_t flight;  // an SSLServerFlight
  int32_t handshakeLength;  // bytes of the message being put together
  uint8_t handshakeBuffer[kSSLHandshakeBufferSize];
  uint8_t sendBuffer[kSSLSendBufferSize];
  uint8_t receiveBuffer[kSSLReceiveBufferSize];
};

constexpr int kSSLHostNameSize = 256;

struct ProtoSSLRef {
  SocketRecord* socket;
  SocketLookupRecord* lookup;
  uint32_t memGroup;
  char hostName[kSSLHostNameSize];
  sockaddr_in peerAddress;
  int32_t state;
  int32_t closed;
  SSLSecureState* secure;  // absent for plain connections
};

ProtoSSLRef* ProtoSSLCreate();
void ProtoSSLDestroy(ProtoSSLRef* ref);
// 0; -8 when no secure state can be allocated; -9 when no socket can be opened.
int32_t ProtoSSLConnect(ProtoSSLRef* ref, int32_t secure, const char* address,
                        uint32_t defaultAddress, int32_t defaultPort);
int32_t ProtoSSLDisconnect(ProtoSSLRef* ref);
void ProtoSSLUpdate(ProtoSSLRef* ref);
// A negative length sends a NUL-terminated text.
int32_t ProtoSSLSend(ProtoSSLRef* ref, const char* data, int32_t length);
int32_t ProtoSSLRecv(ProtoSSLRef* ref, char* buffer, int32_t size);
// 'sock' copies the socket record pointer into a buffer of exactly its size; other selectors
// go to the socket layer, 'stat' folded with the state (positive: the connection stands).
int32_t ProtoSSLStat(ProtoSSLRef* ref, uint32_t selector, void* buffer, int32_t size);
int32_t ProtoSSLBind(ProtoSSLRef* ref, const sockaddr* address, int32_t length);
int32_t ProtoSSLListen(ProtoSSLRef* ref, int32_t backlog);
ProtoSSLRef* ProtoSSLAccept(ProtoSSLRef* ref, int32_t flag, sockaddr* address, int32_t* length);
