#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "online/core/sdk_lock.h"
#include "online/voice/voice_audio.h"

// Voice chat between peers over a UDP socket of its own: one record per peer slot, small
// tagged packets that make and keep each connection, encoded microphone frames to the peers
// that hear us, received frames to the audio side for mixing. A thread of its own runs the
// connection pass and the audio pass every 20 ms. One module exists at a time.

struct SocketRecord;
struct ConnApiVoiceOps;

// Packets: a 4-byte tag whose first three bytes name the kind.
constexpr int32_t kVoipConnectBytes = 25;    // "COb", voice flag, name[20], heard-you byte
constexpr int32_t kVoipKeepAliveBytes = 4;   // "PNG", voice flag
constexpr int32_t kVoipDisconnectBytes = 4;  // "DSC", 0
constexpr int32_t kVoipVoiceHeaderBytes = 5; // "MIC", 0, sequence; then the frames and 1 byte
constexpr int32_t kVoipVoiceMinBytes = 6;
constexpr int32_t kVoipPacketData = 1024;
// The largest packet sent: a full voice packet.
constexpr int32_t kVoipReceiveBytes = kVoipVoiceMinBytes + kVoipPacketData;

// Peer flags.
constexpr uint32_t kVoipPeerConnected = 1;
constexpr uint32_t kVoipPeerTalking = 2;
constexpr uint32_t kVoipPeerBothVoice = 4;
constexpr uint32_t kVoipPeerVoiceSeen = 8;
constexpr uint32_t kVoipPeerDisconnected = 128;
constexpr uint32_t kVoipNoPeers = 0x80000000u;

constexpr uint32_t kVoipStateFree = 0;
constexpr uint32_t kVoipStateConnecting = 1;
constexpr uint32_t kVoipStateConnected = 2;

constexpr uint32_t kVoipLayerVoiceSent = 0x100;

constexpr uint32_t kVoipDefaultTimeout = 15000;
constexpr uint32_t kVoipConnectTimeout = 10000;
constexpr int32_t kVoipSendInterval = 500;
constexpr int32_t kVoipBatchInterval = 100;
constexpr int64_t kVoipPassMilliseconds = 20;

struct VoipPeer {
  sockaddr_in address;  // packets go there; its port follows the packets' source port
  sockaddr_in source;   // of the connect packet that matched by name
  char name[kVoipNameBytes];
  uint32_t flags;
  uint32_t state;
  uint32_t voiceBytes;
  struct {
    uint8_t tag[4];
    uint8_t sequence;
    uint8_t data[kVoipPacketData + 1];  // the frames and the byte that ends the packet
  } packet;
  uint8_t frames;
  uint32_t lastVoiceSend;
  uint32_t lastSend;
  uint32_t lastReceive;
  bool sentYet;  // lastSend holds a time
  uint32_t received;  // packets since the last port change
  uint32_t bytesReceived;
  uint8_t voiceEnabled;
};

using VoipVoiceHandlerFn = void (*)(void* userData, const char* name, const uint8_t* data,
                                    int32_t length, uint8_t sequence);
using VoipTalkerHandlerFn = void (*)(void* userData, const char* name, bool add);

struct VoipConnection {
  SocketRecord* socket;
  SdkLock lock;
  VoipVoiceHandlerFn voiceHandler;
  VoipTalkerHandlerFn talkerHandler;
  void* handlerData;
  int32_t maxPeers;
  VoipPeer* peers;
  uint32_t sendMask;
  uint32_t recvMask;
  std::atomic<uint32_t> talking;
  uint32_t flags;
  char localName[kVoipNameBytes];
  uint16_t localPort;
  uint32_t timeout;
  uint8_t voiceEnabled;
  // Dropped and counted: frames that did not fit a packet, packets that fit no kind.
  std::atomic<uint32_t> oversizedFrames;
  std::atomic<uint32_t> malformedPackets;
};

struct VoipState;
using VoipStatusFn = void (*)(VoipState* module, int32_t event, uint32_t talking, void* userData);

struct VoipState {
  VoipConnection connection;
  VoipAudio* audio;
  VoipStatusFn callback;
  void* callbackData;
  uint32_t reportedTalking;
  uint32_t memGroup;
  std::thread thread;
  std::mutex threadMutex;
  std::condition_variable threadWake;
  bool stop;  // under threadMutex
  std::atomic<int32_t> run;
  std::mutex section;  // held by the thread during each pass
};

// Null when a module exists, for a peer count outside 1 to 30, or when memory is short.
VoipState* VoipCreate(int32_t maxPeers);
VoipState* VoipGetRef();
void VoipDestroy(VoipState* module);
// The slot, or -1 (socket), -2 (another local port), -3 (name in use, bad slot, none free).
// Address and ports in host order; slot -1 takes the first free one.
int32_t VoipConnect(VoipState* module, int32_t slot, const char* name, uint32_t address,
                    uint16_t port, uint16_t localPort);
// -2 disconnects every slot.
void VoipDisconnect(VoipState* module, int32_t slot);
// The slot's peer flags, or the OR of all for -2.
uint32_t VoipRemote(VoipState* module, int32_t slot);
void VoipSetSendMask(VoipState* module, uint32_t mask);
void VoipSetRecvMask(VoipState* module, uint32_t mask);
// 'from' talking bits, 'lprt' local port, 'micr' send mask, 'spkr' receive mask, 'sock' the
// socket (the pointer copied into `buffer`), 'idev' and 'odev' the audio side's; else -1.
int32_t VoipStatus(VoipState* module, uint32_t selector, int32_t value, void* buffer,
                   int32_t length);
// 'micr', 'qual', 'time'; other selectors go to the audio side.
int32_t VoipControl(VoipState* module, uint32_t selector, int32_t value);
uint32_t VoipFlags(VoipState* module);
void VoipSetLocalName(VoipState* module, const char* name);
void VoipCallback(VoipState* module, VoipStatusFn function, void* userData);
SocketRecord* VoipSocket(VoipState* module);

// ConnApi's voice table over this module: connected for peer flag 1, failed once the slot was
// disconnected (128). Not installed by default: the server hosts with voice off.
const ConnApiVoiceOps& VoipConnApiOps();

// ---- packets (pure; also used by tests and the fuzz target)

enum class VoipPacketKind { kNone, kConnect, kKeepAlive, kVoice, kDisconnect };
// The kind of a datagram, kNone for an unknown tag or one too short for its kind.
VoipPacketKind VoipPacketKindOf(const uint8_t* data, int32_t length);
// The connect packet's name, cut to 19 characters and zero-padded.
void VoipPacketName(const uint8_t* packet, char name[kVoipNameBytes]);
// One datagram from `from` handled as the connection pass handles it, for the caller that
// holds the connection (the fuzz target runs it on a connection without a socket, whose
// sends are dropped).
void VoipConnectionHandleDatagram(VoipConnection* connection, const uint8_t* data,
                                  int32_t length, const sockaddr_in& from, uint32_t now);
