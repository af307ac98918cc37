/*
 * Carries datagrams for several game ports between two hosts inside single UDP packets, partly RC4
 * encrypted. A send hook catches datagrams addressed to an open tunnel and stages them; a full
 * queue, the periodic update or an explicit flush turns the stage into one wire packet. Arriving
 * packets are matched to a tunnel by source address and port, decoded in place and pushed into the
 * local sockets bound to the listed ports. The tunnel array is changed only with both the send and
 * the receive lock held, taken in that order, so holding either one is enough to read it.
 */
#include "online/links/proto_tunnel.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_layer.h"
#include "platform/tick_time.h"

namespace {

// Every allocation here and its matching free use this tag together with the memory group kept in
// the module.
constexpr uint32_t kProtoTunnelTag = FourCC("ptun");
constexpr int32_t kReceiveInterval = 100;

// A sub-packet header is two bytes: 12 bits of length, then 4 bits of port index. Bytes 0x12 0x34
// give length 0x123 (291) and index 4.
int32_t SubLength(const uint8_t* header) { return (header[0] << 4) | (header[1] >> 4); }
uint8_t SubIndex(const uint8_t* header) { return header[1] & 0x0F; }

// The inverse of SubLength and SubIndex. Bits of the length above the twelfth are lost, so callers
// must keep it under 4096.
void WriteHeader(uint8_t* header, int32_t length, int32_t index) {
  header[0] = static_cast<uint8_t>(length >> 4);
  header[1] = static_cast<uint8_t>(((length & 0x0F) << 4) | (index & 0x0F));
}

// Key stream units of a span: whole 4-byte units, and the skip to the next unit.
uint16_t AdvanceSpan(Rc4State* key, uint16_t position, int32_t span) {
  // The position counts 4-byte units, so a packet's use of the key stream is rounded up to a whole
  // unit. A span of 10 gives 2 units, skips 2 more key bytes and adds a third unit. Both ends must
  // round alike or their streams drift apart; the 16-bit count wraps.
  position = static_cast<uint16_t>(position + span / 4);
  const int32_t rest = span % 4;
  if (rest != 0) {
    Rc4Skip(key, 4 - rest);
    position = static_cast<uint16_t>(position + 1);
  }
  return position;
}

// The index found here travels in the sub-packet header in place of the port number, so both ends
// must list the matching ports in the same order. Port 0 marks an unused entry and never matches.
bool TunnelHasPort(const TunnelRecord& tunnel, uint16_t port, int32_t* index) {
  if (port == 0) return false;
  for (int i = 0; i < kProtoTunnelPorts; ++i) {
    if (tunnel.info.ports[i] == port) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Lets ProtoTunnelAlloc skip identifiers still in use once its counter has come round.
bool IdOpen(const ProtoTunnelState* module, uint8_t id) {
  for (int i = 0; i < module->tunnelCount; ++i) {
    if (module->tunnels[i].id == id) return true;
  }
  return false;
}

// Identifiers stay with a tunnel for its life, while its slot may move down when another is freed;
// look the slot up anew under a lock instead of keeping it.
int32_t IndexOfId(const ProtoTunnelState* module, int32_t id) {
  for (int i = 0; i < module->tunnelCount; ++i) {
    if (module->tunnels[i].id == id) return i;
  }
  return -1;
}

// Builds the wire packet of a tunnel's queue and empties it; its length, 0 when nothing was
// queued. Under the tunnel's lock.
int32_t BuildPacket(ProtoTunnelState* module, TunnelRecord* tunnel, uint8_t* packet) {
  if (tunnel->queuedLength == 0 || tunnel->queuedCount == 0) return 0;
  const int n = tunnel->queuedCount;
  // Clears the whole buffer, although only the first part, up to the returned length, is sent.
  std::memset(packet, 0, kProtoTunnelMaxPacket);
  // Offsets of each queued sub-packet's data in the staging buffer.
  int32_t offsets[kProtoTunnelPorts];
  int32_t lengths[kProtoTunnelPorts];
  // Staged data starts at kProtoTunnelHeader however few headers are filled in. The wire packet
  // closes that gap: its data follows directly after the n headers.
  int32_t at = kProtoTunnelHeader;
  for (int i = 0; i < n; ++i) {
    offsets[i] = at;
    lengths[i] = SubLength(tunnel->buffer + 2 + 2 * i);
    at += lengths[i];
  }
  int headerAt = 2;
  int32_t dataAt = 2 + 2 * n;
  int32_t encryptedData = 0;
  int32_t dataTotal = 0;
  // Encrypted sub-packets go first, so that headers and encrypted data form one unbroken span for
  // the cipher. With a plain one of 5 bytes queued before an encrypted one of 6, the headers take
  // bytes 2 to 5, the encrypted data 6 to 11 and the plain data 12 to 16: span 10, length 17.
  for (int pass = 0; pass < 2; ++pass) {
    const bool wantEncrypted = pass == 0;
    for (int i = 0; i < n; ++i) {
      const uint8_t* header = tunnel->buffer + 2 + 2 * i;
      // The index was written by Queue from a port table match, so it lies within portFlags.
      const bool encrypted = (tunnel->info.portFlags[SubIndex(header)] & kProtoTunnelEncrypt) != 0;
      if (encrypted != wantEncrypted) continue;
      packet[headerAt] = header[0];
      packet[headerAt + 1] = header[1];
      headerAt += 2;
      std::memcpy(packet + dataAt, tunnel->buffer + offsets[i], static_cast<size_t>(lengths[i]));
      dataAt += lengths[i];
      dataTotal += lengths[i];
      if (encrypted) encryptedData += lengths[i];
    }
  }
  const int32_t span = 2 * n + encryptedData;
  if (module->mode == 0) {
    // The position goes out unencrypted, high byte first, and is the one before this span, so the
    // receiver can find the right place in the key stream even after lost packets.
    packet[0] = static_cast<uint8_t>(tunnel->sendPosition >> 8);
    packet[1] = static_cast<uint8_t>(tunnel->sendPosition);
    Rc4Apply(&tunnel->sendKey, packet + 2, span);
    tunnel->sendPosition = AdvanceSpan(&tunnel->sendKey, tunnel->sendPosition, span);
  } else {
    // Without encryption the span goes here, low byte first; ProtoTunnelDecode does not read these
    // two bytes in that mode.
    packet[0] = static_cast<uint8_t>(span);
    packet[1] = static_cast<uint8_t>(span >> 8);
  }
  // bytes counts the whole wire length with position and headers, dataBytes the payload alone. The
  // two packet counts are 16 bits wide and wrap.
  tunnel->sent.bytes += static_cast<uint32_t>(dataAt);
  tunnel->sent.dataBytes += static_cast<uint32_t>(dataTotal);
  tunnel->sent.packets = static_cast<uint16_t>(tunnel->sent.packets + 1);
  tunnel->sent.subPackets = static_cast<uint16_t>(tunnel->sent.subPackets + n);
  tunnel->queuedLength = 0;
  tunnel->queuedCount = 0;
  return dataAt;
}

void SendPacket(ProtoTunnelState* module, const TunnelRecord& tunnel, const uint8_t* packet,
                int32_t length) {
  // Tunnel addresses and ports are kept in host order and turned to network order only here. The
  // result of the send is ignored: a packet that fails to go out is treated like one lost on the
  // way.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tunnel.info.remotePort);
  to.sin_addr.s_addr = htonl(tunnel.info.remoteAddress);
  SocketSendto(module->socket, packet, length, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
}

// Flushes the tunnel in slot `index`.
void FlushSlot(ProtoTunnelState* module, int index) {
  // Callers hold the send lock. It keeps the tunnel record in place after the slot lock is
  // released, and keeps packets leaving in the order of their key positions, which matters because
  // the receiver refuses one from the past.
  if (module->socket == nullptr) return;
  uint8_t packet[kProtoTunnelMaxPacket];
  TunnelRecord* tunnel = &module->tunnels[index];
  SdkLockEnter(&module->tunnelLocks[index]);
  const int32_t length = BuildPacket(module, tunnel, packet);
  SdkLockLeave(&module->tunnelLocks[index]);
  if (length > 0) SendPacket(module, *tunnel, packet, length);
}

// Queues a datagram for the tunnel in slot `index`; false when it is not tunnelled.
bool Queue(ProtoTunnelState* module, int index, int32_t portIndex, const uint8_t* data,
           int32_t length) {
  // An empty or too long datagram is refused before anything is flushed or changed, and SendHook
  // then answers 0 for it.
  if (length <= 0 || length >= kProtoTunnelMaxSubPacket) return false;
  TunnelRecord* tunnel = &module->tunnels[index];
  SdkLock* lock = &module->tunnelLocks[index];
  SdkLockEnter(lock);
  // Either limit, bytes or sub-packet count, forces the queue out first. A datagram is never split
  // over two packets.
  if (tunnel->queuedLength + length > kProtoTunnelMaxPacket ||
      tunnel->queuedCount >= kProtoTunnelPorts) {
    // The tunnel socket is sent on without the tunnel's lock; the global send lock, held by
    // the caller, keeps other senders out meanwhile.
    uint8_t packet[kProtoTunnelMaxPacket];
    const int32_t built = module->socket != nullptr ? BuildPacket(module, tunnel, packet) : 0;
    SdkLockLeave(lock);
    if (built > 0) SendPacket(module, *tunnel, packet, built);
    SdkLockEnter(lock);
  }
  // A length of 0 means an empty queue. The first datagram sets it to the reserved header space,
  // so from then on queuedLength is also the offset where the next data goes.
  if (tunnel->queuedLength == 0) {
    tunnel->queuedLength = kProtoTunnelHeader;
    tunnel->queuedCount = 0;
    std::memset(tunnel->buffer, 0, kProtoTunnelHeader);
  }
  // The header must be written with the old count and the data copied to the old length; both are
  // advanced only afterwards.
  WriteHeader(tunnel->buffer + 2 + 2 * tunnel->queuedCount, length, portIndex);
  std::memcpy(tunnel->buffer + tunnel->queuedLength, data, static_cast<size_t>(length));
  tunnel->queuedLength = static_cast<uint16_t>(tunnel->queuedLength + length);
  tunnel->queuedCount = static_cast<uint8_t>(tunnel->queuedCount + 1);
  SdkLockLeave(lock);
  return true;
}

// Returns the length when the datagram was queued and 0 when the tunnel does not take it. Success
// means staged, not sent: the data leaves with a later flush or when the queue fills.
int32_t SendHook(SocketRecord* socket, int32_t type, const void* buffer, int32_t length,
                 const sockaddr* to, void* userData) {
  auto* module = static_cast<ProtoTunnelState*>(userData);
  // The tunnel's own socket is passed over before the send lock is taken, so that finished packets
  // are not tunnelled again.
  if (type != kSocketDatagram || socket == module->socket || to == nullptr || buffer == nullptr) {
    return 0;
  }
  if (to->sa_family != AF_INET) return 0;
  sockaddr_in destination;
  std::memcpy(&destination, to, sizeof destination);
  const uint32_t address = ntohl(destination.sin_addr.s_addr);
  const uint16_t port = ntohs(destination.sin_port);
  int32_t result = 0;
  SdkLockEnter(&module->sendLock);
  for (int i = 0; i < module->tunnelCount; ++i) {
    const TunnelRecord& tunnel = module->tunnels[i];
    // With virtual addresses on, the game addresses a peer by the number handed out in
    // ProtoTunnelAlloc; otherwise by its real address. The destination port must also be in the
    // tunnel's table.
    const uint32_t match = module->virtualCounter != 0 ? tunnel.virtualAddress : tunnel.info.remoteAddress;
    int32_t portIndex = 0;
    if (match != address || !TunnelHasPort(tunnel, port, &portIndex)) continue;
    if (Queue(module, i, portIndex, static_cast<const uint8_t*>(buffer), length)) result = length;
    // The first tunnel that fits decides: when it refuses the datagram, no later one is tried.
    break;
  }
  SdkLockLeave(&module->sendLock);
  return result;
}

// Decodes under the receive lock; the tunnel's ports and virtual address are copied out.
// 0 good, -1 malformed, -2 no tunnel, -3 from the past.
int32_t DecodeFromSource(ProtoTunnelState* module, uint8_t* packet, int32_t length,
                         const sockaddr_in& source, uint16_t ports[kProtoTunnelPorts],
                         uint32_t* virtualAddress, TunnelDecoded* decoded) {
  const uint32_t address = ntohl(source.sin_addr.s_addr);
  const uint16_t port = ntohs(source.sin_port);
  SdkLockEnter(&module->recvLock);
  int32_t result = -2;
  for (int i = 0; i < module->tunnelCount; ++i) {
    TunnelRecord* tunnel = &module->tunnels[i];
    // Address and port must both match the tunnel's remote end. A peer whose source port differs
    // from the one stored is reported as having no tunnel.
    if (tunnel->info.remoteAddress != address || tunnel->info.remotePort != port) continue;
    // Copied before decoding because the tunnel may be freed or moved to another slot as soon as
    // the lock is released, while the caller still needs them for delivery.
    std::memcpy(ports, tunnel->info.ports, sizeof tunnel->info.ports);
    *virtualAddress = tunnel->virtualAddress;
    result = ProtoTunnelDecode(packet, length, module->mode == 0, tunnel->info.portFlags,
                               &tunnel->recvKey, &tunnel->recvPosition, decoded);
    if (result == 0) {
      tunnel->received.bytes += static_cast<uint32_t>(length);
      tunnel->received.packets = static_cast<uint16_t>(tunnel->received.packets + 1);
      tunnel->received.subPackets = static_cast<uint16_t>(tunnel->received.subPackets + decoded->count);
      // Payload is what remains after the 2 position bytes and 2 bytes per header: 17 bytes with
      // two sub-packets give 11.
      tunnel->received.dataBytes += static_cast<uint32_t>(length - 2 - 2 * decoded->count);
    }
    break;
  }
  SdkLockLeave(&module->recvLock);
  return result;
}

int32_t ReceiveHandler(SocketRecord* socket, int32_t, void* userData) {
  auto* module = static_cast<ProtoTunnelState*>(userData);
  uint8_t packet[kProtoTunnelMaxPacket];
  sockaddr_in source{};
  int32_t sourceLength = sizeof source;
  const int32_t length = SocketRecvfrom(socket, packet, sizeof packet, 0,
                                        reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (length <= 0) return 0;
  // Filled only when a tunnel matches the source, and read only after a decode that answered 0.
  uint16_t ports[kProtoTunnelPorts];
  uint32_t virtualAddress = 0;
  TunnelDecoded decoded{};
  int32_t result = DecodeFromSource(module, packet, length, source, ports, &virtualAddress, &decoded);
  SdkLockEnter(&module->recvLock);
  // Function and user data are read together under the lock, so that a change by
  // ProtoTunnelCallback cannot mix an old one with a new one.
  const ProtoTunnelStrayFn stray = module->strayCallback;
  void* strayUserData = module->strayUserData;
  SdkLockLeave(&module->recvLock);
  if (result == -2 && stray != nullptr) {
    // The callback runs without the receive lock, so that it may open the tunnel.
    stray(module, 0, packet, length, &source, strayUserData);
    // The second try works on the same buffer the callback was given. A result of -2 leaves the
    // packet untouched, so it can be decoded from the start if the callback has opened the tunnel.
    result = DecodeFromSource(module, packet, length, source, ports, &virtualAddress, &decoded);
  }
  // Malformed, unmatched and outdated packets are dropped whole and share one counter.
  if (result != 0) {
    SdkLockEnter(&module->recvLock);
    ++module->dropped;
    SdkLockLeave(&module->recvLock);
    return 0;
  }
  sockaddr_in from = source;
  // The receiving game sees the virtual address as the sender, so a reply to it is matched by
  // SendHook to the same tunnel.
  if (module->virtualCounter != 0) from.sin_addr.s_addr = htonl(virtualAddress);
  // Pushes run the target socket's callback, which may send: no tunnel lock is held here.
  for (int i = 0; i < decoded.count; ++i) {
    const TunnelSubPacket& sub = decoded.subs[i];
    // A 4-bit index can exceed the table, and an entry can be unused. Such a sub-packet is
    // skipped, while the rest of the packet is still delivered.
    if (sub.portIndex >= kProtoTunnelPorts || ports[sub.portIndex] == 0) continue;
    SocketRecord* target = nullptr;
    // Looks up the local socket by its bound port. With none found, or the tunnel's own socket
    // found, the sub-packet is left out, which keeps tunnel data from being fed back to this
    // handler.
    if (SocketInfo(nullptr, FourCC("bind"), ports[sub.portIndex], &target, sizeof target) != 0 ||
        target == nullptr || target == module->socket) {
      continue;
    }
    // The wire carries one index for both ends, so the sender's port is taken to be the same as
    // the local one.
    from.sin_port = htons(ports[sub.portIndex]);
    SocketControl(target, FourCC("push"), sub.length, packet + sub.offset, &from);
  }
  return 0;
}

}  // namespace

// Decodes in place and fills in offsets into the packet. Returns 0, -1 for a malformed packet or
// -3 for one from the past. On refusal the packet, key and position stay as they were and the
// count is 0, though entries of subs may have been written.
int32_t ProtoTunnelDecode(uint8_t* packet, int32_t length, bool encrypted,
                          const uint8_t portFlags[kProtoTunnelPorts], Rc4State* key,
                          uint16_t* position, TunnelDecoded* out) {
  out->count = 0;
  // Shorter packets cannot hold a position and one header.
  if (packet == nullptr || length < 4 || length > kProtoTunnelMaxPacket) return -1;
  if (!encrypted) {
    int32_t sum = 0;
    int n = 0;
    // There is no count on the wire: headers are read until their lengths, plus 2 bytes each, fill
    // the packet. For 17 bytes with lengths 6 and 5 the sum goes 8, then 15, which is 17 - 2. Each
    // header adds at least 2, so zero lengths cannot stall the loop.
    while (sum < length - 2) {
      if (n == kProtoTunnelPorts) return -1;
      const uint8_t* header = packet + 2 + 2 * n;
      if (2 + 2 * n + 2 > length) return -1;
      out->subs[n].portIndex = SubIndex(header);
      out->subs[n].length = static_cast<uint16_t>(SubLength(header));
      sum += out->subs[n].length + 2;
      ++n;
    }
    // A sum past the end means that a header claims more data than arrived.
    if (sum != length - 2) return -1;
    int32_t at = 2 + 2 * n;
    for (int i = 0; i < n; ++i) {
      out->subs[i].offset = static_cast<uint16_t>(at);
      at += out->subs[i].length;
    }
    out->count = n;
    return 0;
  }
  const uint16_t packetPosition = static_cast<uint16_t>((packet[0] << 8) | packet[1]);
  // The distance in 4-byte units from the expected position: 0 for the next packet in order, above
  // 0 when packets in between were lost.
  int32_t delta = static_cast<int32_t>(packetPosition) - static_cast<int32_t>(*position);
  // Up to 16384 units behind counts as late or repeated: expecting 100, a packet at 90 gives -10
  // and is refused. The stream only runs forward, so its key bytes are gone.
  if (delta >= -16384 && delta <= -1) return -3;
  // Further behind means that the 16-bit position has wrapped: expecting 65530, a packet at 4
  // gives -65526, which becomes 10 units ahead.
  if (delta < -16384) delta += 65536;
  // Works on a copy of the key, so that a malformed packet cannot move the real stream. Skipping 4
  // bytes per unit passes over the key bytes of lost packets, including the padding added by
  // AdvanceSpan.
  Rc4State work = *key;
  Rc4Skip(&work, 4 * delta);
  // Headers decrypt into a copy, so that a refused packet stays as it came.
  uint8_t headers[2 * kProtoTunnelPorts];
  int32_t sum = 2;
  int32_t encryptedData = 0;
  int n = 0;
  while (sum < length) {
    if (n == kProtoTunnelPorts || 2 + 2 * n + 2 > length) return -1;
    headers[2 * n] = packet[2 + 2 * n];
    headers[2 * n + 1] = packet[3 + 2 * n];
    // Headers are decrypted one at a time because each length is needed to tell whether another
    // header follows. The pieces continue one stream, just as the sender encrypted them in one
    // call.
    Rc4Apply(&work, headers + 2 * n, 2);
    const int32_t subLength = SubLength(headers + 2 * n);
    const uint8_t index = SubIndex(headers + 2 * n);
    out->subs[n].portIndex = index;
    out->subs[n].length = static_cast<uint16_t>(subLength);
    // Both ends need the same flags for a port: they decide how many data bytes belong to the
    // encrypted span. An index outside the table counts as plain.
    if (index < kProtoTunnelPorts && (portFlags[index] & kProtoTunnelEncrypt) != 0) {
      encryptedData += subLength;
    }
    sum += subLength + 2;
    ++n;
  }
  // Here the sum began at 2 for the position bytes, so it is compared with the full length.
  if (sum != length) return -1;
  const int32_t dataStart = 2 + 2 * n;
  if (dataStart + encryptedData > length) return -1;
  std::memcpy(packet + 2, headers, static_cast<size_t>(2 * n));
  // Only the front part of the data is decrypted. This relies on the sender having put the
  // encrypted sub-packets first.
  Rc4Apply(&work, packet + dataStart, encryptedData);
  int32_t at = dataStart;
  for (int i = 0; i < n; ++i) {
    out->subs[i].offset = static_cast<uint16_t>(at);
    at += out->subs[i].length;
  }
  // The new position is counted from where this packet began, not from the last one accepted, so a
  // gap is absorbed: expecting 3, a packet at 6 with span 10 leaves 9.
  const uint16_t base = delta != 0 ? packetPosition : *position;
  *position = AdvanceSpan(&work, base, 2 * n + encryptedData);
  *key = work;
  out->count = n;
  return 0;
}

// Tests whether a packet fits a key without needing a tunnel, and returns the number of
// sub-packets or -1. Headers are decrypted in the caller's buffer, even when the answer is -1, and
// the data is left encrypted; pass a copy if the packet is still to be decoded.
int32_t ProtoTunnelValidatePacket(uint8_t* packet, int32_t length, const char* key) {
  if (packet == nullptr || length < 4 || length > kProtoTunnelMaxPacket) return -1;
  Rc4State state;
  const int32_t keyLength = key != nullptr ? static_cast<int32_t>(std::strlen(key)) : 0;
  // The same setup as in ProtoTunnelAlloc, so the stream starts where a new tunnel's would.
  Rc4Init(&state, reinterpret_cast<const uint8_t*>(key), keyLength, 1);
  const int32_t position = (packet[0] << 8) | packet[1];
  // Skips from the very start of the stream, so the position is taken as absolute and fits only a
  // sender whose count has not yet wrapped.
  Rc4Skip(&state, 4 * position);
  int32_t sum = 2;
  int n = 0;
  while (sum < length) {
    if (n == kProtoTunnelPorts || 2 + 2 * n + 2 > length) return -1;
    Rc4Apply(&state, packet + 2 + 2 * n, 2);
    sum += SubLength(packet + 2 + 2 * n) + 2;
    ++n;
  }
  return sum == length ? n : -1;
}

// Returns null, with everything taken so far released, when the tunnel count is out of range, no
// socket can be opened or bound, or memory is short.
ProtoTunnelState* ProtoTunnelCreate(int32_t maxTunnels, int32_t port) {
  if (maxTunnels < 0 || maxTunnels > kProtoTunnelMaxTunnels) return nullptr;
  SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
  if (socket == nullptr) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (SocketBind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // If the wanted port cannot be had, port 0 lets the system pick one. The real port is
    // therefore read back below and can be asked for with 'lprt'.
    address.sin_port = 0;
    if (SocketBind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      SocketClose(socket);
      return nullptr;
    }
  }
  sockaddr_in bound{};
  SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);

  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(ProtoTunnelState), kProtoTunnelTag, group);
  // A module for 0 tunnels still gets one slot, so that no allocation has size 0. maxTunnels stays
  // 0, and ProtoTunnelAlloc then answers -1.
  const int slots = maxTunnels > 0 ? maxTunnels : 1;
  void* records = P2PNet_MemAlloc(sizeof(TunnelRecord) * static_cast<size_t>(slots), kProtoTunnelTag, group);
  void* locks = P2PNet_MemAlloc(sizeof(SdkLock) * static_cast<size_t>(slots), kProtoTunnelTag, group);
  if (memory == nullptr || records == nullptr || locks == nullptr) {
    if (memory != nullptr) P2PNet_MemFree(memory, kProtoTunnelTag, group);
    if (records != nullptr) P2PNet_MemFree(records, kProtoTunnelTag, group);
    if (locks != nullptr) P2PNet_MemFree(locks, kProtoTunnelTag, group);
    SocketClose(socket);
    return nullptr;
  }
  auto* module = new (memory) ProtoTunnelState{};
  module->memGroup = group;
  module->socket = socket;
  module->localPort = ntohs(bound.sin_port);
  module->maxTunnels = static_cast<int8_t>(maxTunnels);
  module->nextId = 1;
  module->tunnels = static_cast<TunnelRecord*>(records);
  std::memset(records, 0, sizeof(TunnelRecord) * static_cast<size_t>(slots));
  module->tunnelLocks = static_cast<SdkLock*>(locks);
  // Locks belong to slots, not to tunnels: all are made ready here and stay put when tunnel
  // records move.
  for (int i = 0; i < slots; ++i) {
    new (&module->tunnelLocks[i]) SdkLock{};
    SdkLockInit(&module->tunnelLocks[i]);
  }
  SdkLockInit(&module->sendLock);
  SdkLockInit(&module->recvLock);
  module->lastFlushTick = GetSdkTick();
  // The handler and the send hook may run as soon as they are registered, so this comes after all
  // locks and fields are set up.
  SocketCallback(socket, kSocketCallbackOnArrival, kReceiveInterval, module, &ReceiveHandler);
  SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&SendHook), module);
  return module;
}

// Takes the module apart in the reverse order: the hook and the socket go first, so that nothing
// uses the locks and records when they are freed. Datagrams still queued are discarded, not
// flushed.
void ProtoTunnelDestroy(ProtoTunnelState* module) {
  if (module == nullptr) return;
  // Only its own hook: other modules' hooks stay.
  SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, module);
  // Returns once a running receive callback has ended.
  SocketClose(module->socket);
  module->socket = nullptr;
  const int slots = module->maxTunnels > 0 ? module->maxTunnels : 1;
  for (int i = 0; i < slots; ++i) {
    SdkLockDestroy(&module->tunnelLocks[i]);
    module->tunnelLocks[i].~SdkLock();
  }
  SdkLockDestroy(&module->sendLock);
  SdkLockDestroy(&module->recvLock);
  const uint32_t group = module->memGroup;
  P2PNet_MemFree(module->tunnelLocks, kProtoTunnelTag, group);
  P2PNet_MemFree(module->tunnels, kProtoTunnelTag, group);
  module->~ProtoTunnelState();
  P2PNet_MemFree(module, kProtoTunnelTag, group);
}

// Opens a tunnel in the next slot and returns its identifier, or -1 when all slots are taken. The
// info is copied; the key text is needed only during the call.
int32_t ProtoTunnelAlloc(ProtoTunnelState* module, const TunnelInfo* info, const char* key) {
  if (module == nullptr || info == nullptr) return -1;
  SdkLockEnter(&module->sendLock);
  SdkLockEnter(&module->recvLock);
  int32_t id = -1;
  if (module->tunnelCount < module->maxTunnels) {
    TunnelRecord* tunnel = &module->tunnels[module->tunnelCount];
    // Also sets both key positions, the queue and the counters to 0, where the peer's new tunnel
    // starts as well.
    std::memset(tunnel, 0, sizeof *tunnel);
    tunnel->info = *info;
    const int32_t keyLength = key != nullptr ? static_cast<int32_t>(std::strlen(key)) : 0;
    Rc4Init(&tunnel->sendKey, reinterpret_cast<const uint8_t*>(key), keyLength, 1);
    // Both directions begin from the same key state; sending and receiving then advance their own
    // copies separately.
    tunnel->recvKey = tunnel->sendKey;
    // Id 0 means "no tunnel" to the caller; an id still open is not handed out twice.
    while (module->nextId == 0 || IdOpen(module, module->nextId)) ++module->nextId;
    tunnel->id = module->nextId++;
    // Virtual addresses are given out only here, one after another, so a tunnel opened while they
    // are off keeps 0.
    if (module->virtualCounter != 0) tunnel->virtualAddress = module->virtualCounter++;
    // A remote port of 0 means that the peer uses the same tunnel port as this side.
    if (tunnel->info.remotePort == 0) tunnel->info.remotePort = module->localPort;
    id = tunnel->id;
    ++module->tunnelCount;
  }
  SdkLockLeave(&module->recvLock);
  SdkLockLeave(&module->sendLock);
  return id;
}

void ProtoTunnelFree(ProtoTunnelState* module, int32_t id) {
  if (module == nullptr) return;
  SdkLockEnter(&module->sendLock);
  SdkLockEnter(&module->recvLock);
  const int32_t index = IndexOfId(module, id);
  if (index >= 0) {
    // Sends what is still queued while the record is in place; afterwards its slot is overwritten.
    FlushSlot(module, index);
    // Closes the gap so that open tunnels always fill slots 0 to tunnelCount - 1, as the searches
    // expect. Later tunnels change slot but keep their identifiers. The slot locks are not needed,
    // since the code that uses them runs under the send lock.
    for (int i = index; i + 1 < module->tunnelCount; ++i) module->tunnels[i] = module->tunnels[i + 1];
    --module->tunnelCount;
  }
  SdkLockLeave(&module->recvLock);
  SdkLockLeave(&module->sendLock);
}

void ProtoTunnelUpdate(ProtoTunnelState* module) {
  if (module == nullptr) return;
  const uint32_t now = GetSdkTick();
  // With an interval of 50 and a last flush at tick 1000, a call at 1040 returns and one at 1050
  // flushes. An interval of 0 flushes on every call.
  if (TicksSince(now, module->lastFlushTick) < static_cast<int32_t>(module->flushInterval)) {
    return;
  }
  SdkLockEnter(&module->sendLock);
  SdkLockEnter(&module->recvLock);
  for (int i = 0; i < module->tunnelCount; ++i) FlushSlot(module, i);
  SdkLockLeave(&module->recvLock);
  SdkLockLeave(&module->sendLock);
  // Read again after sending, so the next interval counts from the end of this flush.
  module->lastFlushTick = GetSdkTick();
}

int32_t ProtoTunnelControl(ProtoTunnelState* module, uint32_t selector, int32_t value) {
  if (module == nullptr) return -1;
  // The value is a tunnel identifier, not a slot. The answer is 0 even when no such tunnel is
  // open.
  if (selector == FourCC("flsh")) {
    SdkLockEnter(&module->sendLock);
    const int32_t index = IndexOfId(module, value);
    if (index >= 0) FlushSlot(module, index);
    SdkLockLeave(&module->sendLock);
    return 0;
  }
  // Mode 0 encrypts and any other value sends plain. Packets do not say which was used, so both
  // ends must be set alike.
  if (selector == FourCC("mode")) {
    module->mode = static_cast<uint32_t>(value);
    return 0;
  }
  if (selector == FourCC("rate")) {
    module->flushInterval = static_cast<uint32_t>(value);
    return 0;
  }
  if (selector == FourCC("spam")) {
    module->debugLevel = static_cast<uint8_t>(value);
    return 0;
  }
  if (selector == FourCC("virt")) {
    SdkLockEnter(&module->sendLock);
    SdkLockEnter(&module->recvLock);
    // Each switch-on restarts the numbering at the base, and switching off returns to matching by
    // real address. Tunnels already open keep the virtual address they have.
    module->virtualCounter = value > 0 ? kProtoTunnelVirtualBase : 0;
    SdkLockLeave(&module->recvLock);
    SdkLockLeave(&module->sendLock);
    return 0;
  }
  // Selectors not known here are handed on to the socket layer as global settings.
  return SocketControl(nullptr, selector, value, nullptr, nullptr);
}

int32_t ProtoTunnelStatus(ProtoTunnelState* module, uint32_t selector, int32_t value,
                          void* buffer, int32_t size) {
  if (module == nullptr) return -1;
  // Needs no lock: the port is set at creation and not changed afterwards.
  if (selector == FourCC("lprt")) return module->localPort;
  int32_t result = -1;
  SdkLockEnter(&module->sendLock);
  SdkLockEnter(&module->recvLock);
  if (selector == FourCC("gvrt")) {
    // Takes an identifier and gives 0 for an unknown one, whereas 'snds' and 'rcvs' below take a
    // slot number.
    const int32_t index = IndexOfId(module, value);
    result = index >= 0 ? static_cast<int32_t>(module->tunnels[index].virtualAddress) : 0;
  } else if (selector == FourCC("snds") || selector == FourCC("rcvs")) {
    // The size must match exactly. Since slots shift when a tunnel is freed, the same value may
    // afterwards name another tunnel's counters.
    if (buffer != nullptr && size == static_cast<int32_t>(sizeof(TunnelCounters)) && value >= 0 &&
        value < module->tunnelCount) {
      const TunnelRecord& tunnel = module->tunnels[value];
      std::memcpy(buffer, selector == FourCC("snds") ? &tunnel.sent : &tunnel.received,
                  sizeof(TunnelCounters));
      result = 0;
    }
  } else if (selector == FourCC("sock")) {
    if (buffer != nullptr && size >= static_cast<int32_t>(sizeof(SocketRecord*))) {
      std::memcpy(buffer, &module->socket, sizeof(SocketRecord*));
      result = 0;
    }
  } else if (selector == FourCC("vtop")) {
    result = 0;
    for (int i = 0; i < module->tunnelCount; ++i) {
      const TunnelRecord& tunnel = module->tunnels[i];
      if (tunnel.virtualAddress != static_cast<uint32_t>(value)) continue;
      if (buffer != nullptr && size >= static_cast<int32_t>(sizeof(sockaddr_in))) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tunnel.info.remotePort);
        address.sin_addr.s_addr = htonl(tunnel.info.remoteAddress);
        std::memcpy(buffer, &address, sizeof address);
      }
      result = static_cast<int32_t>(tunnel.info.remoteAddress);
      break;
    }
  }
  SdkLockLeave(&module->recvLock);
  SdkLockLeave(&module->sendLock);
  return result;
}

// A null function turns the callback off. One that ReceiveHandler has already picked up may still
// run once after this returns, so its user data must outlive the change.
void ProtoTunnelCallback(ProtoTunnelState* module, ProtoTunnelStrayFn function, void* userData) {
  if (module == nullptr) return;
  SdkLockEnter(&module->recvLock);
  module->strayCallback = function;
  module->strayUserData = userData;
  SdkLockLeave(&module->recvLock);
}

// Returns the identifier of the first match, or -1. With virtual addresses on, the address is
// compared with the virtual one and the port is ignored.
int32_t ProtoTunnelFind(ProtoTunnelState* module, uint32_t address, uint16_t port) {
  if (module == nullptr) return -1;
  int32_t id = -1;
  SdkLockEnter(&module->recvLock);
  for (int i = 0; i < module->tunnelCount; ++i) {
    const TunnelRecord& tunnel = module->tunnels[i];
    const bool match = module->virtualCounter != 0
                           ? tunnel.virtualAddress == address
                           : tunnel.info.remoteAddress == address && tunnel.info.remotePort == port;
    if (match) {
      id = tunnel.id;
      break;
    }
  }
  SdkLockLeave(&module->recvLock);
  return id;
}
