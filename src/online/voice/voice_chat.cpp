/*
 * Runs peer-to-peer voice chat over one datagram socket, with a table of peer slots, a small
 * packet protocol and a voice thread. Each pass of the thread reads datagrams, sends connect or
 * keep-alive packets, drops silent peers, then lets the audio side play and record. Recorded
 * frames come back through SendVoice; received ones leave through ReceiveVoice. The module's
 * section is taken before the connection lock, and the socket callback only tries both. The table
 * at the end offers these functions to the ConnApi layer.
 */
#include "online/voice/voice_chat.h"

#include <cstring>
#include <new>

#include "host/time_source.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kVoiceChatTag = FourCC("voip");

// The one live module. VoipCreate sets it as its last step, so VoipGetRef does not hand out a
// module that is half built.
std::atomic<VoipState*> gModule{nullptr};


// Fills the rest of the array with zeros, because SameName compares all its bytes: leftovers
// behind the terminator would make equal names differ. Longer names are cut to leave a final zero.
void CopyName(char out[kVoipNameBytes], const char* name) {
  std::memset(out, 0, kVoipNameBytes);
  if (name == nullptr) return;
  for (int32_t i = 0; i < kVoipNameBytes - 1 && name[i] != '\0'; ++i) out[i] = name[i];
}

bool SameName(const char* a, const char* b) { return std::memcmp(a, b, kVoipNameBytes) == 0; }

bool SameSource(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool InUse(const VoipPeer& peer) { return peer.state != kVoipStateFree; }

// Sends to the address given to VoipConnect, with the port that HandleForSlot last saw the peer
// use.
void Send(VoipConnection& c, VoipPeer& peer, const void* data, int32_t length) {
  if (c.socket == nullptr) return;
  SocketSendto(c.socket, data, length, 0, reinterpret_cast<const sockaddr*>(&peer.address),
               sizeof peer.address);
}

void SendDisconnectTo(VoipConnection& c, const sockaddr_in& to) {
  if (c.socket == nullptr) return;
  const uint8_t packet[kVoipDisconnectBytes] = {'D', 'S', 'C', 0};
  SocketSendto(c.socket, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
}

// Sets or clears a receive bit; a change registers or removes the peer as a talker.
void SetReceiveBit(VoipConnection& c, int32_t slot, bool on) {
  const uint32_t bit = 1u << slot;
  const bool was = (c.recvMask & bit) != 0;
  // The handler hears of changes only, so a talker is not added twice when the bit was already
  // set.
  if (on == was) return;
  if (on) {
    c.recvMask |= bit;
  } else {
    c.recvMask &= ~bit;
  }
  if (c.talkerHandler != nullptr) c.talkerHandler(c.handlerData, c.peers[slot].name, on);
}

// Ends the handshake for a slot. The flags are replaced as a whole, and both mask bits are set, so
// voice flows both ways unless a mask is changed later.
void BecomeConnected(VoipConnection& c, int32_t slot) {
  VoipPeer& peer = c.peers[slot];
  peer.flags = kVoipPeerConnected;
  peer.state = kVoipStateConnected;
  c.sendMask |= 1u << slot;
  SetReceiveBit(c, slot, true);
}

// Tells the peer, then frees the slot. This serves a local disconnect, a peer's DSC packet, a
// timeout and the reuse of a slot, and it does nothing for a free one.
void DisconnectSlot(VoipConnection& c, int32_t slot) {
  VoipPeer& peer = c.peers[slot];
  if (!InUse(peer)) return;
  const uint8_t packet[kVoipDisconnectBytes] = {'D', 'S', 'C', 0};
  Send(c, peer, packet, sizeof packet);
  c.sendMask &= ~(1u << slot);
  // Must come before the wipe: the talker handler is given the peer's name from the slot.
  SetReceiveBit(c, slot, false);
  std::memset(&peer, 0, sizeof peer);
  peer.state = kVoipStateFree;
  // The free slot keeps this flag, so VoipRemote can report the ended connection until the slot is
  // used again.
  peer.flags = kVoipPeerDisconnected;
  c.flags &= ~kVoipLayerVoiceSent;
}

void SendConnect(VoipConnection& c, VoipPeer& peer) {
  uint8_t packet[kVoipConnectBytes] = {'C', 'O', 'b', c.voiceEnabled};
  std::memcpy(packet + 4, c.localName, kVoipNameBytes);
  // Byte 24 tells the peer that we have heard it. Say A's first packet carries 0; B receives it
  // and sends 1 in its next one, and A is connected on reading that. A's keep-alive then connects
  // B.
  packet[24] = peer.received > 0 ? 1 : 0;
  Send(c, peer, packet, sizeof packet);
}

void SendKeepAlive(VoipConnection& c, VoipPeer& peer) {
  const uint8_t packet[kVoipKeepAliveBytes] = {'P', 'N', 'G', c.voiceEnabled};
  Send(c, peer, packet, sizeof packet);
  // A keep-alive goes out only after a pause in sending, so the voice mark is cleared with it.
  c.flags &= ~kVoipLayerVoiceSent;
}

void Flush(VoipConnection& c, VoipPeer& peer, uint32_t now) {
  if (peer.frames == 0) return;
  // A single waiting frame leaves at once; only with more than one does the interval since the
  // last voice packet count.
  if (peer.frames > 1 && TicksSince(now, peer.lastVoiceSend) < kVoipBatchInterval) {
    return;
  }
  if (peer.voiceEnabled) {
    peer.packet.data[peer.voiceBytes] = 0;
    // The receiver subtracts the same kVoipVoiceMinBytes to get the voice length back, so both
    // sides must agree on it.
    Send(c, peer, &peer.packet, kVoipVoiceMinBytes + static_cast<int32_t>(peer.voiceBytes));
    peer.lastVoiceSend = now;
    // Voice counts as a send, which holds back keep-alives while we talk.
    peer.lastSend = now;
    peer.sentYet = true;
    c.flags |= kVoipLayerVoiceSent;
  }
  // Frames for a peer without voice are discarded here, not kept for later.
  peer.frames = 0;
  peer.voiceBytes = 0;
}

void HandleForSlot(VoipConnection& c, int32_t slot, VoipPacketKind kind, const uint8_t* data,
                   int32_t length, const sockaddr_in& from, uint32_t now) {
  VoipPeer& peer = c.peers[slot];
  peer.received += 1;
  peer.bytesReceived += static_cast<uint32_t>(length);
  // The peer's packets may arrive from another port than the one we were given, for instance
  // behind address translation, and replies must go there. The count restarts, so our connect
  // packets report the peer as heard only after a further packet. The IP address is left as it
  // was.
  if (from.sin_port != peer.address.sin_port) {
    peer.address.sin_port = from.sin_port;
    peer.received = 0;
  }
  switch (kind) {
    case VoipPacketKind::kConnect: {
      char name[kVoipNameBytes];
      VoipPacketName(data, name);
      if (!SameName(name, peer.name)) {
        // A played peer's talker entry goes by its name.
        const bool played = (c.recvMask & (1u << slot)) != 0;
        if (played) SetReceiveBit(c, slot, false);
        std::memcpy(peer.name, name, kVoipNameBytes);
        if (played) SetReceiveBit(c, slot, true);
      }
      // Byte 3 of a connect or keep-alive packet says whether its sender has voice enabled.
      peer.voiceEnabled = data[3];
      if (data[24] != 0 && peer.state == kVoipStateConnecting) BecomeConnected(c, slot);
      // A connect packet also restarts the timeout while the slot is still connecting.
      peer.lastReceive = now;
      break;
    }
    case VoipPacketKind::kKeepAlive:
      // A peer sends keep-alives only once it is connected, which means it has heard us, so this
      // completes our side too.
      if (peer.state == kVoipStateConnecting) {
        BecomeConnected(c, slot);
        peer.voiceEnabled = data[3];
      }
      // A talking peer's voice packets hold back its keep-alives, so the arrival of one means that
      // it has stopped talking.
      peer.flags &= ~(kVoipPeerTalking | kVoipPeerVoiceSeen);
      if (peer.voiceEnabled && c.voiceEnabled) peer.flags |= kVoipPeerBothVoice;
      peer.lastReceive = now;
      break;
    case VoipPacketKind::kVoice:
      if (peer.state == kVoipStateConnecting) BecomeConnected(c, slot);
      peer.flags |= kVoipPeerTalking | kVoipPeerBothVoice | kVoipPeerVoiceSeen;
      peer.lastReceive = now;
      // With the receive bit cleared the peer still counts as talking and alive; only its sound is
      // dropped.
      if ((c.recvMask & (1u << slot)) != 0 && c.voiceHandler != nullptr) {
        c.voiceHandler(c.handlerData, peer.name, data + kVoipVoiceHeaderBytes,
                       length - kVoipVoiceMinBytes, data[4]);
      }
      break;
    case VoipPacketKind::kDisconnect:
      DisconnectSlot(c, slot);
      break;
    case VoipPacketKind::kNone:
      break;
  }
}

void HandleDatagram(VoipConnection& c, const uint8_t* data, int32_t length,
                    const sockaddr_in& from, uint32_t now) {
  const VoipPacketKind kind = VoipPacketKindOf(data, length);
  // A malformed packet is counted and gets no answer.
  if (kind == VoipPacketKind::kNone) {
    c.malformedPackets.fetch_add(1);
    return;
  }
  int32_t slot = -1;
  // Slots are found by the address and port packets come from. VoipConnect leaves that source
  // empty, so a new peer is first recognised by the name in its connect packet.
  for (int32_t i = 0; i < c.maxPeers && slot < 0; ++i) {
    if (InUse(c.peers[i]) && SameSource(c.peers[i].source, from)) slot = i;
  }
  if (slot < 0 && kind == VoipPacketKind::kConnect) {
    char name[kVoipNameBytes];
    VoipPacketName(data, name);
    for (int32_t i = 0; i < c.maxPeers; ++i) {
      VoipPeer& peer = c.peers[i];
      if (!InUse(peer) || !SameName(peer.name, name)) continue;
      // A name alone moves a slot only while it connects, or from its peer's own address
      // (a port changed on the way); else knowing a name would take over a connection.
      if (peer.state == kVoipStateConnecting ||
          peer.address.sin_addr.s_addr == from.sin_addr.s_addr) {
        peer.source = from;
        slot = i;
      }
      break;
    }
  }
  if (slot < 0) {
    // An unknown sender is told to drop its connection. A DSC is not answered, or two ends without
    // a slot would send it back and forth for ever.
    if (kind != VoipPacketKind::kDisconnect) SendDisconnectTo(c, from);
    return;
  }
  HandleForSlot(c, slot, kind, data, length, from, now);
}

// Under the connection lock.
void ReadPackets(VoipConnection& c) {
  uint8_t buffer[kVoipReceiveBytes];
  // Drains the socket until a read returns nothing or an error, so one pass handles all the
  // packets that are waiting.
  while (c.socket != nullptr) {
    sockaddr_in from{};
    int32_t fromLength = sizeof from;
    const int32_t got = SocketRecvfrom(c.socket, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) break;
    std::memset(from.sin_zero, 0, sizeof from.sin_zero);  // the arrival tick
    HandleDatagram(c, buffer, got, from, GetSdkTick());
  }
}

// A socket no slot needs any more is handed back in `unused`, for the caller to close once it
// holds none of the module's locks: the close then waits out a callback still running on it.
void ConnectionPass(VoipConnection& c, SocketRecord** unused) {
  SdkLockEnter(&c.lock);
  ReadPackets(c);
  bool any = false;
  for (int32_t i = 0; i < c.maxPeers; ++i) any = any || InUse(c.peers[i]);
  // A slot that times out further down still counts as used here, so the socket goes at the next
  // pass, after the DSC has been sent.
  if (!any && c.socket != nullptr) {
    *unused = c.socket;
    c.socket = nullptr;
  }
  uint32_t talking = 0;
  const uint32_t now = GetSdkTick();
  for (int32_t i = 0; i < c.maxPeers; ++i) {
    VoipPeer& peer = c.peers[i];
    if (!InUse(peer)) continue;
    // A new slot has not sent yet, so its first connect packet goes out without waiting for the
    // interval.
    if (!peer.sentYet || TicksSince(now, peer.lastSend) > kVoipSendInterval) {
      if (peer.state == kVoipStateConnecting) {
        SendConnect(c, peer);
      } else {
        SendKeepAlive(c, peer);
      }
      peer.lastSend = now;
      peer.sentYet = true;
    }
    Flush(c, peer, now);
    // A connecting peer gets a fixed time, counted from VoipConnect or its last packet; a
    // connected one gets the timeout that 'time' can change.
    const uint32_t limit = peer.state == kVoipStateConnected ? c.timeout : kVoipConnectTimeout;
    if (TicksSince(now, peer.lastReceive) > static_cast<int32_t>(limit)) {
      DisconnectSlot(c, i);
      // The slot has been wiped, so there are no flags left to read.
      continue;
    }
    if (peer.flags & kVoipPeerTalking) talking |= 1u << i;
  }
  // Published in one store once all slots are done; ReportStatus reads it without a lock.
  c.talking.store(talking);
  SdkLockLeave(&c.lock);
}

// The socket's callback, on the receive thread or the socket layer's idle pass. The voice
// thread takes the section, then the connection lock; so do we, giving up when either is
// busy (the thread's next pass reads the packet).
int32_t SocketReader(SocketRecord*, int32_t, void* userData) {
  auto* module = static_cast<VoipState*>(userData);
  // Waiting here could block the receive thread behind a whole voice pass, so a busy section just
  // ends the call.
  if (!module->section.try_lock()) return 0;
  if (SdkLockTry(&module->connection.lock) != 0) {
    ReadPackets(module->connection);
    SdkLockLeave(&module->connection.lock);
  }
  module->section.unlock();
  return 0;
}

// The audio side's microphone handler: the frame goes to every connected peer that hears us.
void SendVoice(const uint8_t* data, int32_t length, void* userData, uint8_t sequence) {
  // Called from VoipAudioUpdate with the section already held, so only the connection lock is
  // taken here.
  auto* module = static_cast<VoipState*>(userData);
  VoipConnection& c = module->connection;
  if (c.voiceEnabled != 1 || length <= 0) return;
  SdkLockEnter(&c.lock);
  const uint32_t now = GetSdkTick();
  for (int32_t i = 0; i < c.maxPeers; ++i) {
    VoipPeer& peer = c.peers[i];
    if (peer.state != kVoipStateConnected || (c.sendMask & (1u << i)) == 0) continue;
    // A frame that would not fit behind the voice already in the packet is counted and dropped for
    // this peer only.
    if (peer.voiceBytes + static_cast<uint32_t>(length) > kVoipPacketData) {
      c.oversizedFrames.fetch_add(1);
      continue;
    }
    std::memcpy(peer.packet.data + peer.voiceBytes, data, static_cast<size_t>(length));
    peer.voiceBytes += static_cast<uint32_t>(length);
    peer.frames += 1;
    if (peer.frames == 1) {
      // The packet carries the number of its first frame.
      peer.packet.sequence = sequence;
      Flush(c, peer, now);
    }
  }
  SdkLockLeave(&c.lock);
}

void ReceiveVoice(void* userData, const char* name, const uint8_t* data, int32_t length,
                  uint8_t sequence) {
  VoipAudioReceive(static_cast<VoipAudio*>(userData), name, data, length, sequence);
}

void Talker(void* userData, const char* name, bool add) {
  VoipAudioTalker(static_cast<VoipAudio*>(userData), name, add);
}

// Runs as an idle function outside the voice thread and takes no lock. It calls back only when the
// mask differs from the last one reported, so a steady talker causes one call and not one per idle
// pass.
void ReportStatus(void* reference, uint32_t) {
  auto* module = static_cast<VoipState*>(reference);
  const uint32_t talking = module->connection.talking.load();
  if (talking == module->reportedTalking) return;
  module->reportedTalking = talking;
  if (module->callback != nullptr) module->callback(module, 1, talking, module->callbackData);
}

void VoiceThread(VoipState* module) {
  std::unique_lock<std::mutex> lock(module->threadMutex);
  TimeSource& clock = CurrentTimeSource();
  int64_t deadline = clock.MonotonicNanoseconds() + kVoipPassMilliseconds * kNanosecondsPerMillisecond;
  for (;;) {
    clock.WaitUntil(lock, module->threadWake, deadline, [module] { return module->stop; });
    if (module->stop) break;
    // Until VoipCreate sets `run`, the thread only wakes and waits again, so it touches nothing
    // that is still being set up.
    if (module->run.load() == 1) {
      // The mutex is free during the pass, so VoipDestroy can set `stop` meanwhile; the flag is
      // read again before the next pass.
      lock.unlock();
      SocketRecord* unused = nullptr;
      {
        std::lock_guard<std::mutex> section(module->section);
        ConnectionPass(module->connection, &unused);
        VoipAudioUpdate(module->audio);
      }
      if (unused != nullptr) SocketClose(unused);
      lock.lock();
    }
    // Counted from the end of the pass: a slow pass delays the next one, and missed passes are not
    // caught up.
    deadline = clock.MonotonicNanoseconds() + kVoipPassMilliseconds * kNanosecondsPerMillisecond;
  }
}

// Also used for a module that VoipCreate gave up on, so the socket, audio and peers may each be
// null. The thread must have been joined or never started, because destroying a joinable
// std::thread ends the program.
void FreeModule(VoipState* module) {
  VoipConnection& c = module->connection;
  // The socket goes first: its callback uses the module, the lock and the peers that are freed
  // below.
  if (c.socket != nullptr) SocketClose(c.socket);
  if (module->audio != nullptr) VoipAudioDestroy(module->audio);
  if (c.peers != nullptr) P2PNet_MemFree(c.peers, kVoiceChatTag, module->memGroup);
  SdkLockDestroy(&c.lock);
  const uint32_t group = module->memGroup;
  module->~VoipState();
  P2PNet_MemFree(module, kVoiceChatTag, group);
}

bool Valid(VoipState* module) { return module != nullptr && module->connection.peers != nullptr; }

}  // namespace

// Tells packets apart by their first three bytes; the fourth is data in connect and keep-alive
// packets. A known tag on too short a packet yields kNone, so the handlers can read their fixed
// fields without further checks.
VoipPacketKind VoipPacketKindOf(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 4) return VoipPacketKind::kNone;
  auto is = [data](const char* tag) { return std::memcmp(data, tag, 3) == 0; };
  if (is("COb")) return length >= kVoipConnectBytes ? VoipPacketKind::kConnect : VoipPacketKind::kNone;
  if (is("PNG")) return length >= kVoipKeepAliveBytes ? VoipPacketKind::kKeepAlive : VoipPacketKind::kNone;
  if (is("MIC")) return length >= kVoipVoiceMinBytes ? VoipPacketKind::kVoice : VoipPacketKind::kNone;
  if (is("DSC")) return length >= kVoipDisconnectBytes ? VoipPacketKind::kDisconnect : VoipPacketKind::kNone;
  return VoipPacketKind::kNone;
}

void VoipPacketName(const uint8_t* packet, char name[kVoipNameBytes]) {
  std::memset(name, 0, kVoipNameBytes);
  // The copy stops one short of the array, so the name ends in a zero even if the packet's does
  // not.
  for (int32_t i = 0; i < kVoipNameBytes - 1 && packet[4 + i] != 0; ++i) {
    name[i] = static_cast<char>(packet[4 + i]);
  }
}

// Feeds one datagram in with a given sender and tick. It takes no lock, so the caller has to keep
// the connection to itself.
void VoipConnectionHandleDatagram(VoipConnection* connection, const uint8_t* data,
                                  int32_t length, const sockaddr_in& from, uint32_t now) {
  if (connection == nullptr || connection->peers == nullptr || data == nullptr || length <= 0) return;
  HandleDatagram(*connection, data, length, from, now);
}

// Builds the module in steps, and a failed step frees what is there and returns null. A second
// module is refused while one exists.
VoipState* VoipCreate(int32_t maxPeers) {
  if (gModule.load() != nullptr || maxPeers < 1 || maxPeers > kVoipMaxTalkers) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(VoipState), kVoiceChatTag, group);
  if (memory == nullptr) return nullptr;
  auto* module = new (memory) VoipState{};
  module->memGroup = group;
  VoipConnection& c = module->connection;
  SdkLockInit(&c.lock);
  c.maxPeers = maxPeers;
  c.timeout = kVoipDefaultTimeout;
  c.peers = static_cast<VoipPeer*>(
      P2PNet_MemAlloc(sizeof(VoipPeer) * static_cast<size_t>(maxPeers), kVoiceChatTag, group));
  if (c.peers == nullptr) {
    FreeModule(module);
    return nullptr;
  }
  std::memset(c.peers, 0, sizeof(VoipPeer) * static_cast<size_t>(maxPeers));
  VoipCodecRegister(FourCC("lpcm"), &VoipLpcmCodecOps());
  VoipCodecRegister(FourCC("dvi "), &VoipDviCodecOps());
  // The two sides point at each other: the audio side passes the module to SendVoice, and the
  // connection passes the audio side to its handlers.
  module->audio = VoipAudioCreate(maxPeers, &SendVoice, nullptr, module);
  if (module->audio == nullptr ||
      VoipAudioControl(module->audio, FourCC("cdec"), static_cast<int32_t>(FourCC("dvi "))) != 0) {
    FreeModule(module);
    return nullptr;
  }
  c.voiceHandler = &ReceiveVoice;
  c.talkerHandler = &Talker;
  c.handlerData = module->audio;
  // std::thread throws when the system cannot start a thread; here that becomes a null result like
  // the other failures.
  try {
    module->thread = std::thread(VoiceThread, module);
  } catch (...) {
    FreeModule(module);
    return nullptr;
  }
  NetConnIdleAdd(&ReportStatus, module);
  module->run.store(1);
  gModule.store(module);
  return module;
}

VoipState* VoipGetRef() { return gModule.load(); }

// Ends the thread, then the idle function, and frees the module last, since both use it. It waits
// for a running pass to finish.
void VoipDestroy(VoipState* module) {
  if (module == nullptr) return;
  module->run.store(0);
  {
    std::lock_guard<std::mutex> lock(module->threadMutex);
    // Set under the mutex, so the change cannot fall between the thread's test and its sleep,
    // where the wake-up would be lost.
    module->stop = true;
  }
  module->threadWake.notify_all();
  if (module->thread.joinable()) module->thread.join();
  NetConnIdleDel(&ReportStatus, module);
  VoipState* expected = module;
  // Clears the global pointer only if it holds this module.
  gModule.compare_exchange_strong(expected, nullptr);
  FreeModule(module);
}

// Starts connecting a slot and returns its number; -1 in `slot` picks the first free one. Failures
// are -1 for the socket, -2 for a local port other than the open one, and -3 for an invalid
// module, a name already used by another slot, a bad slot or a full table. No packet is sent to
// the new peer yet; the voice thread does that at its next pass.
int32_t VoipConnect(VoipState* module, int32_t slot, const char* name, uint32_t address,
                    uint16_t port, uint16_t localPort) {
  if (!Valid(module)) return -3;
  std::lock_guard<std::mutex> section(module->section);
  VoipConnection& c = module->connection;
  SdkLockEnter(&c.lock);
  int32_t result;
  char wanted[kVoipNameBytes];
  CopyName(wanted, name);
  // The first connection opens the socket that all slots share. If the request then fails on its
  // name or slot and no peer is in use, the voice thread closes it again.
  if (c.socket == nullptr) {
    SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = SocketHtons(localPort);
    if (socket == nullptr ||
        SocketBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      if (socket != nullptr) SocketClose(socket);
      SdkLockLeave(&c.lock);
      return -1;
    }
    // With local port 0 the system picks one, so the real port is read back.
    sockaddr_in bound{};
    SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);
    c.localPort = SocketNtohs(bound.sin_port);
    c.socket = socket;
    SocketCallback(socket, kSocketCallbackOnArrival, 5000, module, &SocketReader);
  } else if (localPort != 0 && localPort != c.localPort) {
    SdkLockLeave(&c.lock);
    return -2;
  }
  bool nameInUse = false;
  for (int32_t i = 0; i < c.maxPeers; ++i) {
    if (i != slot && InUse(c.peers[i]) && SameName(c.peers[i].name, wanted)) nameInUse = true;
  }
  if (slot == -1) {
    for (int32_t i = 0; i < c.maxPeers && slot < 0; ++i) {
      if (!InUse(c.peers[i])) slot = i;
    }
  }
  if (nameInUse || slot < 0 || slot >= c.maxPeers) {
    result = -3;
  } else {
    // A slot still in use is ended properly first: its old peer gets a DSC, and its talker is
    // removed.
    DisconnectSlot(c, slot);
    VoipPeer& peer = c.peers[slot];
    std::memset(&peer, 0, sizeof peer);
    peer.address.sin_family = AF_INET;
    // The caller gives address and port in host order; the socket address needs network order.
    peer.address.sin_addr.s_addr = SocketHtonl(address);
    peer.address.sin_port = SocketHtons(port);
    peer.state = kVoipStateConnecting;
    // Starts the connect timeout; with the zero left by the wipe, the slot could expire at the
    // first pass.
    peer.lastReceive = GetSdkTick();
    std::memcpy(peer.name, wanted, kVoipNameBytes);
    // Copies the terminating zero too, so the tag fills four bytes, and the sequence is read from
    // byte 4.
    std::memcpy(peer.packet.tag, "MIC", 4);
    c.flags = 32;
    c.voiceEnabled = 1;
    result = slot;
  }
  SdkLockLeave(&c.lock);
  return result;
}

void VoipDisconnect(VoipState* module, int32_t slot) {
  if (!Valid(module)) return;
  std::lock_guard<std::mutex> section(module->section);
  VoipConnection& c = module->connection;
  SdkLockEnter(&c.lock);
  // -2 stands for all slots; other numbers outside the table are ignored.
  if (slot == -2) {
    for (int32_t i = 0; i < c.maxPeers; ++i) DisconnectSlot(c, i);
  } else if (slot >= 0 && slot < c.maxPeers) {
    DisconnectSlot(c, slot);
  }
  SdkLockLeave(&c.lock);
}

// With -2 the flags of all slots are merged, so a set bit says only that at least one peer has it.
// A slot number outside the table gives 0.
uint32_t VoipRemote(VoipState* module, int32_t slot) {
  if (!Valid(module)) return kVoipNoPeers;
  std::lock_guard<std::mutex> section(module->section);
  const VoipConnection& c = module->connection;
  if (slot == -2) {
    uint32_t all = 0;
    for (int32_t i = 0; i < c.maxPeers; ++i) all |= c.peers[i].flags;
    return all;
  }
  return slot >= 0 && slot < c.maxPeers ? c.peers[slot].flags : 0;
}

// Replaces the whole mask. BecomeConnected sets a slot's bit again, so a peer that connects later
// is sent voice whatever was chosen here.
void VoipSetSendMask(VoipState* module, uint32_t mask) {
  if (!Valid(module)) return;
  std::lock_guard<std::mutex> section(module->section);
  module->connection.sendMask = mask;
}

void VoipSetRecvMask(VoipState* module, uint32_t mask) {
  if (!Valid(module)) return;
  std::lock_guard<std::mutex> section(module->section);
  VoipConnection& c = module->connection;
  SdkLockEnter(&c.lock);
  for (int32_t i = 0; i < 32; ++i) {
    const bool on = (mask & (1u << i)) != 0;
    if (i >= c.maxPeers) continue;
    // Only a slot in use can be switched on, because the change registers its name as a talker.
    SetReceiveBit(c, i, on && InUse(c.peers[i]));
  }
  SdkLockLeave(&c.lock);
}

// Here 'micr' and 'spkr' return the send and receive masks, while in VoipControl 'micr' switches
// the microphone. 'from' is the talking mask as the last pass left it.
int32_t VoipStatus(VoipState* module, uint32_t selector, int32_t value, void* buffer,
                   int32_t length) {
  if (!Valid(module)) return -1;
  std::lock_guard<std::mutex> section(module->section);
  VoipConnection& c = module->connection;
  if (selector == FourCC("from")) return static_cast<int32_t>(c.talking.load());
  if (selector == FourCC("lprt")) return c.localPort;
  if (selector == FourCC("micr")) return static_cast<int32_t>(c.sendMask);
  if (selector == FourCC("spkr")) return static_cast<int32_t>(c.recvMask);
  if (selector == FourCC("sock")) {
    if (buffer == nullptr || length < static_cast<int32_t>(sizeof c.socket)) return -1;
    // Copies the pointer, not the socket, so the buffer must have room for a pointer.
    std::memcpy(buffer, &c.socket, sizeof c.socket);
    return 0;
  }
  if (selector == FourCC("idev") || selector == FourCC("odev")) {
    return VoipAudioStatus(module->audio, selector, value, buffer, length);
  }
  return -1;
}

int32_t VoipControl(VoipState* module, uint32_t selector, int32_t value) {
  if (!Valid(module)) return -1;
  std::lock_guard<std::mutex> section(module->section);
  if (selector == FourCC("micr")) {
    VoipAudioSetMic(module->audio, value != 0);
    return 0;
  }
  if (selector == FourCC("qual")) return VoipCodecControl(selector, value);
  if (selector == FourCC("time")) {
    // In ticks, and for connected peers only; it applies from the next pass.
    module->connection.timeout = static_cast<uint32_t>(value);
    return 0;
  }
  return VoipAudioControl(module->audio, selector, value);
}

uint32_t VoipFlags(VoipState* module) {
  if (!Valid(module)) return 0;
  std::lock_guard<std::mutex> section(module->section);
  return module->connection.flags;
}

// The name goes out in our connect packets, and the other end finds our slot by it, so it should
// match the name given to VoipConnect there.
void VoipSetLocalName(VoipState* module, const char* name) {
  if (!Valid(module)) return;
  std::lock_guard<std::mutex> section(module->section);
  char* local = module->connection.localName;
  std::memset(local, 0, kVoipNameBytes);
  for (int32_t i = 0; name != nullptr && i < kVoipNameBytes && name[i] != '\0'; ++i) local[i] = name[i];
}

// A null function stops the calls, though ReportStatus still notes each change of the mask.
void VoipCallback(VoipState* module, VoipStatusFn function, void* userData) {
  if (module == nullptr) return;
  module->callback = function;
  module->callbackData = userData;
}

// Null while no socket is open. The voice thread closes the socket once no slot is in use, so the
// pointer should not be kept beyond that.
SocketRecord* VoipSocket(VoipState* module) {
  if (!Valid(module)) return nullptr;
  std::lock_guard<std::mutex> section(module->section);
  return module->connection.socket;
}

namespace {

VoipState* Of(void* voice) { return static_cast<VoipState*>(voice); }

// Adapts the functions above to the ConnApi layer, which knows the module only as a void pointer.
// The entries are matched by position, so they must stay in the order of the ConnApiVoiceOps
// fields.
const ConnApiVoiceOps kConnApiOps = {
    [] { return static_cast<void*>(VoipGetRef()); },
    [](int32_t maxConnections) { return static_cast<void*>(VoipCreate(maxConnections)); },
    [](void* voice) { VoipDestroy(Of(voice)); },
    [](void* voice, const char* addressName, uint32_t address, int32_t localPort,
       int32_t remotePort) {
      // The table passes the local port first and VoipConnect takes the remote one first, so the
      // two change places here. Slot -1 takes the first free one.
      return VoipConnect(Of(voice), -1, addressName, address, static_cast<uint16_t>(remotePort),
                         static_cast<uint16_t>(localPort));
    },
    [](void* voice, int32_t id) { VoipDisconnect(Of(voice), id); },
    [](void* voice, int32_t id) {
      // Only the connected and disconnected flags are translated; a slot that is still connecting
      // has neither and yields 0.
      const uint32_t flags = VoipRemote(Of(voice), id);
      return ((flags & kVoipPeerConnected) != 0 ? kConnApiVoiceConnected : 0u) |
             ((flags & kVoipPeerDisconnected) != 0 ? kConnApiVoiceFailed : 0u);
    },
    [](void* voice, uint32_t selector, int32_t value, void*) {
      return VoipControl(Of(voice), selector, value);
    },
    [](void* voice, const char* addressName) { VoipSetLocalName(Of(voice), addressName); },
    [](void* voice) { return VoipSocket(Of(voice)); },
};

}  // namespace

const ConnApiVoiceOps& VoipConnApiOps() { return kConnApiOps; }
