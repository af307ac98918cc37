// Datagram delivery through the socket layer's receive thread at 32 peers sending 30
// packets a second each, against a plain poll-and-recvfrom loop over the same traffic: each
// alone, and both at once from one sender, so that their figures see the same machine state.
// Run it inside a private network namespace: tools/netns/isolated build/release/bench/socket_bench
// Each benchmark's argument is its sending period (traffic_period.h): 3 s, side by side 12 s,
// when run by hand; a smoke run (--benchmark_min_time=0) sends for a fifth of a second.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/private_network.h"
#include "host/time_source.h"
#include "online/core/four_cc.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"
#include "traffic_period.h"

namespace {

constexpr int kPeers = 32;
constexpr int kPacketsPerSecond = 30;
constexpr int64_t kTrafficMs = 3000;
// Side by side runs longer: its ratio of tails should not hang on one burst of load.
constexpr int64_t kSideBySideTrafficMs = 12000;
constexpr int kPacketSize = 64;

int64_t Now() { return CurrentTimeSource().MonotonicNanoseconds(); }

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Latencies from the send time carried in the first 8 bytes of each packet.
struct Delivery {
  Delivery() { latencies.reserve(kPeers * kPacketsPerSecond * kSideBySideTrafficMs / 1000); }
  std::vector<int64_t> latencies;
  void Record(const uint8_t* packet) {
    int64_t sent;
    std::memcpy(&sent, packet, sizeof sent);
    latencies.push_back(Now() - sent);
  }
};

// The rounds (one packet to each peer) that the benchmark's period holds.
int64_t Rounds(const benchmark::State& state) {
  return std::max<int64_t>(1, state.range(0) * kPacketsPerSecond / 1000);
}

// Sends kPacketsPerSecond packets a second to each peer port, spread over each period. A
// peer is one port of each receiver; its packets go out back to back, the receivers taking
// turns at being first.
void SendTraffic(const std::vector<std::vector<uint16_t>>& receivers, int64_t rounds) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  const int64_t period = kNanosecondsPerSecond / kPacketsPerSecond;
  const int64_t step = period / kPeers;
  int64_t next = Now();
  uint8_t packet[kPacketSize] = {};
  for (int64_t round = 0; round < rounds; ++round) {
    for (int peer = 0; peer < kPeers; ++peer) {
      CurrentTimeSource().SleepUntil(next);
      next += step;
      for (size_t turn = 0; turn < receivers.size(); ++turn) {
        const auto& ports = receivers[(turn + static_cast<size_t>(peer)) % receivers.size()];
        const int64_t sent = Now();
        std::memcpy(packet, &sent, sizeof sent);
        const sockaddr_in to = Loopback(ports[static_cast<size_t>(peer)]);
        sendto(sender, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
  }
  close(sender);
}

double Percentile99(std::vector<int64_t>& latencies) {
  if (latencies.empty()) return 0;
  std::sort(latencies.begin(), latencies.end());
  return static_cast<double>(latencies[latencies.size() * 99 / 100]);
}

void Report(benchmark::State& state, const char* prefix, std::vector<int64_t>& latencies,
            int64_t rounds) {
  const double count = static_cast<double>(latencies.size());
  const double mean =
      latencies.empty()
          ? 0
          : static_cast<double>(std::accumulate(latencies.begin(), latencies.end(), int64_t{0})) / count;
  const std::string name(prefix);
  state.counters[name + "latency_mean_us"] = mean / 1000.0;
  state.counters[name + "latency_p99_us"] = Percentile99(latencies) / 1000.0;
  state.counters[name + "lost"] =
      static_cast<double>(kPeers * rounds - static_cast<int64_t>(latencies.size()));
}

bool InPrivateNetwork(benchmark::State& state) {
  if (OnlyLoopbackInterface()) return true;
  state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
  return false;
}

Delivery* gLayerDelivery = nullptr;

int32_t TakeOnArrival(SocketRecord* socket, int32_t, void*) {
  uint8_t packet[kPacketSize];
  if (SocketRecvfrom(socket, packet, sizeof packet, 0, nullptr, nullptr) == kPacketSize) {
    gLayerDelivery->Record(packet);
  }
  return 0;
}

// The socket layer with kPeers datagram sockets whose arrival callbacks take each packet.
class LayerReceiver {
 public:
  // False (and nothing left open) when the layer or a socket does not open.
  bool Start() {
    // The server's hooks take the library's memory from the pools, which exist only once
    // the memory manager has started; without it the layer never started, no socket
    // opened, and every packet looked lost.
    static const bool memoryStarted = (MemoryManager_Startup(), true);
    (void)memoryStarted;
    OnlineHookTable hooks;
    InstallOnlineHooks(&hooks);
    InstallOnlineHookTable(&hooks);
    if (SocketCreate(2) != 0) return false;
    gLayerDelivery = &delivery_;
    for (int i = 0; i < kPeers; ++i) {
      SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
      const sockaddr_in any = Loopback(0);
      sockaddr_in bound{};
      if (socket != nullptr) sockets_.push_back(socket);
      if (socket == nullptr ||
          SocketBind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
          SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound) != 0) {
        Stop();
        return false;
      }
      SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, &TakeOnArrival);
      ports_.push_back(ntohs(bound.sin_port));
    }
    return true;
  }
  void Stop() {
    for (SocketRecord* socket : sockets_) SocketClose(socket);
    sockets_.clear();
    SocketDestroy(0);
    gLayerDelivery = nullptr;
  }
  const std::vector<uint16_t>& ports() const { return ports_; }
  Delivery& delivery() { return delivery_; }

 private:
  Delivery delivery_;
  std::vector<SocketRecord*> sockets_;
  std::vector<uint16_t> ports_;
};

// kPeers non-blocking sockets in one poll set, read to empty by one thread.
class PlainReceiver {
 public:
  void Start() {
    for (int i = 0; i < kPeers + 1; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      const sockaddr_in any = Loopback(0);
      bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      fds_.push_back({fd, POLLIN, 0});
      ports_.push_back(ntohs(bound.sin_port));
    }
    wakePort_ = ports_.back();  // the last one only wakes the thread to stop
    ports_.pop_back();
    receiver_ = std::thread([this] {
      uint8_t packet[kPacketSize];
      while (!stop_.load()) {
        poll(fds_.data(), fds_.size(), -1);
        for (size_t i = 0; i + 1 < fds_.size(); ++i) {
          if ((fds_[i].revents & POLLIN) == 0) continue;
          while (recv(fds_[i].fd, packet, sizeof packet, 0) == kPacketSize) delivery_.Record(packet);
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    const int nudge = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(wakePort_);
    const uint8_t byte = 0;
    sendto(nudge, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(nudge);
    receiver_.join();
    for (const pollfd& entry : fds_) close(entry.fd);
  }
  const std::vector<uint16_t>& ports() const { return ports_; }
  Delivery& delivery() { return delivery_; }

 private:
  Delivery delivery_;
  std::vector<pollfd> fds_;
  std::vector<uint16_t> ports_;
  uint16_t wakePort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
};

void LetTheLastPacketsLand() { CurrentTimeSource().SleepFor(100 * kNanosecondsPerMillisecond); }

void BM_ReceiveThreadDelivery(benchmark::State& state) {
  if (!InPrivateNetwork(state)) return;
  for (auto _ : state) {
    LayerReceiver layer;
    if (!layer.Start()) {
      state.SkipWithError("the socket layer or one of its sockets did not open");
      return;
    }
    SendTraffic({layer.ports()}, Rounds(state));
    LetTheLastPacketsLand();
    layer.Stop();
    Report(state, "", layer.delivery().latencies, Rounds(state));
  }
}

void BM_PlainRecvfromLoop(benchmark::State& state) {
  if (!InPrivateNetwork(state)) return;
  for (auto _ : state) {
    PlainReceiver plain;
    plain.Start();
    SendTraffic({plain.ports()}, Rounds(state));
    LetTheLastPacketsLand();
    plain.Stop();
    Report(state, "", plain.delivery().latencies, Rounds(state));
  }
}

// Both receivers at once, each peer's packet sent to both back to back: the ratio of their
// p99 latencies is taken under the same load.
void BM_SideBySide(benchmark::State& state) {
  if (!InPrivateNetwork(state)) return;
  for (auto _ : state) {
    LayerReceiver layer;
    if (!layer.Start()) {
      state.SkipWithError("the socket layer or one of its sockets did not open");
      return;
    }
    PlainReceiver plain;
    plain.Start();
    SendTraffic({layer.ports(), plain.ports()}, Rounds(state));
    LetTheLastPacketsLand();
    layer.Stop();
    plain.Stop();
    const double layerP99 = Percentile99(layer.delivery().latencies);
    const double plainP99 = Percentile99(plain.delivery().latencies);
    Report(state, "layer_", layer.delivery().latencies, Rounds(state));
    Report(state, "plain_", plain.delivery().latencies, Rounds(state));
    state.counters["layer_over_plain_p99"] = plainP99 > 0 ? layerP99 / plainP99 : 0.0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double minTime = traffic_period::RequestedMinTime(argc, argv);
  auto traffic = [&](const char* name, void (*function)(benchmark::State&), int64_t fullMs) {
    return benchmark::RegisterBenchmark(name, function)
        ->ArgName("traffic_ms")
        ->Arg(traffic_period::TrafficMilliseconds(minTime, fullMs))
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  traffic("BM_ReceiveThreadDelivery", BM_ReceiveThreadDelivery, kTrafficMs);
  traffic("BM_PlainRecvfromLoop", BM_PlainRecvfromLoop, kTrafficMs);
  traffic("BM_SideBySide", BM_SideBySide, kSideBySideTrafficMs)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
