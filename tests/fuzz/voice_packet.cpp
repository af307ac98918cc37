// Fuzz target for voice packets: datagrams handled by a connection of two slots (one
// connecting, one connected) from chosen sources, every voice frame that reaches the audio
// side decoded by both decoders into a mixer frame with guards behind it. Slots keep a known
// state, masks hold only slots in use, and no decoder writes past the mixer's frame.
//
// Input: datagrams, each a byte whose bits 0-1 choose the source (the connecting slot's peer
// address on another port, the connected slot's stored source, another address, or the
// connected slot's address on a new port), then a 2-byte little-endian length (at most the
// receive buffer's 1030) and that many bytes.

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/voice/voice_chat.h"
#include "online/voice/voice_codec.h"
#include "online/voice/voice_mixer.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "voice packet check failed: %s\n", what);
    abort();
  }
}

constexpr int32_t kGuard = 64;

struct Decoders {
  void* dvi = VoipDviCodecOps().create(2);
  void* lpcm = VoipLpcmCodecOps().create(2);
  ~Decoders() {
    VoipDviCodecOps().destroy(dvi);
    VoipLpcmCodecOps().destroy(lpcm);
  }
};

void DecodeBoth(void* user, const char*, const uint8_t* data, int32_t length, uint8_t) {
  auto* decoders = static_cast<Decoders*>(user);
  std::vector<int32_t> mix(kVoipFrameSamples + kGuard, 0);
  const std::vector<uint8_t> copy(data, data + (length > 0 ? length : 0));
  if (length <= 0) return;
  const int32_t dvi = VoipDviCodecOps().decode(decoders->dvi, mix.data(), copy.data(), length);
  const int32_t lpcm = VoipLpcmCodecOps().decode(decoders->lpcm, mix.data(), copy.data(), length);
  Check(dvi >= 0 && dvi <= kVoipFrameSamples, "dvi sample count");
  Check(lpcm >= 0 && lpcm <= kVoipFrameSamples, "lpcm sample count");
  for (int32_t i = kVoipFrameSamples; i < kVoipFrameSamples + kGuard; ++i) {
    Check(mix[i] == 0, "a decoder wrote past the mixer frame");
  }
  VoipMixer mixer;
  VoipMixerInit(&mixer);
  std::memcpy(mixer.sums[0], mix.data(), sizeof mixer.sums[0]);
  mixer.frames[0] = 1;
  int16_t out[kVoipFrameSamples];
  Check(VoipMixerTake(&mixer, out), "mixer take");
}

sockaddr_in Address(uint32_t host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoders decoders;
  VoipPeer peers[2] = {};
  VoipConnection c{};
  c.maxPeers = 2;
  c.peers = peers;
  c.timeout = kVoipDefaultTimeout;
  c.voiceEnabled = 1;
  c.voiceHandler = &DecodeBoth;
  c.handlerData = &decoders;
  std::memcpy(peers[0].name, "bob", 4);
  peers[0].state = kVoipStateConnecting;
  peers[0].address = Address(0x0A000001, 3000);
  std::memcpy(peers[1].name, "eve", 4);
  peers[1].state = kVoipStateConnected;
  peers[1].flags = kVoipPeerConnected;
  peers[1].address = Address(0x0A000002, 3100);
  peers[1].source = peers[1].address;
  c.sendMask = c.recvMask = 2;

  const sockaddr_in sources[4] = {Address(0x0A000001, 4000), Address(0x0A000002, 3100),
                                  Address(0x0B000001, 5000), Address(0x0A000002, 3200)};
  size_t at = 0;
  uint32_t now = 1000;
  while (at + 3 <= size) {
    const sockaddr_in& from = sources[data[at] & 3];
    size_t length = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
    if (length > static_cast<size_t>(kVoipReceiveBytes)) length = kVoipReceiveBytes;
    at += 3;
    const size_t take = length < size - at ? length : size - at;
    const std::vector<uint8_t> datagram(data + at, data + at + take);
    at += take;
    if (datagram.empty()) continue;
    VoipConnectionHandleDatagram(&c, datagram.data(), static_cast<int32_t>(datagram.size()),
                                 from, now += 20);
    for (int32_t i = 0; i < 2; ++i) {
      const VoipPeer& p = peers[i];
      Check(p.state <= kVoipStateConnected, "slot state");
      Check(p.name[kVoipNameBytes - 1] == 0, "slot name is terminated");
      if (p.state == kVoipStateFree) {
        Check((c.sendMask & (1u << i)) == 0 && (c.recvMask & (1u << i)) == 0,
              "a free slot keeps a mask bit");
      }
    }
    // The connected slot's stored source moves only to its own address.
    if (peers[1].state != kVoipStateFree) {
      Check(peers[1].source.sin_addr.s_addr == htonl(0x0A000002), "connected slot seized");
    }
  }
  return 0;
}
