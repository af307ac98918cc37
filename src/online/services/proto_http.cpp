/*
 * Runs one HTTP request at a time over a ProtoSSL connection. StartRequest writes the request into
 * the buffer, and Step, driven by ProtoHttpUpdate, moves the state from connecting through
 * sending, waiting, header and body to done or failed. The response then takes over the same
 * buffer: ParseHeader reads the header in place, and ProtoHttpRecv hands out the bytes between the
 * read and write positions and removes the chunk framing. A redirection starts a new request from
 * within ParseHeader. The owner has to keep updating and to read the body as it comes, because a
 * full buffer stops further receiving.
 */
#include "online/services/proto_http.h"

#include <cstdio>
#include <cstring>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/core/sdk_time.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kProtoHttpTag = FourCC("phtp");
constexpr int32_t kDefaultTimeout = 30000;
// The largest length taken; it is tested in 64 bits after each digit, before the value goes into
// an int32_t.
constexpr int64_t kLengthLimit = 0x7FFFFFFF;
// Indexed by Method, so the order must match; the blank after each word is part of the request
// line.
const char* const kMethods[] = {"HEAD ", "GET ", "POST ", "PUT "};
enum Method { kHead = 0, kGet = 1, kPost = 2, kPut = 3 };

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first place in [begin, end) where `pattern` stands, letter case ignored; null if none.
const char* FindI(const char* begin, const char* end, const char* pattern) {
  // Callers begin a header pattern with a line feed, so that a name is found only at the start of
  // a line and not inside a value.
  const size_t length = std::strlen(pattern);
  for (const char* p = begin; p + length <= end; ++p) {
    size_t i = 0;
    while (i < length && Lower(p[i]) == Lower(pattern[i])) ++i;
    if (i == length) return p;
  }
  return nullptr;
}


// path points into the parsed text and is no copy, so that text must outlive the use of this
// struct.
struct Address {
  bool secure = false;
  char host[kHttpHostSize] = {};
  int32_t port = 0;
  const char* path = "";
};

// Scheme, host, port and the rest. False for a host over 255 characters, a port over 65535,
// or a path holding a byte at or below the blank or 0x7F (it would end or split the line).
bool ParseAddress(const char* text, Address* out) {
  const char* p = SdkSkipBlanks(text);
  const char* letters = p;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
  const size_t schemeLength = static_cast<size_t>(p - letters);
  // A colon with a digit after it belongs to a port, not a scheme: "host:80/a" gives host "host"
  // and port 80. A scheme other than https counts as plain HTTP.
  if (*p == ':' && schemeLength > 0 && schemeLength <= 7 && !SdkIsDigit(static_cast<unsigned char>(p[1]))) {
    out->secure = schemeLength == 5 && SdkStrNICmp(letters, "https", 5) == 0;
    ++p;
  } else {
    p = letters;
  }
  p = SdkSkipBlanks(p);
  if (p[0] == '/' && p[1] == '/') p += 2;
  p = SdkSkipBlanks(p);
  const char* host = p;
  while (*p != '\0' && *p != '/' && *p != '?' && *p != ':' && static_cast<unsigned char>(*p) > ' ') ++p;
  const size_t hostLength = static_cast<size_t>(p - host);
  if (hostLength == 0 || hostLength >= kHttpHostSize) return false;
  std::memcpy(out->host, host, hostLength);
  out->host[hostLength] = '\0';
  out->port = out->secure ? 443 : 80;
  if (*p == ':') {
    p = SdkSkipBlanks(p + 1);
    if (SdkIsDigit(static_cast<unsigned char>(*p))) {
      int64_t port = 0;
      while (SdkIsDigit(static_cast<unsigned char>(*p))) {
        port = port * 10 + (*p++ - '0');
        if (port > 65535) return false;
      }
      if (port == 0) return false;
      out->port = static_cast<int32_t>(port);
    }
  }
  p = SdkSkipBlanks(p);
  for (const char* q = p; *q != '\0'; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c <= ' ' || c == 0x7F) return false;
  }
  out->path = p;
  return true;
}

// Only whole CR LF lines, no lone CR or LF, no empty line; at most 255 characters.
bool ValidAppendText(const char* text) {
  // "A: 1\r\n" has length 6: the CR at 4 moves lineStart to 6, the length, so it passes. A last
  // line without CR LF fails. An empty line is refused because it would end the request header
  // early.
  const size_t length = std::strlen(text);
  if (length >= kHttpAppendSize) return false;
  size_t lineStart = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      if (text[i + 1] != '\n' || i == lineStart) return false;
      ++i;
      lineStart = i + 1;
    } else if (text[i] == '\n') {
      return false;
    }
  }
  return lineStart == length;
}

// Resets what belongs to one request. The address, keepCount, redirects and the settings of
// ProtoHttpControl stay, since a redirection or the next request needs them. -1 stands for a
// status or length not known yet.
void ClearResponse(ProtoHttpRef* ref) {
  ref->statusCode = -1;
  ref->modified = 0;
  ref->headerLength = 0;
  ref->contentLength = -1;
  ref->bodyReceived = 0;
  ref->chunkRemainder = 0;
  ref->readPosition = 0;
  ref->writePosition = 0;
  ref->timedOut = 0;
  ref->chunked = 0;
  ref->headOnly = 0;
  ref->closeAfter = 0;
  ref->http10 = 0;
  ref->recvAllTotal = 0;
  ref->requestLength = 0;
  ref->sendOffset = 0;
  ref->resent = 0;
  ref->ownerSent = 0;
  ref->chunkNeedsEnd = 0;
  ref->chunkEnded = 0;
  ref->headerText[0] = '\0';
}

// Response bytes come through here, so a source set by ProtoHttpReadResponse replaces the
// connection for the whole parser.
int32_t Receive(ProtoHttpRef* ref, char* buffer, int32_t size) {
  if (ref->source != nullptr) return ref->source(ref->sourceContext, buffer, size);
  return ProtoSSLRecv(ref->ssl, buffer, size);
}

void Disconnect(ProtoHttpRef* ref) {
  if (ProtoSSLStat(ref->ssl, FourCC("stat"), nullptr, 0) >= 0) ProtoSSLDisconnect(ref->ssl);
}

void Fail(ProtoHttpRef* ref) {
  ref->state = kHttpFailed;
  ProtoSSLDisconnect(ref->ssl);
}

int32_t Connect(ProtoHttpRef* ref) {
  char target[kHttpHostSize + 8];
  SdkSnprintf(target, sizeof target, "%s:%d", ref->host, ref->port);
  return ProtoSSLConnect(ref->ssl, ref->secure, target, 0, ref->port);
}

// Declared early because the calls form a loop: StartRequest runs Step, which can reach
// ParseHeader, FollowLocation and StartRequest again. The redirects count bounds the depth.
int32_t StartRequest(ProtoHttpRef* ref, const char* address, int method, const char* data,
                     int32_t length, bool redirection);

// A redirection's target: a Location without a host is taken against the current one, and
// a secure request is never sent on in the clear.
bool FollowLocation(ProtoHttpRef* ref) {
  const char* header = ref->buffer;
  const char* end = ref->buffer + ref->headerLength;
  const char* location = FindI(header, end, "\nLocation:");
  if (location == nullptr || ++ref->redirects > kHttpMaxRedirects) return false;
  const char* p = location + 10;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const char* word = p;
  while (p < end && static_cast<unsigned char>(*p) > ' ') ++p;
  const size_t wordLength = static_cast<size_t>(p - word);
  if (wordLength == 0 || wordLength > kHttpLocationLimit) return false;
  // The location is copied out of the buffer first, because StartRequest overwrites it.
  char target[kHttpLocationLimit + kHttpHostSize + 24];
  char given[kHttpLocationLimit + 1];
  std::memcpy(given, word, wordLength);
  given[wordLength] = '\0';
  if (std::strstr(given, "://") != nullptr) {
    if (ref->secure && SdkStrNICmp(given, "https://", 8) != 0) return false;
    SdkStrNCopy(target, given, sizeof target);
  } else {
    // A location without a scheme is joined at the root: both "/b" and "b" give the path "/b" on
    // the current scheme, host and port.
    SdkSnprintf(target, sizeof target, "%s://%s:%d%s%s", ref->secure ? "https" : "http",
                ref->host, ref->port, given[0] == '/' ? "" : "/", given);
  }
  // Read before StartRequest clears it. A HEAD request stays HEAD; the other methods go on as GET
  // without data.
  const bool head = ref->headOnly != 0;
  // The redirection's own body may be unread, so its connection cannot serve the next request; a
  // count of 0 calls for a new one.
  ref->keepCount = 0;
  return StartRequest(ref, target, head ? kHead : kGet, nullptr, 0, true) >= 0;
}

// The response header is complete in buffer[0, headerLength).
void ParseHeader(ProtoHttpRef* ref) {
  const char* header = ref->buffer;
  const char* end = header + ref->headerLength;
  if (ref->requireHttp && std::strncmp(header, "HTTP", 4) != 0) {
    Fail(ref);
    return;
  }
  ref->http10 = std::strncmp(header, "HTTP/1.0", 8) == 0;
  const char* p = header;
  while (p < end && static_cast<unsigned char>(*p) > ' ') ++p;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int32_t code = 0;
  for (int digits = 0; p < end && SdkIsDigit(static_cast<unsigned char>(*p)) && digits < 4; ++digits) {
    code = code * 10 + (*p++ - '0');
  }
  ref->statusCode = code;

  if (const char* found = FindI(header, end, "\nContent-Length:")) {
    p = found + 16;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end || !SdkIsDigit(static_cast<unsigned char>(*p))) {
      Fail(ref);
      return;
    }
    int64_t length = 0;
    while (p < end && SdkIsDigit(static_cast<unsigned char>(*p))) {
      length = length * 10 + (*p++ - '0');
      if (length > kLengthLimit) {
        Fail(ref);
        return;
      }
    }
    ref->contentLength = static_cast<int32_t>(length);
  }
  if (const char* found = FindI(header, end, "\nLast-Modified:")) {
    char date[128];
    const char* line = found + 15;
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    SdkStrSubCopy(date, sizeof date, SdkSkipBlanks(line), static_cast<int32_t>(lineEnd - SdkSkipBlanks(line)));
    ref->modified = SdkParseHttpDate(date);
  }
  if (FindI(header, end, "\nTransfer-Encoding: chunked") != nullptr) {
    ref->chunked = 1;
    ref->contentLength = -1;  // the chunks say where the body ends
  }
  if (FindI(header, end, "\nConnection: close") != nullptr) ref->closeAfter = 1;
  SdkStrSubCopy(ref->headerText, sizeof ref->headerText, header, ref->headerLength);

  // Body bytes that came with the header stay in place, and reading starts right behind it: 500
  // bytes with a header of 200 make bodyReceived 300.
  ref->readPosition = ref->headerLength;
  ref->bodyReceived = ref->writePosition - ref->headerLength;
  if (ref->http10 && ref->contentLength == 0 && ref->bodyReceived > 0) ref->contentLength = -1;

  // The whole 3xx range is treated as a redirection, so a response without a usable Location ends
  // as failed.
  if (ref->statusCode >= 300 && ref->statusCode <= 399) {
    if (!FollowLocation(ref)) Fail(ref);
    return;
  }
  if (ref->contentLength >= 0 && ref->bodyReceived > ref->contentLength) {
    // Bytes past the body belong to no request: drop them and do not reuse the connection.
    ref->writePosition = ref->headerLength + ref->contentLength;
    ref->bodyReceived = ref->contentLength;
    ref->closeAfter = 1;
  }
  if (ref->headOnly) {
    ref->state = kHttpDone;
  } else if (ref->contentLength < 0 || ref->bodyReceived < ref->contentLength) {
    ref->state = kHttpBody;
  } else {
    ref->state = kHttpDone;
  }
}

// Receives until the connection has no more for now, the body ends or the room is used up; in the
// last case ProtoHttpRecv has to free some first.
void ReceiveBody(ProtoHttpRef* ref) {
  while (ref->state == kHttpBody) {
    if (ref->readPosition == ref->writePosition && ref->readPosition > 0) {
      ref->readPosition = 0;
      ref->writePosition = 0;
    }
    int32_t room = ref->bufferSize - ref->writePosition;
    if (ref->contentLength >= 0 && ref->contentLength - ref->bodyReceived < room) {
      room = ref->contentLength - ref->bodyReceived;  // nothing past the body is taken in
    }
    if (room <= 0) return;
    const int32_t got = Receive(ref, ref->buffer + ref->writePosition, room);
    if (got == 0) return;
    // -1 is taken as the end of the connection. Without a known length this ends the body; with
    // one, a short body fails. A chunked body also becomes done here, and ProtoHttpRecv then
    // notices a missing last chunk.
    if (got == -1) {
      if (ref->contentLength < 0 || ref->contentLength == ref->bodyReceived) {
        ref->contentLength = ref->bodyReceived;
        ref->closeAfter = 1;
        ref->state = kHttpDone;
      } else {
        ref->state = kHttpFailed;
      }
      return;
    }
    if (got < 0) {
      ref->state = kHttpFailed;
      return;
    }
    ref->writePosition += got;
    ref->bodyReceived += got;
    ref->deadline = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
    if (ref->contentLength >= 0 && ref->bodyReceived >= ref->contentLength) ref->state = kHttpDone;
  }
}

// A kept connection that the server has closed: one resend on a new connection, unless
// owner data went out that the buffer no longer holds. (Resending for ever would reconnect
// without end to a server that accepts and closes.)
void Resend(ProtoHttpRef* ref) {
  // keepCount is 1 during the first request on a connection and 2 during the second, so only a
  // reused connection qualifies. Sending again from offset 0 works because the buffer holds the
  // request until the first response byte.
  if (ref->keepCount >= 2 && !ref->resent && !ref->ownerSent) {
    ref->resent = 1;
    ProtoSSLDisconnect(ref->ssl);
    ref->sendOffset = 0;
    ref->state = Connect(ref) == 0 ? kHttpConnecting : kHttpFailed;
    ref->deadline = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
  } else {
    ref->state = kHttpFailed;
  }
}

// The states are tested in order and not in a switch, so one call goes as far as the data allows.
// The deadline is renewed as response bytes arrive, so it limits silence, not the length of the
// whole transfer.
void Step(ProtoHttpRef* ref) {
  ProtoSSLUpdate(ref->ssl);
  if (ref->state >= kHttpConnecting && ref->state <= kHttpBody && TickReached(GetSdkTick(), ref->deadline)) {
    ref->timedOut = 1;
    ref->state = kHttpFailed;
  }
  const uint32_t renewed = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
  if (ref->state == kHttpConnecting) {
    const int32_t status = ProtoSSLStat(ref->ssl, FourCC("stat"), nullptr, 0);
    if (status > 0) {
      ref->deadline = renewed;
      ref->state = kHttpSending;
    } else if (status < 0) {
      ref->state = kHttpFailed;
    }
  }
  if (ref->state == kHttpSending) {
    // The connection may take part of it; the rest goes on the next steps.
    while (ref->sendOffset < ref->requestLength) {
      const int32_t sent = ProtoSSLSend(ref->ssl, ref->buffer + ref->sendOffset,
                                        ref->requestLength - ref->sendOffset);
      if (sent < 0) {
        Resend(ref);
        break;
      }
      if (sent == 0) break;
      ref->sendOffset += sent;
    }
    if (ref->state == kHttpSending && ref->sendOffset >= ref->requestLength) ref->state = kHttpWaiting;
  }
  if (ref->state == kHttpWaiting) {
    // The first byte goes into a local variable because the buffer still holds the request, which
    // Resend would need; it is overwritten only once a response has begun.
    char first = 0;
    const int32_t got = Receive(ref, &first, 1);
    if (got > 0) {
      ref->buffer[0] = first;
      ref->writePosition = 1;
      ref->deadline = renewed;
      ref->state = kHttpHeader;
    } else if (got < 0) {
      Resend(ref);
    }
  }
  if (ref->state == kHttpHeader) {
    for (;;) {
      const int32_t room = ref->bufferSize - 1 - ref->writePosition;
      int32_t got = 0;
      if (room > 0) got = Receive(ref, ref->buffer + ref->writePosition, room);
      if (got < 0) {
        ref->state = kHttpFailed;
        break;
      }
      if (got > 0) {
        ref->writePosition += got;
        ref->deadline = renewed;
      }
      if (ref->writePosition > 4) {
        const char* end = static_cast<const char*>(
            memmem(ref->buffer, static_cast<size_t>(ref->writePosition), "\r\n\r\n", 4));
        if (end != nullptr) {
          ref->headerLength = static_cast<int32_t>(end - ref->buffer) + 4;
          // May leave the ref in the state of a new request after a redirection, so nothing worked
          // out before this call may be used after it.
          ParseHeader(ref);
          break;
        }
      }
      if (room <= 0) {  // a header larger than the buffer can never complete
        ref->state = kHttpFailed;
        break;
      }
      if (got == 0) break;
    }
  }
  if (ref->state == kHttpBody) ReceiveBody(ref);
  // Closing after a finished response leaves the buffer alone, so body bytes already held can
  // still be read.
  if (ref->state == kHttpFailed) {
    ProtoSSLDisconnect(ref->ssl);
  } else if (ref->state == kHttpDone && ref->closeAfter) {
    ProtoSSLDisconnect(ref->ssl);
  }
}

// Returns how many bytes of data went into the buffer, or -2 for a bad address or a header that
// does not fit. A connection that cannot be opened still returns the count and shows only in the
// state.
int32_t StartRequest(ProtoHttpRef* ref, const char* address, int method, const char* data,
                     int32_t length, bool redirection) {
  const int32_t previous = ref->state;
  ClearResponse(ref);
  ref->state = kHttpIdle;
  if (!redirection) ref->redirects = 0;
  ref->requestText[0] = '\0';
  Address target;
  if (address == nullptr || !ParseAddress(address, &target)) return -2;

  // Besides the same host, port and security, reuse needs an earlier request that was idle or
  // done; after other states, leftover response bytes could be taken for the next response.
  const bool reuse = ProtoSSLStat(ref->ssl, FourCC("stat"), nullptr, 0) >= 0 &&
                     ref->secure == static_cast<uint8_t>(target.secure) &&
                     SdkStrICmp(ref->host, target.host) == 0 && ref->port == target.port &&
                     (previous == kHttpIdle || previous == kHttpDone);
  if (!reuse) {
    Disconnect(ref);
    SdkStrNCopy(ref->host, target.host, sizeof ref->host);
    ref->port = target.port;
    ref->secure = target.secure;
    ref->keepCount = 0;
  }

  const char* path = target.path[0] != '\0' ? target.path : "/";
  int32_t used = SdkSnprintf(
      ref->buffer, ref->bufferSize,
      "%s%s HTTP/1.1\r\nHost: %s:%d\r\nContent-Length: %d\r\n%sUser-Agent: Custom/1.1\r\n"
      "Accept: */*\r\n\r\n",
      kMethods[method], path, ref->host, ref->port, length,
      ref->keepCount == 0 ? "Connection: Close\r\n" : "");
  if (used < 0) return -2;
  // The owner's lines replace everything from User-Agent on, Accept included. They end in CR LF,
  // so one more CR LF closes the header.
  if (ref->appendText[0] != '\0') {
    char* cut = std::strstr(ref->buffer, "User-Agent");
    const int32_t at = static_cast<int32_t>(cut - ref->buffer);
    used = SdkSnprintf(cut, ref->bufferSize - at, "%s\r\n", ref->appendText);
    if (used < 0) return -2;
    used += at;
  }
  // Kept for the "rtxt" selector, as the response overwrites the buffer.
  SdkStrSubCopy(ref->requestText, sizeof ref->requestText, ref->buffer, used);

  // With a buffer of 4096, a header of 200 and 5000 bytes of data, 3896 are placed and 1104 are
  // left for ProtoHttpSend, while Content-Length already states 5000.
  int32_t placed = length < ref->bufferSize - used ? length : ref->bufferSize - used;
  if (placed < 0) placed = 0;
  if (placed > 0) std::memcpy(ref->buffer + used, data, static_cast<size_t>(placed));
  ref->requestLength = used + placed;
  ref->headOnly = method == kHead;
  ref->deadline = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
  if (ref->keepCount == 0) {
    if (Connect(ref) != 0) {
      ref->state = kHttpFailed;
      return placed;
    }
    ref->state = kHttpConnecting;
  } else {
    ref->state = kHttpSending;
  }
  ++ref->keepCount;
  Step(ref);
  return placed;
}

// Zeroed, so that ProtoHttpDestroy can tell from null pointers what a failed ProtoHttpCreate did
// not get.
void* Allocate(size_t size, uint32_t group) {
  void* block = P2PNet_MemAlloc(size, kProtoHttpTag, group);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// The next chunk's size line at the read position. 1 when read, 0 when incomplete, -1 bad.
int ReadChunkSize(ProtoHttpRef* ref, int64_t* size) {
  const char* begin = ref->buffer + ref->readPosition;
  const size_t held = static_cast<size_t>(ref->writePosition - ref->readPosition);
  const char* lineEnd = static_cast<const char*>(memmem(begin, held, "\r\n", 2));
  if (lineEnd == nullptr) return held >= 2 && std::memchr(begin, '\n', held) != nullptr ? -1 : 0;
  int64_t value = 0;
  const char* p = begin;
  // "1A;x=1" gives 1 * 16 + 10 = 26, and the extension is skipped. The test after each digit keeps
  // the value within an int32_t.
  for (; p < lineEnd && SdkHexValue(static_cast<unsigned char>(*p)) >= 0; ++p) {
    value = value * 16 + SdkHexValue(static_cast<unsigned char>(*p));
    if (value > kLengthLimit) return -1;
  }
  if (p == begin) return -1;
  while (p < lineEnd && (*p == ' ' || *p == '\t')) ++p;
  if (p < lineEnd && *p != ';') return -1;  // only extensions may follow the size
  *size = value;
  ref->readPosition = static_cast<int32_t>(lineEnd + 2 - ref->buffer);
  return 1;
}

int32_t FailRecv(ProtoHttpRef* ref) {
  Fail(ref);
  return -2;
}

}  // namespace

ProtoHttpRef* ProtoHttpCreate(int32_t bufferSize) {
  if (bufferSize < kHttpMinBuffer) bufferSize = kHttpMinBuffer;
  const uint32_t group = SdkMemGroupCurrent();
  ProtoHttpRef* ref = static_cast<ProtoHttpRef*>(Allocate(sizeof(ProtoHttpRef), group));
  if (ref == nullptr) return nullptr;
  ref->memGroup = group;
  ref->buffer = static_cast<char*>(Allocate(static_cast<size_t>(bufferSize), group));
  ref->ssl = ProtoSSLCreate();
  if (ref->buffer == nullptr || ref->ssl == nullptr) {
    ProtoHttpDestroy(ref);
    return nullptr;
  }
  ref->bufferSize = bufferSize;
  ref->timeout = kDefaultTimeout;
  ref->requireHttp = 1;
  ClearResponse(ref);
  return ref;
}

void ProtoHttpDestroy(ProtoHttpRef* ref) {
  if (ref == nullptr) return;
  if (ref->ssl != nullptr) ProtoSSLDestroy(ref->ssl);
  if (ref->buffer != nullptr) P2PNet_MemFree(ref->buffer, kProtoHttpTag, ref->memGroup);
  P2PNet_MemFree(ref, kProtoHttpTag, ref->memGroup);
}

int32_t ProtoHttpGet(ProtoHttpRef* ref, const char* address, int32_t headOnly) {
  const int32_t result = StartRequest(ref, address, headOnly ? kHead : kGet, nullptr, 0, false);
  return result < 0 ? result : 0;
}

int32_t ProtoHttpPost(ProtoHttpRef* ref, const char* address, const char* data, int32_t length,
                      int32_t put) {
  // A length below 1 means that data is a terminated string.
  if (data != nullptr && length < 1) length = static_cast<int32_t>(std::strlen(data));
  if (data == nullptr) length = 0;
  return StartRequest(ref, address, put ? kPut : kPost, data, length, false);
}

// Takes data only between the sent request and the first response byte: 0 in the states before
// that, -1 in those after. ownerSent rules out a resend, since these bytes are not kept.
int32_t ProtoHttpSend(ProtoHttpRef* ref, const char* data, int32_t length) {
  if (ref->state < kHttpWaiting) return 0;
  if (ref->state > kHttpWaiting) return -1;
  const int32_t sent = ProtoSSLSend(ref->ssl, data, length);
  if (sent > 0) {
    ref->ownerSent = 1;
    ref->deadline = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
  }
  return sent;
}

void ProtoHttpUpdate(ProtoHttpRef* ref) {
  if (ref != nullptr) Step(ref);
}

// Returns the bytes taken, 0 for nothing yet, -1 end of body, -2 failed, -3 no body yet, -4 a HEAD
// request. Fewer than minimum come only at the end of a chunk or of the body. A null buffer skips
// the bytes.
int32_t ProtoHttpRecv(ProtoHttpRef* ref, char* buffer, int32_t minimum, int32_t maximum) {
  if (ref->state == kHttpFailed) return -2;
  if (ref->headOnly) return -4;
  if (ref->state != kHttpBody && ref->state != kHttpDone) return -3;
  if (minimum < 1) minimum = 1;
  if (maximum < minimum) maximum = minimum;
  if (minimum > ref->bufferSize) minimum = ref->bufferSize;
  if (maximum > ref->bufferSize) maximum = ref->bufferSize;
  // The space from the read position on cannot hold minimum: with 4096 bytes, position 4000 and
  // minimum 200, only 96 remain. The held bytes move to the front, and Step can fill the rest.
  if (ref->bufferSize - ref->readPosition < minimum) {
    const int32_t held = ref->writePosition - ref->readPosition;
    std::memmove(ref->buffer, ref->buffer + ref->readPosition, static_cast<size_t>(held));
    ref->readPosition = 0;
    ref->writePosition = held;
    Step(ref);
    if (ref->state == kHttpFailed) return -2;
  }
  const bool complete = ref->state == kHttpDone;
  int32_t available = ref->writePosition - ref->readPosition;
  if (ref->chunked) {
    if (ref->chunkEnded) return -1;
    // The CR LF after a chunk may arrive later than its data, so the need for it is kept across
    // calls and met before the next size line.
    if (ref->chunkNeedsEnd) {
      if (available < 2) return complete ? FailRecv(ref) : 0;
      if (std::memcmp(ref->buffer + ref->readPosition, "\r\n", 2) != 0) return FailRecv(ref);
      ref->readPosition += 2;
      ref->chunkNeedsEnd = 0;
    }
    if (ref->chunkRemainder == 0) {
      int64_t size = 0;
      const int found = ReadChunkSize(ref, &size);
      if (found < 0) return FailRecv(ref);
      if (found == 0) {
        // A size line still incomplete in a full buffer, or after the last byte has come, can
        // never be completed.
        const bool full = ref->readPosition == 0 && ref->writePosition == ref->bufferSize;
        return complete || full ? FailRecv(ref) : 0;
      }
      if (size == 0) {
        // Trailers end at their blank line; without one nothing on this connection can be
        // trusted to start the next response.
        const char* at = ref->buffer + ref->readPosition;
        const size_t held = static_cast<size_t>(ref->writePosition - ref->readPosition);
        const char* end = nullptr;
        if (held >= 2 && std::memcmp(at, "\r\n", 2) == 0) {
          end = at + 2;
        } else if (const char* blank = static_cast<const char*>(memmem(at, held, "\r\n\r\n", 4))) {
          end = blank + 4;
        }
        if (end == nullptr) {
          ref->closeAfter = 1;
          ref->readPosition = ref->writePosition;
        } else {
          ref->readPosition = static_cast<int32_t>(end - ref->buffer);
        }
        ref->chunkEnded = 1;
        // While the connection stays open, only this point knows that a chunked body has ended.
        ref->state = kHttpDone;
        if (ref->closeAfter) ProtoSSLDisconnect(ref->ssl);
        return -1;
      }
      ref->chunkRemainder = static_cast<int32_t>(size);
      available = ref->writePosition - ref->readPosition;
    }
    int32_t count = available < maximum ? available : maximum;
    if (count > ref->chunkRemainder) count = ref->chunkRemainder;
    // With 50 left in the chunk, 30 held and minimum 40, it waits; with all 50 held they are
    // returned even for minimum 100, as a call does not cross chunks. A complete body with a short
    // chunk was cut off.
    if (count < minimum && count < ref->chunkRemainder) {
      return complete && count == available ? FailRecv(ref) : 0;
    }
    if (buffer != nullptr) std::memcpy(buffer, ref->buffer + ref->readPosition, static_cast<size_t>(count));
    ref->readPosition += count;
    ref->chunkRemainder -= count;
    if (ref->chunkRemainder == 0) {
      ref->chunkNeedsEnd = 1;
      if (ref->writePosition - ref->readPosition >= 2) {
        if (std::memcmp(ref->buffer + ref->readPosition, "\r\n", 2) != 0) return FailRecv(ref);
        ref->readPosition += 2;
        ref->chunkNeedsEnd = 0;
      }
    }
    return count;
  }
  int32_t count = available < maximum ? available : maximum;
  if (count == 0 && complete) return -1;
  if (count < minimum && !complete) return 0;
  if (buffer != nullptr) std::memcpy(buffer, ref->buffer + ref->readPosition, static_cast<size_t>(count));
  ref->readPosition += count;
  return count;
}

// recvAllTotal lives in the ref, so a repeated call goes on where the last one stopped; the caller
// must pass the same buffer each time.
int32_t ProtoHttpRecvAll(ProtoHttpRef* ref, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return -5;
  for (;;) {
    const int32_t room = size - 1 - ref->recvAllTotal;
    int32_t got;
    // One byte is reserved for the terminator. A full buffer may be an exact fit, so one more byte
    // is asked for: with size 11 a body of 10 returns 10 and a body of 11 returns -5.
    if (room <= 0) {
      char probe;
      got = ProtoHttpRecv(ref, &probe, 1, 1);
      if (got > 0) return -5;
    } else {
      got = ProtoHttpRecv(ref, buffer + ref->recvAllTotal, 1, room);
    }
    if (got > 0) {
      ref->recvAllTotal += got;
      continue;
    }
    if (got == -1) {
      buffer[ref->recvAllTotal] = '\0';
      return ref->recvAllTotal;
    }
    if (got == 0 || got == -3) return 0;
    return got;
  }
}

void ProtoHttpAbort(ProtoHttpRef* ref) {
  ProtoSSLDisconnect(ref->ssl);
  ClearResponse(ref);
  ref->state = kHttpIdle;
}

// Settings by four-character selector, -1 for an unknown one. "time" is in milliseconds and counts
// from the next renewal of the deadline; "apnd" applies from the next request, and null removes
// the text.
int32_t ProtoHttpControl(ProtoHttpRef* ref, uint32_t selector, int32_t value, int32_t value2,
                         void* pointer) {
  (void)value2;
  if (selector == FourCC("apnd")) {
    const char* text = static_cast<const char*>(pointer);
    if (text == nullptr) {
      ref->appendText[0] = '\0';
      return 0;
    }
    if (!ValidAppendText(text)) return -1;
    SdkStrNCopy(ref->appendText, text, sizeof ref->appendText);
    return 0;
  }
  if (selector == FourCC("disc")) {
    ProtoSSLDisconnect(ref->ssl);
    return 0;
  }
  if (selector == FourCC("hver")) {
    ref->requireHttp = value != 0;
    return 0;
  }
  if (selector == FourCC("keep")) {
    ref->keepCount = value;
    return 0;
  }
  if (selector == FourCC("spam")) {
    ref->verbosity = static_cast<uint8_t>(value);
    return 0;
  }
  if (selector == FourCC("time")) {
    ref->timeout = value;
    return 0;
  }
  return -1;
}

// The selectors about the header and body length need a complete header: they give -2 before that
// and -1 after a failure.
int32_t ProtoHttpStatus(ProtoHttpRef* ref, uint32_t selector, void* buffer, int32_t size) {
  const bool receiving = ref->state == kHttpBody || ref->state == kHttpDone;
  auto copyText = [&](const char* text) {
    if (buffer == nullptr || size < 1) return -1;
    SdkStrNCopy(static_cast<char*>(buffer), text, size);
    return 0;
  };
  if (selector == FourCC("sque")) return ProtoSSLStat(ref->ssl, selector, buffer, size);
  if (selector == FourCC("rtxt")) return copyText(ref->requestText);
  if (selector == FourCC("done")) {
    return ref->state == kHttpDone ? 1 : ref->state == kHttpFailed ? -1 : 0;
  }
  if (selector == FourCC("data")) {
    if (ref->state == kHttpFailed) return -1;
    return receiving ? ref->writePosition - ref->readPosition : 0;
  }
  if (selector == FourCC("code")) return ref->statusCode;
  if (selector == FourCC("time")) return ref->timedOut;
  const bool bodySelector = selector == FourCC("head") || selector == FourCC("body") ||
                            selector == FourCC("date") || selector == FourCC("htxt");
  if (!bodySelector) return -1;
  if (ref->state == kHttpFailed) return -1;
  if (!receiving) return -2;
  if (selector == FourCC("head")) return ref->headerLength;
  if (selector == FourCC("body")) return ref->contentLength;
  if (selector == FourCC("date")) return static_cast<int32_t>(ref->modified);
  return copyText(ref->headerText);
}

// Parses a response from source instead of a connection. This only sets the state to waiting;
// ProtoHttpUpdate does the reading.
void ProtoHttpReadResponse(ProtoHttpRef* ref, ProtoHttpSource source, void* context,
                           int32_t headOnly) {
  ClearResponse(ref);
  ref->source = source;
  ref->sourceContext = context;
  ref->headOnly = headOnly != 0;
  // Already at the limit, so a redirection fails instead of opening a connection.
  ref->redirects = kHttpMaxRedirects;
  ref->keepCount = 1;  // no resend: the source is the only connection
  ref->deadline = GetSdkTick() + static_cast<uint32_t>(ref->timeout);
  ref->state = kHttpWaiting;
}
