// Datagram delivery through the socket layer's receive thread at 32 peers sending 30
// packets a second each, against a plain poll-and-recvfrom loop over the same traffic.
// Run it inside a private network namespace: tools/netns/isolated build/release/bench/socket_bench

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "../tests/support/private_network.h"
#include "host/time_source.h"
#include "online/four_cc.h"
#include "online/socket_layer.h"
#include "server/online/online_pool_hooks.h"

namespace {

constexpr int kPeers = 32;
constexpr int kPacketsPerSecond = 30;
constexpr int kSeconds = 3;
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
  std::vector<int64_t> latencies;
  void Record(const uint8_t* packet) {
    int64_t sent;
    std::memcpy(&sent, packet, sizeof sent);
    latencies.push_back(Now() - sent);
  }
};

// Sends kPacketsPerSecond packets a second to each port, spread over each period.
void SendTraffic(const std::vector<uint16_t>& ports) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  const int64_t period = kNanosecondsPerSecond / kPacketsPerSecond;
  const int64_t step = period / static_cast<int64_t>(ports.size());
  int64_t next = Now();
  uint8_t packet[kPacketSize] = {};
  for (int round = 0; round < kPacketsPerSecond * kSeconds; ++round) {
    for (uint16_t port : ports) {
      CurrentTimeSource().SleepUntil(next);
      next += step;
      const int64_t sent = Now();
      std::memcpy(packet, &sent, sizeof sent);
      const sockaddr_in to = Loopback(port);
      sendto(sender, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
  close(sender);
}

void Report(benchmark::State& state, std::vector<int64_t>& latencies) {
  const int64_t sent = int64_t{kPeers} * kPacketsPerSecond * kSeconds;
  std::sort(latencies.begin(), latencies.end());
  const double count = static_cast<double>(latencies.size());
  const double mean = latencies.empty()
                          ? 0
                          : static_cast<double>(std::accumulate(latencies.begin(), latencies.end(), int64_t{0})) / count;
  const double p99 = latencies.empty() ? 0 : static_cast<double>(latencies[latencies.size() * 99 / 100]);
  state.counters["latency_mean_us"] = mean / 1000.0;
  state.counters["latency_p99_us"] = p99 / 1000.0;
  state.counters["lost"] = static_cast<double>(sent - static_cast<int64_t>(latencies.size()));
}

Delivery* gLayerDelivery = nullptr;

int32_t TakeOnArrival(SocketRecord* socket, int32_t, void*) {
  uint8_t packet[kPacketSize];
  if (SocketRecvfrom(socket, packet, sizeof packet, 0, nullptr, nullptr) == kPacketSize) {
    gLayerDelivery->Record(packet);
  }
  return 0;
}

void BM_ReceiveThreadDelivery(benchmark::State& state) {
  if (!OnlyLoopbackInterface()) {
    state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
    return;
  }
  OnlineHookTable hooks;
  InstallOnlineHooks(&hooks);
  InstallOnlineHookTable(&hooks);
  for (auto _ : state) {
    SocketCreate(2);
    Delivery delivery;
    delivery.latencies.reserve(kPeers * kPacketsPerSecond * kSeconds);
    gLayerDelivery = &delivery;
    std::vector<SocketRecord*> sockets;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kPeers; ++i) {
      SocketRecord* socket = SocketOpen(AF_INET, kSocketDatagram, 0);
      const sockaddr_in any = Loopback(0);
      SocketBind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);
      sockaddr_in bound{};
      SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound);
      SocketCallback(socket, kSocketCallbackOnArrival, 0, nullptr, &TakeOnArrival);
      sockets.push_back(socket);
      ports.push_back(ntohs(bound.sin_port));
    }
    SendTraffic(ports);
    CurrentTimeSource().SleepFor(100 * kNanosecondsPerMillisecond);  // the last packets land
    for (SocketRecord* socket : sockets) SocketClose(socket);
    SocketDestroy(0);
    gLayerDelivery = nullptr;
    Report(state, delivery.latencies);
  }
}

void BM_PlainRecvfromLoop(benchmark::State& state) {
  if (!OnlyLoopbackInterface()) {
    state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
    return;
  }
  for (auto _ : state) {
    Delivery delivery;
    delivery.latencies.reserve(kPeers * kPacketsPerSecond * kSeconds);
    std::vector<pollfd> fds;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kPeers; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      const sockaddr_in any = Loopback(0);
      bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      fds.push_back({fd, POLLIN, 0});
      ports.push_back(ntohs(bound.sin_port));
    }
    const int wake = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in any = Loopback(0);
    bind(wake, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    fds.push_back({wake, POLLIN, 0});
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
      uint8_t packet[kPacketSize];
      while (!stop.load()) {
        poll(fds.data(), fds.size(), -1);
        for (const pollfd& entry : fds) {
          if ((entry.revents & POLLIN) == 0) continue;
          while (recv(entry.fd, packet, sizeof packet, 0) == kPacketSize) {
            if (entry.fd != wake) delivery.Record(packet);
          }
        }
      }
    });
    SendTraffic(ports);
    CurrentTimeSource().SleepFor(100 * kNanosecondsPerMillisecond);
    stop = true;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(wake, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint8_t nudge[kPacketSize] = {};
    sendto(wake, nudge, sizeof nudge, 0, reinterpret_cast<const sockaddr*>(&bound), sizeof bound);
    receiver.join();
    for (const pollfd& entry : fds) close(entry.fd);
    Report(state, delivery.latencies);
  }
}

BENCHMARK(BM_ReceiveThreadDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecvfromLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
