// The UDP tunnel at a full game's load: 32 tunnels, each flushing one full packet per 30 Hz
// frame, encrypted against plain. One iteration of the flush benchmark is one frame of all 32
// tunnels (through the socket layer's send hook and the real send on the loopback); the decode
// benchmark reads one full packet as a receiver does. Everything stays on 127.0.0.1.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "online/crypto/crypt_rc4.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/links/proto_tunnel.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

constexpr int kTunnels = 32;
constexpr int kData = 980;  // one sub-packet that fills a wire packet
constexpr const char* kKey = "bench-tunnel-key";

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The online library allocates through the server's hooks.
bool InstallHooks() {
  MemoryManager_Startup();
  static OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  return true;
}

// 32 tunnels to 32 sink sockets on the loopback, fed from one application socket.
struct Rig {
  explicit Rig(bool encrypted) {
    static const bool installed = InstallHooks();
    (void)installed;
    SocketCreate(2);
    module = ProtoTunnelCreate(kTunnels, 0);
    ProtoTunnelControl(module, FourCC("mode"), encrypted ? 0 : 1);
    app = SocketOpen(AF_INET, kSocketDatagram, 0);
    const sockaddr_in any = Loopback(0);
    SocketBind(app, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    for (int i = 0; i < kTunnels; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in local = Loopback(0);
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
      sinks.push_back(fd);
      TunnelInfo info{};
      info.remoteAddress = INADDR_LOOPBACK;
      info.remotePort = BoundPort(fd);
      info.ports[0] = static_cast<uint16_t>(40000 + i);
      info.portFlags[0] = encrypted ? kProtoTunnelEncrypt : 0;
      ids.push_back(ProtoTunnelAlloc(module, &info, kKey));
    }
  }
  ~Rig() {
    ProtoTunnelDestroy(module);
    SocketClose(app);
    for (int fd : sinks) close(fd);
    SocketDestroy(0);
  }
  // One frame: every tunnel queues a full sub-packet and flushes it.
  void Frame(const std::vector<uint8_t>& data) {
    for (int i = 0; i < kTunnels; ++i) {
      const sockaddr_in to = Loopback(static_cast<uint16_t>(40000 + i));
      SocketSendto(app, data.data(), static_cast<int32_t>(data.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
      ProtoTunnelControl(module, FourCC("flsh"), ids[static_cast<size_t>(i)]);
    }
  }
  // Empties the sinks, so that the loopback never backs up; the last packet of sink 0.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> last;
    uint8_t buffer[2048];
    for (size_t i = 0; i < sinks.size(); ++i) {
      ssize_t got;
      while ((got = recv(sinks[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        if (i == 0) last.assign(buffer, buffer + got);
      }
    }
    return last;
  }

  ProtoTunnelState* module = nullptr;
  SocketRecord* app = nullptr;
  std::vector<int> sinks;
  std::vector<int32_t> ids;
};

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kData);
  for (int i = 0; i < kData; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

void TunnelFlushFrame(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  const std::vector<uint8_t> data = Data();
  int frames = 0;
  for (auto _ : state) {
    rig.Frame(data);
    if (++frames % 8 == 0) {
      state.PauseTiming();
      rig.Drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTunnels);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTunnels * kData);
  // The share of a 30 Hz frame (33.3 ms) that one frame of flushes takes.
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TunnelDecodePacket(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  std::vector<uint8_t> packet;
  {
    Rig rig(encrypted);
    rig.Frame(Data());
    for (int tries = 0; tries < 1000 && packet.empty(); ++tries) packet = rig.Drain();
  }
  if (packet.empty()) {
    state.SkipWithError("no tunnel packet arrived");
    return;
  }
  Rc4State fresh;
  Rc4Init(&fresh, reinterpret_cast<const uint8_t*>(kKey), static_cast<int32_t>(std::strlen(kKey)), 1);
  uint8_t flags[kProtoTunnelPorts] = {};
  flags[0] = encrypted ? kProtoTunnelEncrypt : 0;
  std::vector<uint8_t> copy(packet.size());
  auto decode = [&](TunnelDecoded& decoded) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    Rc4State key = fresh;
    uint16_t position = 0;
    return ProtoTunnelDecode(copy.data(), static_cast<int32_t>(copy.size()), encrypted, flags, &key,
                             &position, &decoded);
  };
  // A packet the receiver refused would time the refusal: it must give back the one sub-packet,
  // its data as sent.
  TunnelDecoded first{};
  const std::vector<uint8_t> sent = Data();
  if (decode(first) != 0 || first.count != 1 || first.subs[0].length != kData ||
      first.subs[0].offset + kData > static_cast<int32_t>(copy.size()) ||
      std::memcmp(copy.data() + first.subs[0].offset, sent.data(), kData) != 0) {
    state.SkipWithError("the tunnel packet did not decode to the data sent");
    return;
  }
  for (auto _ : state) {
    TunnelDecoded decoded;
    const int32_t result = decode(decoded);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packet.size()));
}

}  // namespace

BENCHMARK(TunnelFlushFrame)->ArgName("encrypted")->Arg(1)->Arg(0);
BENCHMARK(TunnelDecodePacket)->ArgName("encrypted")->Arg(1)->Arg(0);
