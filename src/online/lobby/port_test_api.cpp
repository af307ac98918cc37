/*
 * Tests whether a local port can be reached by asking a server to send datagrams to it and
 * counting the replies. PortTestApiTest binds the two endpoints and only marks the test as
 * starting; the idle pass then sends the request, drains the replies and ends the test on the
 * expected count, a timeout or an error. Progress reaches the caller through the callback, run
 * from PortTestApiTest and from the idle pass. The sequence number ties replies to the test under
 * way, so it changes with every new test.
 */
#include "online/lobby/port_test_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <new>

#include "online/crypto/crypt_random.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/services/proto_udp.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kPortTestApiTag = FourCC("ptst");
// Also the size of the stack buffer in Receive, so both must change together.
constexpr int32_t kEndpointPacketSize = 1024;
constexpr int32_t kEndpointSlots = 10;

// At most 31 characters and always a zero within the field.
void PutText(uint8_t* field, const char* text) {
  // Clearing the whole field pads a short text with zeros, so no old bytes of the output buffer go
  // onto the wire.
  std::memset(field, 0, kPortTestTextField);
  if (text == nullptr) return;
  const size_t length = strnlen(text, kPortTestTextField - 1);
  std::memcpy(field, text, length);
}

// The size must be at least 1, because size - 1 would wrap at 0. With a size of 16, a text of 20
// characters keeps its first 15. A null text gives an empty string.
void CopyText(char* out, size_t size, const char* text) {
  const size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
}

// The last values are stored before the callback runs. Receive compares received with lastReceived
// to see whether a pass brought anything new.
void Report(PortTestApi* client) {
  client->lastState = client->state;
  client->lastReceived = client->received;
  if (client->callback != nullptr) client->callback(client, client->state, client->context);
}

void SetState(PortTestApi* client, int32_t state) {
  client->state = state;
  Report(client);
}

// The client keeps address and port in host order; this is where they turn into network order.
sockaddr_in ServerAddress(const PortTestApi* client) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(client->serverAddress);
  to.sin_port = htons(static_cast<uint16_t>(client->serverPort));
  return to;
}

// A non-empty title marks the texts as filled: the idle pass calls this only while the title is
// empty. Before the login is complete nothing is written, so the next idle pass tries again.
void FillTexts(PortTestApi* client) {
  LobbyApi* lobby = client->lobby;
  if (lobby == nullptr) {
    CopyText(client->user, sizeof client->user, "[no user]");
    CopyText(client->title, sizeof client->title, "[no slus]");
    return;
  }
  if (LobbyApiStatus(lobby, FourCC("logn")) <= 0) return;
  CopyText(client->user, sizeof client->user,
           static_cast<const char*>(LobbyApiGetData(lobby, FourCC("pers"))));
  const char* slus = static_cast<const char*>(LobbyApiGetData(lobby, FourCC("slus")));
  CopyText(client->title, sizeof client->title, slus != nullptr && slus[0] != '\0' ? slus : "[no slus]");
}

void SendRequest(PortTestApi* client) {
  PortTestPacket packet{};
  packet.first = static_cast<uint32_t>(client->requested);
  packet.second = static_cast<uint32_t>(client->testedPort);
  packet.sequence = client->sequence;
  CopyText(packet.title, sizeof packet.title, client->title);
  CopyText(packet.user, sizeof packet.user, client->user);
  uint8_t datagram[kPortTestPacketSize];
  PortTestEncode(packet, datagram);
  const sockaddr_in to = ServerAddress(client);
  if (ProtoUdpSendto(client->requestEndpoint, datagram, sizeof datagram, &to) != kPortTestPacketSize) {
    // Every end state reaches the callback, a failed send too.
    SetState(client, kPortTestError);
    return;
  }
  // From here on the idle pass calls Receive instead of sending again.
  SetState(client, kPortTestRequestSent);
}

void Receive(PortTestApi* client, uint32_t now) {
  client->currentTime = now;
  for (;;) {
    uint8_t datagram[kEndpointPacketSize];
    sockaddr_in source{};
    const int32_t length = ProtoUdpRecv(client->receiveEndpoint, datagram, sizeof datagram, &source);
    // Zero means the queue is drained; the totals are judged only after that, once for the whole
    // pass.
    if (length == 0) break;
    if (length < 0) {
      SetState(client, kPortTestError);
      return;
    }
    PortTestPacket reply{};
    // Only the server's own packets of the current test count: anyone could otherwise send
    // a packet to the port and make it look reachable.
    if (!PortTestDecode(datagram, length, &reply)) continue;
    if (ntohl(source.sin_addr.s_addr) != client->serverAddress) continue;
    if (reply.sequence != client->sequence) continue;
    const int32_t announced = static_cast<int32_t>(reply.second);
    // The server can lower the expected count but not raise it. With 10 requested, an announced 6
    // gives 6, while 0, 12 or a value that turns negative in the cast gives 10.
    client->expected = announced > 0 && announced < client->requested ? announced : client->requested;
    ++client->received;
  }
  if (client->received != client->lastReceived) {
    if (client->received > 0) client->state = kPortTestReceiving;
    Report(client);
  }
  if (client->received > 0 && client->received >= client->expected) {
    // The callback can see the receiving state twice before success: a test of one packet reports
    // 3, 3 and then 4.
    Report(client);
    SetState(client, kPortTestSucceeded);
    return;
  }
  // Checked after success, so packets drained in this pass still count when the time has just run
  // out. With some but not all packets the result is partial.
  if (TicksSince(now, client->startTime) > client->timeout) {
    SetState(client, client->received > 0 ? kPortTestPartial : kPortTestTimedOut);
  }
}

}  // namespace

// Three words at 0, 4 and 8, then texts at 12 and 44; 44 + 32 gives the 76 bytes that the output
// must hold.
void PortTestEncode(const PortTestPacket& packet, uint8_t* out) {
  WriteBigEndian32(out, packet.first);
  WriteBigEndian32(out + 4, packet.second);
  WriteBigEndian32(out + 8, packet.sequence);
  PutText(out + 12, packet.title);
  PutText(out + 44, packet.user);
}

bool PortTestDecode(const uint8_t* data, int32_t length, PortTestPacket* packet) {
  // The exact length is checked before any read, which keeps the fixed offsets below within the
  // datagram.
  if (data == nullptr || length != kPortTestPacketSize) return false;
  packet->first = ReadBigEndian32(data);
  packet->second = ReadBigEndian32(data + 4);
  packet->sequence = ReadBigEndian32(data + 8);
  std::memcpy(packet->title, data + 12, kPortTestTextField);
  // The sender may have filled all 32 bytes, so the terminator is forced here.
  packet->title[kPortTestTextField - 1] = '\0';
  std::memcpy(packet->user, data + 44, kPortTestTextField);
  packet->user[kPortTestTextField - 1] = '\0';
  return true;
}

void PortTestApiIdle(void* reference, uint32_t tick) {
  auto* client = static_cast<PortTestApi*>(reference);
  ProtoUdpUpdate(client->requestEndpoint);
  ProtoUdpUpdate(client->receiveEndpoint);
  switch (client->state) {
    case kPortTestIdle:
      if (client->title[0] == '\0') FillTexts(client);
      break;
    case kPortTestStarting:
      SendRequest(client);
      break;
    case kPortTestRequestSent:
    case kPortTestReceiving:
      Receive(client, tick);
      break;
    case kPortTestSucceeded:
    case kPortTestPartial:
    case kPortTestTimedOut:
    case kPortTestError:
      // An end state lasts until the next idle pass and is cleared without a callback, so code
      // that polls 'stat' must read it in between.
      client->state = kPortTestIdle;
      break;
    default:
      SetState(client, kPortTestError);
      break;
  }
}

PortTestApi* PortTestApiCreate(uint32_t serverAddress, int32_t serverPort, int32_t timeout) {
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(PortTestApi), kPortTestApiTag, group);
  if (memory == nullptr) return nullptr;
  // Value initialization leaves the state idle and the title empty, which makes the first idle
  // passes fill in the texts.
  auto* client = new (memory) PortTestApi{};
  client->memGroup = group;
  client->serverAddress = serverAddress;
  client->serverPort = serverPort;
  client->timeout = timeout;
  // A random start: a sequence counted from 0 would let anyone fake a reply.
  if (!SecureRandomBytes(&client->sequence, sizeof client->sequence)) client->sequence = GetSdkTick();
  client->requestEndpoint = ProtoUdpCreate(kEndpointPacketSize, kEndpointSlots);
  client->receiveEndpoint = ProtoUdpCreate(kEndpointPacketSize, kEndpointSlots);
  // The idle callback is registered last and only with both endpoints present, so the failure path
  // has no registration to undo.
  if (client->requestEndpoint == nullptr || client->receiveEndpoint == nullptr ||
      NetConnIdleAdd(&PortTestApiIdle, client) != 0) {
    if (client->requestEndpoint != nullptr) ProtoUdpDestroy(client->requestEndpoint);
    if (client->receiveEndpoint != nullptr) ProtoUdpDestroy(client->receiveEndpoint);
    P2PNet_MemFree(memory, kPortTestApiTag, group);
    return nullptr;
  }
  return client;
}

void PortTestApiDestroy(PortTestApi* client) {
  if (client == nullptr) return;
  // The idle pass uses both endpoints, so it is unregistered before they are destroyed.
  NetConnIdleDel(&PortTestApiIdle, client);
  client->lobby = nullptr;
  client->state = kPortTestIdle;
  ProtoUdpDestroy(client->requestEndpoint);
  ProtoUdpDestroy(client->receiveEndpoint);
  // The group is copied out because the client's fields are gone once its destructor has run.
  const uint32_t group = client->memGroup;
  client->~PortTestApi();
  P2PNet_MemFree(client, kPortTestApiTag, group);
}

// The first lobby stays until PortTestApiReset clears it. Set it while no test runs: the new
// sequence number makes Receive skip replies to an earlier request.
void PortTestApiSetLobby(PortTestApi* client, LobbyApi* lobby) {
  if (client == nullptr || client->lobby != nullptr) return;
  client->lobby = lobby;
  ++client->sequence;
}

void PortTestApiReset(PortTestApi* client) {
  if (client == nullptr) return;
  client->lobby = nullptr;
  client->state = kPortTestIdle;
}

int32_t PortTestApiTest(PortTestApi* client, int32_t port, int32_t packets,
                        PortTestCallbackFn callback, void* context) {
  if (client == nullptr) return -1;
  // A client still in an end state starts afresh: its old result must not be read as this
  // test's when no idle pass ran in between.
  if (client->state >= kPortTestSucceeded) client->state = kPortTestIdle;
  client->testedPort = port;
  client->requested = packets;
  client->expected = packets;
  client->callback = callback;
  client->context = context;
  client->received = 0;
  client->lastReceived = 0;
  ++client->sequence;
  // This report comes before the binds, so the callback runs once even when the call then returns
  // -1.
  Report(client);
  // An earlier test or PortTestApiOpen may have left the endpoints bound, so both are closed
  // before binding again.
  ProtoUdpClose(client->receiveEndpoint);
  ProtoUdpClose(client->requestEndpoint);
  if (ProtoUdpBind(client->receiveEndpoint, port) != 0 ||
      ProtoUdpBind(client->requestEndpoint, client->serverPort) != 0) {
    return -1;
  }
  // The clock starts here, not at the send, so the wait for the next idle pass counts towards the
  // timeout.
  client->startTime = GetSdkTick();
  SetState(client, kPortTestStarting);
  return 0;
}

int32_t PortTestApiOpen(PortTestApi* client, int32_t port) {
  if (client == nullptr) return -1;
  ProtoUdpClose(client->receiveEndpoint);
  if (ProtoUdpBind(client->receiveEndpoint, port) != 0) return -1;
  const sockaddr_in to = ServerAddress(client);
  // Five bytes include the terminator. The send result is not passed on: 0 from this function says
  // only that the bind worked.
  ProtoUdpSendto(client->requestEndpoint, "open", 5, &to);
  return 0;
}

intptr_t PortTestApiStatus(PortTestApi* client, uint32_t selector) {
  if (client == nullptr) return -1;
  switch (selector) {
    case FourCC("stat"): return client->state;
    case FourCC("srvr"): return client->serverAddress;
    case FourCC("oprt"): return client->serverPort;
    case FourCC("iprt"): return client->testedPort;
    case FourCC("recv"): return client->received;
    case FourCC("spkt"): return client->expected;
    case FourCC("seqn"): return client->sequence;
    case FourCC("time"): return client->timeout;
    case FourCC("stme"): return client->startTime;
    case FourCC("ctme"): return client->currentTime;
    default: return -1;
  }
}

const void* PortTestApiGetData(PortTestApi* client, uint32_t selector) {
  if (client == nullptr) return nullptr;
  switch (selector) {
    case FourCC("titl"): return client->title;
    case FourCC("user"): return client->user;
    case FourCC("call"): return reinterpret_cast<const void*>(client->callback);
    default: return nullptr;
  }
}

int32_t PortTestApiControl(PortTestApi* client, uint32_t selector, int32_t value) {
  if (client == nullptr) return -2;
  // Settings change only while idle, so a running test keeps its server and timeout. An unknown
  // selector still returns 0.
  if (client->state != kPortTestIdle) return -3;
  switch (selector) {
    case FourCC("srvr"): client->serverAddress = static_cast<uint32_t>(value); break;
    case FourCC("oprt"): client->serverPort = value; break;
    case FourCC("iprt"): client->testedPort = value; break;
    case FourCC("time"): client->timeout = value; break;
    default: break;
  }
  return 0;
}
