#pragma once

// The HTTP client ("protohttp"): one HTTP/1.1 request at a time over a connection of the SSL
// client, plain for "http" and secure for "https" addresses, with the response collected in
// one buffer. Polled: the owner calls ProtoHttpUpdate every tick.

#include <cstdint>

#include "online/ssl/proto_ssl.h"

enum ProtoHttpStateCode : int32_t {
  kHttpIdle = 0,
  kHttpConnecting = 1,
  kHttpSending = 2,
  kHttpWaiting = 3,
  kHttpHeader = 4,
  kHttpBody = 5,
  kHttpDone = 6,
  kHttpFailed = 7,
};

constexpr int kHttpHostSize = 256;
constexpr int kHttpTextSize = 512;
constexpr int kHttpAppendSize = 256;
constexpr int kHttpMinBuffer = 4096;
constexpr int kHttpMaxRedirects = 3;
constexpr int kHttpLocationLimit = 511;

// Gives up to size response bytes: the count, 0 when none yet, -1 when the peer has closed.
using ProtoHttpSource = int32_t (*)(void* context, char* buffer, int32_t size);

struct ProtoHttpRef {
  ProtoSSLRef* ssl;
  uint32_t memGroup;
  int32_t port;
  uint8_t secure;
  char host[kHttpHostSize];
  int32_t state;
  int32_t statusCode;     // -1 before a response
  uint32_t modified;      // from Last-Modified, 0 when absent
  int32_t headerLength;   // up to and including the blank line
  int32_t contentLength;  // -1 when not known
  char* buffer;
  int32_t bufferSize;
  int32_t readPosition;
  int32_t writePosition;
  int32_t bodyReceived;
  int32_t chunkRemainder;   // bytes left in the open chunk
  int32_t redirects;
  int32_t keepCount;
  int32_t timeout;          // milliseconds
  uint32_t deadline;        // library tick
  char headerText[kHttpTextSize];
  char requestText[kHttpTextSize];
  char appendText[kHttpAppendSize];
  uint8_t timedOut;
  uint8_t chunked;
  uint8_t headOnly;
  uint8_t closeAfter;       // the connection closes after this response
  uint8_t verbosity;        // stored, not read
  uint8_t requireHttp;
  uint8_t http10;
  int32_t recvAllTotal;
  // Request progress: the request's bytes in the buffer and how many have gone.
  int32_t requestLength;
  int32_t sendOffset;
  uint8_t resent;           // the one resend on a kept connection the server closed
  uint8_t ownerSent;        // ProtoHttpSend data went out: a resend would lack it
  uint8_t chunkNeedsEnd;    // the open chunk's data is out; its CR LF is still to come
  uint8_t chunkEnded;       // the zero chunk was read
  // When set, response bytes come from here instead of the connection (tests and fuzzing).
  ProtoHttpSource source;
  void* sourceContext;
};

ProtoHttpRef* ProtoHttpCreate(int32_t bufferSize);
void ProtoHttpDestroy(ProtoHttpRef* ref);
// 0 when started; -2 when the address is refused or the request header does not fit.
int32_t ProtoHttpGet(ProtoHttpRef* ref, const char* address, int32_t headOnly);
// The data bytes placed in the buffer; -2 as for ProtoHttpGet. A length below 1 with data
// sends the data as a NUL-terminated text.
int32_t ProtoHttpPost(ProtoHttpRef* ref, const char* address, const char* data, int32_t length,
                      int32_t put);
int32_t ProtoHttpSend(ProtoHttpRef* ref, const char* data, int32_t length);
void ProtoHttpUpdate(ProtoHttpRef* ref);
int32_t ProtoHttpRecv(ProtoHttpRef* ref, char* buffer, int32_t minimum, int32_t maximum);
int32_t ProtoHttpRecvAll(ProtoHttpRef* ref, char* buffer, int32_t size);
void ProtoHttpAbort(ProtoHttpRef* ref);
int32_t ProtoHttpControl(ProtoHttpRef* ref, uint32_t selector, int32_t value, int32_t value2,
                         void* pointer);
int32_t ProtoHttpStatus(ProtoHttpRef* ref, uint32_t selector, void* buffer, int32_t size);
// Test seam: waits for a response as if a GET (or HEAD) had gone, reading it from source.
// No redirection is followed: there is no server to follow it to.
void ProtoHttpReadResponse(ProtoHttpRef* ref, ProtoHttpSource source, void* context,
                           int32_t headOnly);
