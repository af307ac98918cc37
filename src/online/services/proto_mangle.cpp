/*
 * Asks a rendezvous service over plain HTTP for a peer's address and port, sending UDP probes to
 * the targets it names until it gives a success or failure answer. A connect call stores the
 * session and starts a GET. ProtoMangleUpdate, called repeatedly, collects the answer, and a probe
 * answer leads to datagrams and then another GET. ProtoMangleComplete hands out the result and
 * returns the client to idle. ProtoMangleReport can then post how the peer connection went, driven
 * by the same update and complete calls. The state field decides which step runs, and the HTTP
 * client is shared by lookups and reports.
 */
#include "online/services/proto_mangle.h"

#include <netinet/in.h>

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/services/proto_http.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kProtoMangleTag = FourCC("pmgl");
constexpr int kProbeTextSize = 256;
constexpr int kUrlSize = 256;
constexpr int kHeaderSize = 256;
constexpr int kBodySize = 256;


// The session text becomes a Cookie header line: a control byte there would end the line.
bool HasControlByte(const char* text) {
  // The unsigned view matters: with a signed char, bytes from 0x80 up would be negative, compare
  // below 0x20 and make UTF-8 text look like control bytes.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7F) return true;
  }
  return false;
}

// Decimal value of a whole text; -1 when it is not one or exceeds the limit.
int32_t MangleReadNumber(const char* text, int32_t limit) {
  // The terminator is not a digit, so an empty text is refused here instead of being read as 0.
  if (!SdkIsDigit(static_cast<unsigned char>(*text))) return -1;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (!SdkIsDigit(static_cast<unsigned char>(*text))) return -1;
    value = value * 10 + (*text - '0');
    // Checking the limit at each digit keeps value small enough that the next multiplication
    // cannot overflow, however long the text. With limit 65535, "65536" reaches 6553, then 65536,
    // and gives -1.
    if (value > limit) return -1;
  }
  return static_cast<int32_t>(value);
}

// The end of the line starting at p (its line feed or the terminator).
const char* LineEnd(const char* p, const char* end) {
  while (p < end && *p != '\n' && *p != '\0') ++p;
  return p;
}

bool BlankLine(const char* begin, const char* end) {
  // A lone carriage return counts as blank because LineEnd stops at the line feed, leaving the CR
  // of a CR LF pair inside the line.
  return begin == end || (end - begin == 1 && *begin == '\r');
}

// The imported socket wraps one the caller supplied, so it goes through SocketRelease, while the
// probe socket was opened here and is closed. Clearing both pointers makes a repeated call
// harmless.
void CloseSockets(ProtoMangleRef* ref) {
  if (ref->probeSocket != nullptr) SocketClose(ref->probeSocket);
  ref->probeSocket = nullptr;
  if (ref->importedSocket != nullptr) SocketRelease(ref->importedSocket);
  ref->importedSocket = nullptr;
}

// Starts one lookup round, used for the first request and again after probes were sent. The cookie
// line must be handed over before the GET, which builds the request. The state becomes waiting
// only if both steps succeed, otherwise failure.
int32_t RequestPeer(ProtoMangleRef* ref) {
  char header[kHeaderSize];
  char url[kUrlSize];
  SdkSnprintf(header, sizeof header, "Cookie: sessionID=%s\r\n", ref->session);
  SdkSnprintf(url, sizeof url, "http://%s:%d/getPeerAddress?myIP=%s&myPort=%d&version=1.0", ref->host,
              ref->serverPort, SocketInAddrToText(ref->ownAddress), ref->ownPort);
  if (ProtoHttpControl(ref->http, FourCC("apnd"), 0, 0, header) != 0 ||
      ProtoHttpGet(ref->http, url, 0) != 0) {
    ref->state = kMangleFailure;
    return -1;
  }
  ref->state = kMangleWaiting;
  return 0;
}

// Picks the socket the group's probes leave from; null when none can be opened and bound.
SocketRecord* ProbeSocket(ProtoMangleRef* ref, const ProtoMangleProbeGroup& group) {
  // Reusing the caller's socket makes the probes leave from the very port the service was told
  // about. A group naming another port needs a socket of its own.
  if (ref->importedSocket != nullptr && group.sourcePort == ref->ownPort) return ref->importedSocket;
  // The previous group's socket goes first, so at most one probe socket is open, and a group that
  // names the same source port again can bind it.
  if (ref->probeSocket != nullptr) SocketClose(ref->probeSocket);
  ref->probeSocket = nullptr;
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (socket == nullptr) return nullptr;
  uint16_t port = group.sourcePort;
  // Zero means the group named no usable source port. Ports are then taken two apart: with
  // nextSourcePort at 6345, this group gets 6346 and the next such group 6348.
  if (port == 0) {
    port = static_cast<uint16_t>(ref->nextSourcePort + 1);
    ref->nextSourcePort = static_cast<uint16_t>(ref->nextSourcePort + 2);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = SocketHtons(port);
  // A probe must leave from the port its text names.
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SocketClose(socket);
    return nullptr;
  }
  ref->probeSocket = socket;
  return socket;
}

// Sends the group's datagrams, numbered from 0 to sendCount - 1, without waiting for replies. True
// means a socket was available, not that a probe arrived.
bool SendProbes(ProtoMangleRef* ref, const ProtoMangleProbeGroup& group) {
  SocketRecord* socket = ProbeSocket(ref, group);
  if (socket == nullptr) return false;
  sockaddr_in bound{};
  // The port written into the probe text is read back from the socket, so it is right for an
  // imported socket as well as for one bound here.
  SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = SocketHtons(group.targetPort);
  // Addresses are held in host order in the group and turned to network order only for the socket
  // call.
  target.sin_addr.s_addr = SocketHtonl(group.targetAddress);
  char own[16];
  SdkStrNCopy(own, SocketInAddrToText(ref->ownAddress), sizeof own);
  for (int32_t n = 0; n < group.sendCount; ++n) {
    char text[kProbeTextSize];
    const int32_t length =
        SdkSnprintf(text, sizeof text, "sourceIP=%s\r\nsourcePort=%d\r\ntag=%s\r\nsendCount=%d\r\n", own,
                    SocketNtohs(bound.sin_port), group.tag, n);
    // The terminating zero byte goes with the text.
    SocketSendto(socket, text, length + 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }
  return true;
}

// Acts on one complete answer: success stores the peer and ends the lookup, probe sends datagrams
// and asks again, and other answers end in failure.
void ReadAnswer(ProtoMangleRef* ref) {
  ref->answerKind = ProtoMangleReadStatus(ref->answer);
  if (ref->answerKind == kMangleAnswerSuccess) {
    char address[kProtoMangleValueSize];
    char port[kProtoMangleValueSize];
    const auto length = static_cast<int32_t>(std::strlen(ref->answer));
    const bool found = ProtoMangleFindValue(ref->answer, length, "peerIP", address, sizeof address) &&
                       ProtoMangleFindValue(ref->answer, length, "peerPort", port, sizeof port);
    const uint32_t peerAddress = found ? SocketInTextGetAddr(address) : 0;
    const int32_t peerPort = found ? MangleReadNumber(port, 65535) : -1;
    // A success answer without a readable address and a port from 1 to 65535 is a failure, so
    // peerAddress and peerPort are written together or not at all.
    if (peerAddress == 0 || peerPort <= 0) {
      ref->state = kMangleFailure;
      return;
    }
    ref->peerAddress = peerAddress;
    ref->peerPort = static_cast<uint16_t>(peerPort);
    ref->state = kMangleSuccess;
    return;
  }
  if (ref->answerKind != kMangleAnswerProbe) {
    ref->state = kMangleFailure;
    return;
  }
  const char* group = ref->answer;
  while (group != nullptr) {
    ProtoMangleProbeGroup parsed;
    const char* next = nullptr;
    // A group that does not parse ends the walk but not the lookup: groups before it have been
    // sent, and the service is still asked again below. A socket that cannot be opened or bound
    // does end the lookup.
    if (ProtoMangleReadGroup(group, &parsed, &next) != 1) break;
    if (!SendProbes(ref, parsed)) {
      ref->state = kMangleFailure;
      return;
    }
    group = next;
  }
  // Without this bound a service that only ever asks for probes would hold the caller's one
  // lookup for good.
  if (TickReached(GetSdkTick(), ref->connectTick + static_cast<uint32_t>(ref->http->timeout))) {
    ref->state = kMangleFailure;
    return;
  }
  RequestPeer(ref);
}

int32_t Start(ProtoMangleRef* ref, const char* session) {
  const char* text = session != nullptr ? session : "";
  // The cut stays at 63 characters: both members cut alike.
  SdkStrNCopy(ref->session, text, sizeof ref->session);
  // The check follows the copy, so it judges just the part that will be sent. The refused text
  // stays in ref->session, which is why ProtoMangleReport checks again.
  if (HasControlByte(ref->session)) {
    ref->state = kMangleFailure;
    return -1;
  }
  ProtoHttpControl(ref->http, FourCC("disc"), 0, 0, nullptr);
  ref->connectTick = GetSdkTick();
  ref->answer[0] = '\0';
  return RequestPeer(ref);
}

}  // namespace

// Compares only the beginning of the value, so "success" and "successful" both count as success. A
// null answer or one without a status line is unknown, which ReadAnswer treats as failure.
int32_t ProtoMangleReadStatus(const char* answer) {
  char value[kProtoMangleValueSize];
  if (answer == nullptr ||
      !ProtoMangleFindValue(answer, static_cast<int32_t>(std::strlen(answer)), "status", value, sizeof value)) {
    return kMangleAnswerUnknown;
  }
  if (std::strncmp(value, "success", 7) == 0) return kMangleAnswerSuccess;
  if (std::strncmp(value, "probe", 5) == 0) return kMangleAnswerProbe;
  if (std::strncmp(value, "failure", 7) == 0) return kMangleAnswerFailure;
  return kMangleAnswerUnknown;
}

bool ProtoMangleFindValue(const char* text, int32_t length, const char* key, char* out, int32_t size) {
  if (size < 1) return false;
  out[0] = '\0';
  if (text == nullptr || key == nullptr || length <= 0) return false;
  const size_t keyLength = std::strlen(key);
  const char* end = text + length;
  for (const char* line = text; line < end && *line != '\0';) {
    const char* lineEnd = LineEnd(line, end);
    const auto held = static_cast<size_t>(lineEnd - line);
    // The length test comes first because line[keyLength] must lie inside the line. Requiring '='
    // there keeps a key from matching a longer one that begins the same way.
    if (held > keyLength && std::memcmp(line, key, keyLength) == 0 && line[keyLength] == '=') {
      const char* value = line + keyLength + 1;
      int32_t n = 0;
      while (value + n < lineEnd && value[n] != '\r' && n < size - 1) ++n;
      std::memcpy(out, value, static_cast<size_t>(n));
      out[n] = '\0';
      return true;
    }
    if (lineEnd >= end || *lineEnd == '\0') break;
    line = lineEnd + 1;
  }
  return false;
}

// Parses the block up to the first blank line and returns 1 only if it is complete and consistent.
// The group is zeroed first, so sourcePort stays 0 unless a valid one is read. next can be set
// even when 0 is returned, so callers must look at the result first.
int32_t ProtoMangleReadGroup(const char* text, ProtoMangleProbeGroup* group, const char** next) {
  std::memset(group, 0, sizeof *group);
  *next = nullptr;
  if (text == nullptr) return 0;
  const char* textEnd = text + std::strlen(text);
  // The group ends at the next blank line.
  const char* end = textEnd;
  for (const char* line = text; line < textEnd;) {
    const char* lineEnd = LineEnd(line, textEnd);
    if (BlankLine(line, lineEnd)) {
      end = line;
      if (lineEnd < textEnd) *next = lineEnd + 1;
      break;
    }
    line = lineEnd < textEnd ? lineEnd + 1 : textEnd;
  }
  // A blank line that closes the text has nothing behind it; without this the caller would go on
  // to parse an empty group.
  if (*next != nullptr && **next == '\0') *next = nullptr;
  const auto length = static_cast<int32_t>(end - text);

  static const char* const kKeys[] = {"targetIP", "targetPort", "tag", "sendCount", "sourcePort"};
  // The index is the one of "targetIP"; every key of the group must carry it.
  char index = 0;
  for (const char* line = text; line < end;) {
    const char* lineEnd = LineEnd(line, end);
    if (lineEnd - line > 11 && std::memcmp(line, "targetIP-", 9) == 0 &&
        SdkIsDigit(static_cast<unsigned char>(line[9])) && line[10] == '=') {
      index = line[9];
      break;
    }
    line = lineEnd < end ? lineEnd + 1 : end;
  }
  // index holds a character, and '0' is not zero, so zero here means that no targetIP line was
  // found.
  if (index == 0) return 0;
  for (const char* line = text; line < end;) {
    const char* lineEnd = LineEnd(line, end);
    for (const char* key : kKeys) {
      const size_t keyLength = std::strlen(key);
      // A known key with a different index spoils the whole group: "targetIP-0" together with
      // "tag-1" returns 0. Lines with other keys are ignored.
      if (static_cast<size_t>(lineEnd - line) > keyLength + 2 && std::memcmp(line, key, keyLength) == 0 &&
          line[keyLength] == '-' && line[keyLength + 2] == '=' && line[keyLength + 1] != index) {
        return 0;
      }
    }
    line = lineEnd < end ? lineEnd + 1 : end;
  }

  // Looks up a key with the group's index, such as "tag-0". The search stops at length, so a value
  // missing here is not picked up from a following group. The longest name, "targetPort-0", takes
  // 13 of the 16 bytes with its terminator.
  auto value = [&](const char* key, char* out, int32_t size) {
    char name[16];
    SdkSnprintf(name, sizeof name, "%s-%c", key, index);
    return ProtoMangleFindValue(text, length, name, out, size);
  };
  char address[kProtoMangleGroupValueSize];
  char port[kProtoMangleGroupValueSize];
  char count[kProtoMangleGroupValueSize];
  char source[kProtoMangleGroupValueSize];
  if (!value("targetIP", address, sizeof address) || !value("targetPort", port, sizeof port) ||
      !value("tag", group->tag, sizeof group->tag) || !value("sendCount", count, sizeof count)) {
    return 0;
  }
  group->targetAddress = SocketInTextGetAddr(address);
  const int32_t targetPort = MangleReadNumber(port, 65535);
  group->sendCount = MangleReadNumber(count, 1000);
  // sendCount must be 2 to 31, which bounds the datagrams one group can cause. A count above 1000
  // or one that is not a number has become -1 and fails the same test.
  if (group->targetAddress == 0 || targetPort <= 0 || group->tag[0] == '\0' || group->sendCount < 2 ||
      group->sendCount > 31) {
    return 0;
  }
  group->targetPort = static_cast<uint16_t>(targetPort);
  // The source port is optional. An absent, zero or unreadable one, such as "70000", leaves 0, and
  // ProbeSocket then chooses the port.
  if (value("sourcePort", source, sizeof source)) {
    const int32_t sourcePort = MangleReadNumber(source, 65535);
    if (sourcePort > 0) group->sourcePort = static_cast<uint16_t>(sourcePort);
  }
  return 1;
}

ProtoMangleRef* ProtoMangleCreate(const char* serverHost, int32_t serverPort, const char* gameFeatureId,
                                  const char* extraText) {
  // A host that would not fit is refused, since a cut name would address a different server. The
  // feature and extra texts are cut to their fields instead.
  if (serverHost == nullptr || std::strlen(serverHost) >= kProtoMangleHostSize) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(ProtoMangleRef), kProtoMangleTag, group);
  if (memory == nullptr) return nullptr;
  auto* ref = new (memory) ProtoMangleRef{};
  // The group current at creation is kept because the memory has to be freed to the same group
  // later, when another may be current.
  ref->memGroup = group;
  ref->http = ProtoHttpCreate(kProtoMangleHttpBuffer);
  if (ref->http == nullptr) {
    P2PNet_MemFree(memory, kProtoMangleTag, group);
    return nullptr;
  }
  ProtoHttpControl(ref->http, FourCC("keep"), 1, 0, nullptr);
  ProtoHttpControl(ref->http, FourCC("time"), kProtoMangleTimeout, 0, nullptr);
  SdkStrNCopy(ref->host, serverHost, sizeof ref->host);
  SdkStrNCopy(ref->feature, gameFeatureId != nullptr ? gameFeatureId : "", sizeof ref->feature);
  SdkStrNCopy(ref->extra, extraText != nullptr ? extraText : "", sizeof ref->extra);
  ref->serverPort = serverPort;
  ref->answerKind = kMangleAnswerUnknown;
  // The starting port depends on the tick and lies from 2000 to 9999. Tick 12345 gives 2000 + 4345
  // = 6345.
  ref->nextSourcePort = static_cast<uint16_t>(2000 + GetSdkTick() % 8000);
  ref->state = kMangleIdle;
  return ref;
}

void ProtoMangleDestroy(ProtoMangleRef* ref) {
  if (ref == nullptr) return;
  CloseSockets(ref);
  ProtoHttpDestroy(ref->http);
  // The group is read before the destructor runs, because the object's fields may not be used
  // after it.
  const uint32_t group = ref->memGroup;
  ref->~ProtoMangleRef();
  P2PNet_MemFree(ref, kProtoMangleTag, group);
}

// Starts a lookup with the caller's word for its own port, which goes into the request and is
// compared with the source port of probe groups. Returns 0 when the request has started, or -1
// with the state at failure.
int32_t ProtoMangleConnect(ProtoMangleRef* ref, int32_t ownPort, const char* session) {
  ref->ownAddress = SocketGetLocalAddr();
  ref->ownPort = static_cast<uint16_t>(ownPort);
  return Start(ref, session);
}

// Starts a lookup for a socket the caller already has. Its port is asked from the socket, and
// groups naming that port are probed through it. Sockets of an earlier lookup go first; a failed
// import returns -1 before a request is made.
int32_t ProtoMangleConnectSocket(ProtoMangleRef* ref, int32_t systemSocket, const char* session) {
  CloseSockets(ref);
  SocketRecord* socket = SocketImport(systemSocket);
  if (socket == nullptr) return -1;
  ref->importedSocket = socket;
  sockaddr_in bound{};
  SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);
  ref->ownAddress = SocketGetLocalAddr();
  ref->ownPort = SocketNtohs(bound.sin_port);
  return Start(ref, session);
}

// Advances the running request and does nothing outside the waiting and reporting states. After a
// probe answer the state is waiting again, so the following calls carry the next round.
void ProtoMangleUpdate(ProtoMangleRef* ref) {
  if (ref->state == kMangleWaiting) {
    ProtoHttpUpdate(ref->http);
    const int32_t got = ProtoHttpRecvAll(ref->http, ref->answer, sizeof ref->answer);
    if (got < 0) {
      ref->state = kMangleFailure;
      return;
    }
    // An empty answer is only complete once the exchange says so.
    if (got == 0 && ProtoHttpStatus(ref->http, FourCC("done"), nullptr, 0) != 1) return;
    // A positive count is taken as the whole answer. A finished but empty one also gets here and,
    // having no status line, ends in failure.
    ReadAnswer(ref);
    return;
  }
  if (ref->state == kMangleReporting) {
    ProtoHttpUpdate(ref->http);
    const int32_t done = ProtoHttpStatus(ref->http, FourCC("done"), nullptr, 0);
    // Zero means still in progress. A report succeeds only if the exchange finished without error
    // and the service replied with code 200.
    if (done == 0) return;
    const bool accepted = done > 0 && ProtoHttpStatus(ref->http, FourCC("code"), nullptr, 0) == 200;
    ref->state = accepted ? kMangleSuccess : kMangleFailure;
  }
}

// Returns 0 while a lookup or report runs, 1 on success and -1 otherwise. The result is given
// once: the state goes back to idle, so a second call returns -1. The address and port are written
// only when both pointers are given.
int32_t ProtoMangleComplete(ProtoMangleRef* ref, uint32_t* address, int32_t* port) {
  if (ref->state == kMangleWaiting || ref->state == kMangleReporting) return 0;
  const bool success = ref->state == kMangleSuccess;
  if (success && address != nullptr && port != nullptr) {
    *address = ref->peerAddress;
    *port = ref->peerPort;
  }
  // The sockets go on failure as well as on success, so a caller's imported socket is not held
  // past the end of the lookup.
  CloseSockets(ref);
  ref->state = kMangleIdle;
  return success ? 1 : -1;
}

// Posts the outcome, 0 for connected and 1 for failed; other values return -1 and leave the state
// alone. A 0 result does not mean the request went out: a failed start shows up through
// ProtoMangleComplete. It uses the session and addresses left by the last lookup.
int32_t ProtoMangleReport(ProtoMangleRef* ref, int32_t outcome, int32_t latency) {
  if (outcome < 0 || outcome > 1) return -1;
  char header[kHeaderSize];
  char url[kUrlSize];
  char body[kBodySize];
  SdkSnprintf(header, sizeof header,
              "Cookie: sessionID=%s\r\nContent-Type: application/x-www-form-urlencoded\r\n", ref->session);
  SdkSnprintf(url, sizeof url, "http://%s:%d/%s", ref->host, ref->serverPort, "connectionStatus");
  int32_t length = SdkSnprintf(body, sizeof body, "myIP=%s&myPort=%d&version=1.0&status=%s&gameFeatureID=%s\n",
                               SocketInAddrToText(ref->ownAddress), ref->peerPort,
                               outcome == 0 ? "connected" : "failed", ref->feature);
  // A negative latency means none was measured, and the field is then left out.
  if (latency >= 0) {
    length += SdkSnprintf(body + length, static_cast<int32_t>(sizeof body) - length, "&latency=%d", latency);
  }
  ref->state = kMangleReporting;
  // ProtoHttpPost returns the number of bytes placed, so only a negative result is an error here,
  // unlike ProtoHttpGet, where RequestPeer expects 0.
  if (HasControlByte(ref->session) || ProtoHttpControl(ref->http, FourCC("apnd"), 0, 0, header) != 0 ||
      ProtoHttpPost(ref->http, url, body, length, 0) < 0) {
    ref->state = kMangleFailure;
  }
  return 0;
}

int32_t ProtoMangleControl(ProtoMangleRef* ref, uint32_t selector, int32_t value, void* pointer) {
  (void)pointer;
  // This timeout serves twice: the HTTP client holds it, and ReadAnswer uses it to limit the whole
  // lookup.
  if (selector == FourCC("time")) return ProtoHttpControl(ref->http, selector, value, 0, nullptr);
  if (selector == FourCC("sock")) {
    // The caller's socket is about to go: probes for the own port leave from a socket of
    // this client's own from now on.
    if (ref->importedSocket != nullptr) SocketRelease(ref->importedSocket);
    ref->importedSocket = nullptr;
    return 0;
  }
  return -1;
}

int32_t ProtoMangleStatus(ProtoMangleRef* ref, uint32_t selector, void* buffer, int32_t size) {
  // Idle holds after creation and again after ProtoMangleComplete has collected a result; a
  // finished lookup not yet collected is not idle.
  if (selector == FourCC("idle")) return ref->state == kMangleIdle ? 1 : 0;
  if (selector == FourCC("time")) return ProtoHttpStatus(ref->http, selector, buffer, size);
  return -1;
}
