#include "online/lobby/lobby_transport.h"

#include <strings.h>

#include <cstring>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"
#include "platform/byte_fields.h"
#include "platform/secret_wipe.h"

namespace {

constexpr uint32_t kLobbyTransportTag = FourCC("pari");
constexpr uint32_t kTicketCommand = FourCC("?tic");
constexpr uint32_t kIssueCommand = FourCC("@tic");
constexpr int32_t kListenBacklog = 2;

// Wrap-safe "has the tick reached the time".

bool FrameAtHand(const LobbyTransport* t) {
  return t->receiveLength > 0 && t->receiveProgress >= t->receiveLength;
}

void ClearReceive(LobbyTransport* t) {
  t->receiveLength = 0;
  t->receiveProgress = 0;
  t->headerCount = 0;
}

void PutSynthetic(LobbyTransport* t, uint32_t status) {
  WriteBigEndian32(t->receiveBuffer, kLobbySyntheticCommand);
  WriteBigEndian32(t->receiveBuffer + 4, status);
  WriteBigEndian32(t->receiveBuffer + 8, kLobbyFrameHeaderSize);
  t->receiveLength = kLobbyFrameHeaderSize;
  t->receiveProgress = kLobbyFrameHeaderSize;
  t->headerCount = 0;
}

void DropRecord(LobbyTransport* t) {
  ProtoSSLDestroy(t->connection);
  t->connection = nullptr;
}

void EmptySendBuffer(LobbyTransport* t) {
  t->sendUsed = 0;
  t->sendProgress = 0;
  t->frameCount = 0;
}

// Removes the frames wholly handed over from the front of the send buffer.
void RemoveHandedFrames(LobbyTransport* t) {
  int32_t bytes = 0;
  int32_t count = 0;
  while (count < t->frameCount && bytes + t->frames[count].length <= t->sendProgress) {
    bytes += t->frames[count].length;
    ++count;
  }
  if (count == 0) return;
  std::memmove(t->sendBuffer, t->sendBuffer + bytes, static_cast<size_t>(t->sendUsed - bytes));
  std::memmove(t->frames, t->frames + count,
               static_cast<size_t>(t->frameCount - count) * sizeof(LobbyQueuedFrame));
  t->sendUsed -= bytes;
  t->sendProgress -= bytes;
  t->frameCount -= count;
}

// Writes header and payload at `at` with the crypt's wire length; signs and encrypts it when
// `encrypt` is set. Returns the wire length.
int32_t WriteFrame(LobbyTransport* t, uint8_t* at, uint32_t command, uint32_t status,
                   const uint8_t* payload, int32_t payloadLength, bool encrypt) {
  const int32_t clearLength = kLobbyFrameHeaderSize + payloadLength;
  const int32_t wire = encrypt ? FrameCryptWireLength(&t->crypt, clearLength) : clearLength;
  if (payloadLength > 0) std::memmove(at + kLobbyFrameHeaderSize, payload, static_cast<size_t>(payloadLength));
  WriteBigEndian32(at, command);
  WriteBigEndian32(at + 4, status);
  WriteBigEndian32(at + 8, static_cast<uint32_t>(wire));
  if (encrypt) {
    FrameCryptSign(&t->crypt, at, wire);
    FrameCryptEncrypt(&t->crypt, at, wire);
  }
  return wire;
}

// A new attempt starts a fresh stream: what was handed to an earlier connection, or
// encrypted for it, is dropped rather than resent. With a ticket, "?tic" goes first in the
// clear and the remaining frames follow under the freshly keyed crypt.
void PruneStaleFrames(LobbyTransport* t) {
  int32_t at = 0;
  int32_t kept = 0;
  int32_t offset = 0;
  for (int32_t n = 0; n < t->frameCount; ++n) {
    const LobbyQueuedFrame frame = t->frames[n];
    const bool handed = offset < t->sendProgress;
    if (!handed && !frame.wireFormForAttempt) {
      std::memmove(t->sendBuffer + at, t->sendBuffer + offset, static_cast<size_t>(frame.length));
      t->frames[kept++] = frame;
      at += frame.length;
    }
    offset += frame.length;
  }
  t->frameCount = kept;
  t->sendUsed = at;
  t->sendProgress = 0;
}

void StartFreshStream(LobbyTransport* t) {
  FrameCryptInit(&t->crypt, nullptr);
  PruneStaleFrames(t);
  if (!t->hasTicket) return;
  const int32_t kept = t->frameCount;

  const int32_t ticketFrame = kLobbyTicketFrameSize;
  FrameCryptInit(&t->crypt, t->ticket);
  // Each clear frame grows by its tag. Send refuses what would not fit behind the "?tic";
  // only frames queued before the ticket was stored can still be too many here.
  int32_t total = ticketFrame;
  int32_t fit = 0;
  while (fit < kept && total + FrameCryptWireLength(&t->crypt, t->frames[fit].length) <= t->bufferSize) {
    total += FrameCryptWireLength(&t->crypt, t->frames[fit].length);
    ++fit;
  }
  // Move the kept clear frames to their new places, last first (each only moves back).
  int32_t oldEnd = 0;
  for (int32_t n = 0; n < fit; ++n) oldEnd += t->frames[n].length;
  int32_t newEnd = total;
  for (int32_t n = fit - 1; n >= 0; --n) {
    const int32_t clear = t->frames[n].length;
    const int32_t wire = FrameCryptWireLength(&t->crypt, clear);
    oldEnd -= clear;
    newEnd -= wire;
    std::memmove(t->sendBuffer + newEnd, t->sendBuffer + oldEnd, static_cast<size_t>(clear));
  }
  WriteFrame(t, t->sendBuffer, kTicketCommand, 0, t->ticket + kFrameKeyPairSize, kFrameTicketSize,
             false);
  // Now in stream order: sign and encrypt.
  int32_t position = ticketFrame;
  for (int32_t n = 0; n < fit; ++n) {
    uint8_t* frame = t->sendBuffer + position;
    const int32_t clear = t->frames[n].length;
    const int32_t wire = FrameCryptWireLength(&t->crypt, clear);
    WriteBigEndian32(frame + 8, static_cast<uint32_t>(wire));
    FrameCryptSign(&t->crypt, frame, wire);
    FrameCryptEncrypt(&t->crypt, frame, wire);
    t->frames[n] = {wire, true};
    position += wire;
  }
  std::memmove(t->frames + 1, t->frames, static_cast<size_t>(fit) * sizeof(LobbyQueuedFrame));
  // The "?tic" belongs to this attempt as much as the frames sealed behind it.
  t->frames[0] = {ticketFrame, true};
  t->frameCount = fit + 1;
  t->sendUsed = total;
}

// The bytes that the frames waiting in the clear take once they are sealed behind the
// "?tic" of the next attempt (those already handed over are dropped by then).
int64_t SealedBehindTicket(const LobbyTransport* t) {
  int64_t total = kLobbyTicketFrameSize;
  int32_t offset = 0;
  for (int32_t n = 0; n < t->frameCount; ++n) {
    const LobbyQueuedFrame& frame = t->frames[n];
    if (offset >= t->sendProgress && !frame.wireFormForAttempt) total += frame.length + kFrameTagSize;
    offset += frame.length;
  }
  return total;
}

// Reads from the connection, or from a test's bytes.
struct Source {
  LobbyTransport* transport;
  const uint8_t* bytes;
  int32_t count;
  int32_t taken;
};

int32_t Read(Source* source, uint8_t* into, int32_t size) {
  if (source->bytes == nullptr) {
    return ProtoSSLRecv(source->transport->connection, reinterpret_cast<char*>(into), size);
  }
  int32_t n = source->count - source->taken;
  if (n > size) n = size;
  std::memcpy(into, source->bytes + source->taken, static_cast<size_t>(n));
  source->taken += n;
  return n;
}

// Receiving: reads what has arrived into the frame at hand, header first, and checks a
// complete frame; false when the connection is to be dropped.
bool Assemble(LobbyTransport* t, Source* source) {
  if (FrameAtHand(t)) return true;
  if (t->receiveLength == 0) {
    while (t->headerCount < kLobbyFrameHeaderSize) {
      const int32_t n = Read(source, t->header + t->headerCount, kLobbyFrameHeaderSize - t->headerCount);
      if (n < 0) return false;
      if (n == 0) return true;
      t->headerCount += n;
    }
    FrameCryptDecrypt(&t->crypt, t->header, kLobbyFrameHeaderSize);
    const uint32_t length = ReadBigEndian32(t->header + 8);
    // Under the crypt the tag is part of the length: shorter is no frame.
    const uint32_t shortest = static_cast<uint32_t>(FrameCryptWireLength(&t->crypt, kLobbyFrameHeaderSize));
    if (length < shortest || length > static_cast<uint32_t>(kLobbyFrameMaxLength) ||
        static_cast<int64_t>(length) + 1 > t->bufferSize) {
      return false;
    }
    std::memcpy(t->receiveBuffer, t->header, kLobbyFrameHeaderSize);
    t->headerCount = 0;
    t->receiveLength = static_cast<int32_t>(length);
    t->receiveProgress = kLobbyFrameHeaderSize;
  }
  while (t->receiveProgress < t->receiveLength) {
    const int32_t n = Read(source, t->receiveBuffer + t->receiveProgress, t->receiveLength - t->receiveProgress);
    if (n < 0) return false;
    if (n == 0) return true;
    t->receiveProgress += n;
  }
  if (t->crypt.enabled) {
    FrameCryptDecrypt(&t->crypt, t->receiveBuffer + kLobbyFrameHeaderSize,
                      t->receiveLength - kLobbyFrameHeaderSize);
    if (FrameCryptVerify(&t->crypt, t->receiveBuffer, t->receiveLength) != 0) return false;
    t->receiveLength = FrameCryptPayloadLength(&t->crypt, t->receiveLength);
    t->receiveProgress = t->receiveLength;
  }
  return true;
}

void ConnectedNow(LobbyTransport* t) {
  t->state = kLobbyConnected;
  t->sendProgress = 0;
  PutSynthetic(t, kLobbyStatusConnected);
}

void LearnLocalAddress(LobbyTransport* t) {
  sockaddr_in local{};
  if (ProtoSSLStat(t->connection, FourCC("bind"), &local, sizeof local) >= 0) {
    t->localAddress = SocketNtohl(local.sin_addr.s_addr);
    t->localPort = SocketNtohs(local.sin_port);
  }
}

// Connecting: starts or follows an attempt; false ends the update.
bool AdvanceConnecting(LobbyTransport* t) {
  // A connection that stands only waits for the frame at hand; it is not abandoned.
  const bool standing =
      t->connection != nullptr && ProtoSSLStat(t->connection, FourCC("stat"), nullptr, 0) >= 1;
  if (t->attemptDue || (!standing && TickReached(GetSdkTick(), t->nextConnect))) {
    DropRecord(t);
    SdkMemGroupPush(t->memGroup);
    t->connection = ProtoSSLCreate();
    SdkMemGroupPop();
    if (t->connection == nullptr) return false;
    if (ProtoSSLConnect(t->connection, t->secure, t->hostName, SocketNtohl(t->peer.sin_addr.s_addr),
                        SocketNtohs(t->peer.sin_port)) != 0) {
      DropRecord(t);
      return false;
    }
    t->attemptDue = 0;
    t->nextConnect = GetSdkTick() + kLobbyRetryMilliseconds;
    ClearReceive(t);
    StartFreshStream(t);
  }
  if (t->connection == nullptr) return false;
  ProtoSSLUpdate(t->connection);
  if (ProtoSSLStat(t->connection, FourCC("stat"), nullptr, 0) < 1) return false;
  // The connected frame waits until the frame at hand has been read.
  if (FrameAtHand(t)) return false;
  if (t->peer.sin_addr.s_addr == 0) {
    sockaddr_in peer{};
    if (ProtoSSLStat(t->connection, FourCC("peer"), &peer, sizeof peer) >= 0) {
      t->peer.sin_addr = peer.sin_addr;
    }
  }
  LearnLocalAddress(t);
  ConnectedNow(t);
  return true;
}

void AdvanceListening(LobbyTransport* t) {
  if (t->connection == nullptr || FrameAtHand(t)) return;
  sockaddr_in peer{};
  int32_t length = sizeof peer;
  SdkMemGroupPush(t->memGroup);
  ProtoSSLRef* accepted =
      ProtoSSLAccept(t->connection, 0, reinterpret_cast<sockaddr*>(&peer), &length);
  SdkMemGroupPop();
  if (accepted == nullptr) return;
  DropRecord(t);
  t->connection = accepted;
  t->peer = peer;
  LearnLocalAddress(t);
  ClearReceive(t);
  ConnectedNow(t);
}

}  // namespace

LobbyTransport* LobbyTransportCreate(int32_t bufferSize) {
  // A ticket attempt writes the "?tic" frame into the send buffer, whatever else it holds.
  if (bufferSize < kLobbyTicketFrameSize) return nullptr;
  const int32_t capacity = bufferSize / kLobbyFrameHeaderSize + 1;
  const size_t size = sizeof(LobbyTransport) + 2 * static_cast<size_t>(bufferSize) +
                      static_cast<size_t>(capacity) * sizeof(LobbyQueuedFrame) + alignof(LobbyQueuedFrame);
  const uint32_t group = SdkMemGroupCurrent();
  auto* block = static_cast<uint8_t*>(P2PNet_MemAlloc(size, kLobbyTransportTag, group));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* t = reinterpret_cast<LobbyTransport*>(block);
  t->memGroup = group;
  t->bufferSize = bufferSize;
  t->receiveBuffer = block + sizeof(LobbyTransport);
  t->sendBuffer = t->receiveBuffer + bufferSize;
  uintptr_t table = reinterpret_cast<uintptr_t>(t->sendBuffer + bufferSize);
  table = (table + alignof(LobbyQueuedFrame) - 1) & ~static_cast<uintptr_t>(alignof(LobbyQueuedFrame) - 1);
  t->frames = reinterpret_cast<LobbyQueuedFrame*>(table);
  t->frameCapacity = capacity;
  t->peer.sin_family = AF_INET;
  return t;
}

void LobbyTransportDestroy(LobbyTransport* transport) {
  if (transport == nullptr) return;
  DropRecord(transport);
  const uint32_t group = transport->memGroup;
  // Keys, ticket and the frames under them go with it.
  WipeSecret(transport->ticket, sizeof transport->ticket);
  WipeSecret(&transport->crypt, sizeof transport->crypt);
  WipeSecret(transport->sendBuffer, static_cast<size_t>(transport->bufferSize));
  WipeSecret(transport->receiveBuffer, static_cast<size_t>(transport->bufferSize));
  P2PNet_MemFree(transport, kLobbyTransportTag, group);
}

int32_t LobbyTransportConnect(LobbyTransport* transport, const char* hostName, uint32_t address,
                              int32_t port) {
  if (transport->connection != nullptr) return -1;
  const size_t length = hostName != nullptr ? std::strlen(hostName) : 0;
  if (length > static_cast<size_t>(kLobbyHostNameLength)) return -1;
  ClearReceive(transport);
  std::memset(&transport->peer, 0, sizeof transport->peer);
  transport->peer.sin_family = AF_INET;
  transport->peer.sin_addr.s_addr = SocketHtonl(address);
  transport->peer.sin_port = SocketHtons(static_cast<uint16_t>(port));
  std::memset(transport->hostName, 0, sizeof transport->hostName);
  if (length > 0) std::memcpy(transport->hostName, hostName, length);
  transport->secure = 0;
  transport->state = kLobbyConnecting;
  transport->attemptDue = 1;
  return 0;
}

void LobbyTransportSecure(LobbyTransport* transport, int32_t flag) {
  transport->secure = flag == 1 ? 1 : 0;
}

int32_t LobbyTransportListen(LobbyTransport* transport, uint32_t address, int32_t port) {
  if (transport->connection != nullptr) return -1;
  SdkMemGroupPush(transport->memGroup);
  transport->connection = ProtoSSLCreate();
  SdkMemGroupPop();
  if (transport->connection == nullptr) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = SocketHtonl(address);
  local.sin_port = SocketHtons(static_cast<uint16_t>(port));
  if (ProtoSSLBind(transport->connection, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
      ProtoSSLListen(transport->connection, kListenBacklog) < 0) {
    DropRecord(transport);
    return -1;
  }
  LearnLocalAddress(transport);
  ClearReceive(transport);
  transport->state = kLobbyListening;
  return 0;
}

int32_t LobbyTransportDisconnect(LobbyTransport* transport) {
  DropRecord(transport);
  EmptySendBuffer(transport);
  ClearReceive(transport);
  transport->attemptDue = 0;
  transport->state = kLobbyDisconnected;
  return 0;
}

int32_t LobbyTransportUnlisten(LobbyTransport* transport) {
  return LobbyTransportDisconnect(transport);
}

void LobbyTransportSetTicket(LobbyTransport* transport, const uint8_t* data, int32_t length) {
  WipeSecret(transport->ticket, sizeof transport->ticket);
  if (data != nullptr && length == kLobbyTicketDataSize) {
    std::memcpy(transport->ticket, data, kLobbyTicketDataSize);
    transport->hasTicket = 1;
    return;
  }
  transport->hasTicket = 0;
  FrameCryptInit(&transport->crypt, nullptr);
}

int32_t LobbyTransportSend(LobbyTransport* transport, uint32_t command, uint32_t status,
                           const char* payload, int32_t length) {
  LobbyTransportUpdate(transport);
  if (length < 0) length = payload != nullptr ? static_cast<int32_t>(std::strlen(payload)) + 1 : 0;
  if (payload == nullptr) length = 0;
  // Frames bound for the next attempt stay in the clear until it starts.
  const bool encrypt = transport->crypt.enabled && transport->connection != nullptr;
  const int64_t clear = int64_t{kLobbyFrameHeaderSize} + length;
  const int64_t wire = encrypt ? clear + kFrameTagSize : clear;
  RemoveHandedFrames(transport);
  if (wire > kLobbyFrameMaxLength || wire > transport->bufferSize - transport->sendUsed ||
      transport->frameCount >= transport->frameCapacity) {
    return -1;
  }
  // A clear frame with a ticket stored may be sealed behind the next attempt's "?tic": one
  // that would not fit there is refused now rather than dropped then.
  if (transport->hasTicket && !encrypt &&
      SealedBehindTicket(transport) + clear + kFrameTagSize > transport->bufferSize) {
    return -1;
  }
  uint8_t* at = transport->sendBuffer + transport->sendUsed;
  const int32_t written = WriteFrame(transport, at, command, status,
                                     reinterpret_cast<const uint8_t*>(payload), length, encrypt);
  transport->frames[transport->frameCount++] = {written, encrypt};
  transport->sendUsed += written;
  if (command == kIssueCommand) {
    WipeSecret(transport->ticket, sizeof transport->ticket);
    transport->hasTicket = 0;
  }
  LobbyTransportUpdate(transport);
  return 0;
}

int32_t LobbyTransportPeek(LobbyTransport* transport, uint32_t* command, uint32_t* status,
                           const char** payload) {
  if (command == nullptr && status == nullptr && payload == nullptr) return -1;
  if (!FrameAtHand(transport)) LobbyTransportUpdate(transport);
  if (!FrameAtHand(transport)) return -1;
  const int32_t length = transport->receiveLength - kLobbyFrameHeaderSize;
  transport->receiveBuffer[transport->receiveLength] = 0;
  if (command != nullptr) *command = ReadBigEndian32(transport->receiveBuffer);
  if (status != nullptr) *status = ReadBigEndian32(transport->receiveBuffer + 4);
  if (payload != nullptr) {
    *payload = reinterpret_cast<const char*>(transport->receiveBuffer + kLobbyFrameHeaderSize);
  }
  return length;
}

int32_t LobbyTransportRecv(LobbyTransport* transport, uint32_t* command, uint32_t* status,
                           char* buffer, int32_t size) {
  if (command == nullptr && status == nullptr) return -1;
  const char* payload = nullptr;
  const int32_t length = LobbyTransportPeek(transport, command, status, &payload);
  if (length < 0) return -1;
  if (buffer != nullptr && size > 0) {
    const int32_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, payload, static_cast<size_t>(copied));
    buffer[copied] = '\0';
  }
  ClearReceive(transport);
  return length;
}

void LobbyTransportUpdate(LobbyTransport* t) {
  // A dropped connection is reported once the frame at hand has been read.
  if (t->state == kLobbyConnected && t->connection == nullptr) {
    if (FrameAtHand(t)) return;
    PutSynthetic(t, kLobbyStatusLost);
    t->state = kLobbyDisconnected;
    // What the lost connection took, or was encrypted for it, is not sent again.
    PruneStaleFrames(t);
  }
  // Sending while disconnected reconnects at once.
  if (t->state == kLobbyDisconnected && t->sendUsed > 0) {
    t->state = kLobbyConnecting;
    t->attemptDue = 1;
  }
  if (t->state == kLobbyListening) {
    AdvanceListening(t);
    return;
  }
  if (t->state == kLobbyConnecting && !AdvanceConnecting(t)) return;
  if (t->state != kLobbyConnected || t->connection == nullptr) return;
  // What is queued goes out as far as the connection takes it.
  ProtoSSLUpdate(t->connection);
  if (t->sendProgress < t->sendUsed) {
    const int32_t n = ProtoSSLSend(t->connection, reinterpret_cast<const char*>(t->sendBuffer + t->sendProgress),
                                   t->sendUsed - t->sendProgress);
    if (n < 0) {
      DropRecord(t);
      return;
    }
    t->sendProgress += n;
    if (t->sendProgress >= t->sendUsed) EmptySendBuffer(t);
  }
  // Then what has arrived is read.
  Source source{t, nullptr, 0, 0};
  if (!Assemble(t, &source)) {
    // A frame that failed its check is never handed out.
    ClearReceive(t);
    DropRecord(t);
  }
}

intptr_t LobbyTransportStatus(const LobbyTransport* t, uint32_t selector) {
  switch (selector) {
    case FourCC("addr"): return SocketNtohl(t->peer.sin_addr.s_addr);
    case FourCC("port"): return SocketNtohs(t->peer.sin_port);
    case FourCC("ladr"): return t->localAddress;
    case FourCC("lprt"): return t->localPort;
    case FourCC("stat"): return t->state;
    case FourCC("secu"): return t->secure;
    case FourCC("cryp"): return t->crypt.enabled ? 1 : 0;
    case FourCC("obuf"): return t->sendUsed - t->sendProgress;
    case FourCC("ibuf"):
      if (t->receiveLength > 0) return t->receiveLength - t->receiveProgress;
      return t->headerCount > 0 ? kLobbyFrameHeaderSize - t->headerCount : 0;
    case FourCC("sock"): {
      if (t->connection == nullptr) return 0;
      SocketRecord* socket = nullptr;
      if (ProtoSSLStat(t->connection, FourCC("sock"), &socket, sizeof socket) < 0) return 0;
      return reinterpret_cast<intptr_t>(socket);
    }
    default: return 0;
  }
}

uint32_t LobbyTransportTick() { return GetSdkTick(); }

int32_t LobbyTransportFeed(LobbyTransport* transport, const uint8_t* bytes, int32_t count) {
  Source source{transport, bytes, count, 0};
  if (!Assemble(transport, &source)) {
    ClearReceive(transport);
    return -1;
  }
  return source.taken;
}
