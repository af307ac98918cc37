// 32 game links at 30 Hz through one shared server port: 100-byte kind 5 packets both ways,
// then reliable ones with 10% of the datagrams lost on the way; beside them, in the same run,
// the same traffic as plain datagrams between 32 pairs of sockets. Figures: process CPU per
// second of traffic, p50/p99 latency, wire bytes per packet (UDP comm headers, bundles,
// trailers, acknowledgements and keep-alives included). BM_PacketCost, the cost of a packet
// alone: the same links and pairs in unpaced bursts, process CPU per delivered packet, link
// over plain, with each link's packet sent alone and with each side's sends of a round in one
// batch as the server's network tick sends them.
// The modules and links are sized as the server makes them. Both ends live in this process, so
// the NETWORK pool holds 64 of them where the server holds 32: at larger sizes they do not fit.
// The argument is each part's sending period (traffic_period.h): 3 s when run by hand, a fifth
// of a second in a smoke run (--benchmark_min_time=0); the bursts' rounds follow it.
// Run it inside a private network namespace: tools/netns/isolated build/release/bench/net_game_link_bench

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/private_network.h"
#include "host/time_source.h"
#include "online/links/comm_udp.h"
#include "online/links/net_game_link.h"
#include "online/links/net_game_util.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/online_server.h"
#include "system/memory_manager.h"
#include "traffic_period.h"

namespace {

constexpr int kLinks = 32;
constexpr int kRate = 30;
constexpr int64_t kTrafficMs = 3000;
// What is still on its way after the last round gets this long to arrive (at most the period).
constexpr int64_t kSettleMs = 1000;
constexpr int kPayload = 100;
constexpr uint16_t kServerPort = 5100;

// The server's modules and links: its identity's packet width and queues, and its link buffer.
struct LinkSizes {
  int32_t packet;
  int32_t receiveQueue;
  int32_t sendQueue;
  int32_t buffer;
};

LinkSizes ServerLinkSizes() {
  const ServiceIdentity identity = BuildServerIdentity("na", "", kLinks);
  return {static_cast<int32_t>(identity.maxPacketSize) + kNetGameUtilPacketOverhead,
          static_cast<int32_t>(identity.inputBufferPackets),
          static_cast<int32_t>(identity.outputBufferPackets),
          static_cast<int32_t>(identity.linkBufferSize)};
}

int64_t Now() { return CurrentTimeSource().MonotonicNanoseconds(); }

int64_t CpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

std::mutex gLossMutex;
std::mt19937 gLossRandom(99);
double gLoss = 0;

ssize_t LossySendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                    socklen_t toLength) {
  {
    std::lock_guard<std::mutex> lock(gLossMutex);
    if (std::uniform_real_distribution<double>(0, 1)(gLossRandom) < gLoss) {
      return static_cast<ssize_t>(length);
    }
  }
  return ::sendto(fd, data, length, flags | MSG_NOSIGNAL, to, toLength);
}

bool LossyLoader(SocketApiTable* table) {
  if (!SocketApiLoadPosix(table)) return false;
  table->sendto = &LossySendto;
  return true;
}

struct Figures {
  std::vector<int64_t> latencies;
  int64_t cpu = 0;  // over the rounds
  int64_t wireBytes = 0;
  int64_t sent = 0;
};

void Report(benchmark::State& state, const std::string& prefix, Figures& f, int64_t trafficMs) {
  std::sort(f.latencies.begin(), f.latencies.end());
  auto at = [&](size_t permille) {
    return f.latencies.empty() ? 0.0
                               : static_cast<double>(f.latencies[f.latencies.size() * permille / 1000]) / 1000.0;
  };
  state.counters[prefix + "cpu_ms_per_s"] =
      static_cast<double>(f.cpu) / 1e6 / (static_cast<double>(trafficMs) / 1000.0);
  state.counters[prefix + "latency_p50_us"] = at(500);
  state.counters[prefix + "latency_p99_us"] = at(990);
  state.counters[prefix + "wire_bytes_per_packet"] =
      f.sent > 0 ? static_cast<double>(f.wireBytes) / static_cast<double>(f.sent) : 0.0;
  state.counters[prefix + "delivered"] = static_cast<double>(f.latencies.size());
  state.counters[prefix + "sent"] = static_cast<double>(f.sent);
}

std::vector<uint8_t> Record(uint8_t kind) {
  std::vector<uint8_t> r(NetGameSendRecordSize(kPayload));
  const uint16_t length = kPayload;
  std::memcpy(&r[4], &length, 2);
  r[6] = kind;
  return r;
}

void Drain(NetGameLink* link, Figures& f) {
  uint8_t buffer[4096];
  const int32_t got = NetGameLinkRecv(link, buffer, sizeof buffer, sizeof buffer);
  int32_t at = 0;
  while (at + kNetGamePacketHead <= got) {
    uint32_t size;
    std::memcpy(&size, buffer + at, 4);
    int64_t sent;
    std::memcpy(&sent, buffer + at + kNetGamePacketHead, sizeof sent);
    f.latencies.push_back(Now() - sent);
    at += static_cast<int32_t>(size);
  }
}

// 32 pairs of links over UDP comm, the server side sharing one port; what went wrong, if it did.
// The pairs are closed with CloseLinks whether it did or not.
struct LinkPairs {
  std::vector<CommModule*> modules;
  std::vector<NetGameLink*> links;
};

std::string OpenLinks(LinkPairs& pairs) {
  std::vector<CommModule*>& modules = pairs.modules;
  std::vector<NetGameLink*>& links = pairs.links;
  gLoss = 0;
  SocketApiSetLoader(&LossyLoader);
  if (SocketCreate(2) != 0) {
    SocketApiSetLoader(nullptr);
    return "the socket layer did not start";
  }
  const LinkSizes sizes = ServerLinkSizes();
  std::string error;
  for (int i = 0; i < kLinks && error.empty(); ++i) {
    CommModule* server = CommUdpConstruct(sizes.packet, sizes.receiveQueue, sizes.sendQueue);
    CommModule* client = CommUdpConstruct(sizes.packet, sizes.receiveQueue, sizes.sendQueue);
    if (server != nullptr) modules.push_back(server);
    if (client != nullptr) modules.push_back(client);
    const std::string name = "#link-" + std::to_string(i);
    if (server == nullptr || client == nullptr) {
      error = "the NETWORK pool could not hold UDP comm module " + std::to_string(modules.size());
    } else if (server->listen(server, ("0.0.0.0:" + std::to_string(kServerPort) + name).c_str()) != 0 ||
               client->connect(client, ("127.0.0.1:" + std::to_string(kServerPort + 1 + i) + ":" +
                                        std::to_string(kServerPort) + name).c_str()) != 0) {
      error = "link " + std::to_string(i) + " could not listen or connect";
    }
  }
  auto allOnline = [&] {
    return std::all_of(modules.begin(), modules.end(),
                       [](CommModule* m) { return m->status(m) == kCommStatusOnline; });
  };
  const int64_t deadline = Now() + 30 * kNanosecondsPerSecond;
  while (error.empty() && Now() < deadline && !allOnline()) {
    CurrentTimeSource().SleepFor(kNanosecondsPerMillisecond);
  }
  if (error.empty() && !allOnline()) error = "the links did not come up";
  for (size_t i = 0; i < modules.size() && error.empty(); ++i) {
    NetGameLink* link = NetGameLinkCreate(modules[i], true, sizes.buffer);
    if (link == nullptr) {
      error = "the NETWORK pool could not hold game link " + std::to_string(i);
    } else {
      links.push_back(link);
    }
  }
  return error;
}

void CloseLinks(LinkPairs& pairs) {
  std::vector<CommModule*>& modules = pairs.modules;
  std::vector<NetGameLink*>& links = pairs.links;
  // A link owns its module; the modules without one go by themselves.
  for (NetGameLink* link : links) NetGameLinkDestroy(link);
  for (size_t i = links.size(); i < modules.size(); ++i) modules[i]->destroy(modules[i]);
  SocketDestroy(0);
  SocketApiSetLoader(nullptr);
}


// The 32 pairs' traffic for `trafficMs`: one packet of `kind` per link each round, at 30 Hz,
// `loss` of the datagrams dropped on the way; empty, or what went wrong.
std::string LinkTraffic(uint8_t kind, double loss, int64_t trafficMs, Figures& f) {
  LinkPairs pairs;
  std::string error = OpenLinks(pairs);
  std::vector<CommModule*>& modules = pairs.modules;
  std::vector<NetGameLink*>& links = pairs.links;
  if (error.empty()) {
    gLoss = loss;
    std::vector<uint8_t> record = Record(kind);
    const int64_t period = kNanosecondsPerSecond / kRate;
    int64_t next = Now();
    const int64_t cpuStart = CpuNanoseconds();
    uint32_t wireStart = 0;
    for (CommModule* m : modules) wireStart += m->bytesSent.load();
    const int64_t rounds = std::max<int64_t>(1, trafficMs * kRate / 1000);
    for (int64_t round = 0; round < rounds; ++round) {
      for (NetGameLink* link : links) {
        const int64_t sent = Now();
        std::memcpy(&record[kNetGamePacketHead], &sent, sizeof sent);
        if (NetGameLinkSend(link, reinterpret_cast<NetGamePacket*>(record.data()), 1) > 0) ++f.sent;
      }
      next += period;
      while (Now() < next) {
        for (NetGameLink* link : links) Drain(link, f);
        CurrentTimeSource().SleepFor(kNanosecondsPerMillisecond / 2);
      }
    }
    f.cpu = CpuNanoseconds() - cpuStart;
    const int64_t settle = Now() + std::min(kSettleMs, trafficMs) * kNanosecondsPerMillisecond;
    while (Now() < settle) {
      for (NetGameLink* link : links) Drain(link, f);
      CurrentTimeSource().SleepFor(kNanosecondsPerMillisecond);
    }
    uint32_t wireEnd = 0;
    for (CommModule* m : modules) wireEnd += m->bytesSent.load();
    f.wireBytes = wireEnd - wireStart;
  }
  gLoss = 0;
  CloseLinks(pairs);
  return error;
}

// 32 pairs of plain sockets on the loopback; socket i's peer is socket i ^ 1.
struct PlainPairs {
  std::vector<int> fds;
  std::vector<sockaddr_in> addresses;
};

PlainPairs OpenPlain() {
  PlainPairs pairs;
  for (int i = 0; i < 2 * kLinks; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    pairs.fds.push_back(fd);
    pairs.addresses.push_back(a);
  }
  return pairs;
}

void ClosePlain(PlainPairs& pairs) {
  for (int fd : pairs.fds) close(fd);
}

void DrainPlain(const PlainPairs& pairs, Figures& f) {
  for (int fd : pairs.fds) {
    uint8_t in[kPayload];
    while (recv(fd, in, sizeof in, 0) == kPayload) {
      int64_t sent;
      std::memcpy(&sent, in, sizeof sent);
      f.latencies.push_back(Now() - sent);
    }
  }
}

bool SendPlain(const PlainPairs& pairs, size_t i, Figures& f) {
  uint8_t packet[kPayload] = {};
  const int64_t sent = Now();
  std::memcpy(packet, &sent, sizeof sent);
  const sockaddr_in& to = pairs.addresses[i ^ 1];
  if (sendto(pairs.fds[i], packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
      kPayload) {
    return false;
  }
  ++f.sent;
  f.wireBytes += kPayload;
  return true;
}

// The same pattern as plain datagrams: 32 pairs of sockets, both ways, polled by one loop.
void PlainTraffic(int64_t trafficMs, Figures& f) {
  PlainPairs pairs = OpenPlain();
  const int64_t period = kNanosecondsPerSecond / kRate;
  int64_t next = Now();
  const int64_t cpuStart = CpuNanoseconds();
  const int64_t rounds = std::max<int64_t>(1, trafficMs * kRate / 1000);
  for (int64_t round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < pairs.fds.size(); ++i) SendPlain(pairs, i, f);
    next += period;
    while (Now() < next) {
      DrainPlain(pairs, f);
      CurrentTimeSource().SleepFor(kNanosecondsPerMillisecond / 2);
    }
  }
  f.cpu = CpuNanoseconds() - cpuStart;
  DrainPlain(pairs, f);
  ClosePlain(pairs);
}

// The cost of a packet itself, with no 30 Hz pacing: each round every end sends one packet and
// the loop drains until all of them are in (or a second has passed), waking every tenth of a
// millisecond. Both ways wait alike, so the process CPU per delivered packet compares the game
// link's path (its receive thread included) with bare sendto and recv.
constexpr int64_t kBurstRounds = 400;
constexpr int64_t kBurstWaitNs = kNanosecondsPerMillisecond / 10;

template <typename Send, typename DrainAll>
void Bursts(int64_t rounds, size_t ends, Figures& f, Send send, DrainAll drainAll) {
  const int64_t cpuStart = CpuNanoseconds();
  for (int64_t round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < ends; ++i) send(i);
    const int64_t deadline = Now() + kNanosecondsPerSecond;
    for (;;) {
      drainAll();
      if (static_cast<int64_t>(f.latencies.size()) >= f.sent || Now() > deadline) break;
      CurrentTimeSource().SleepFor(kBurstWaitNs);
    }
  }
  f.cpu = CpuNanoseconds() - cpuStart;
}

// The server's ends (the even links, which share its port) send first, then the consoles'.
// `batched`: each side's sends of a round leave in one batch, as the server's network tick
// sends them (one sendmmsg for the server's port; each console's socket still has its own).
std::string LinkBursts(int64_t rounds, bool batched, Figures& f) {
  LinkPairs pairs;
  std::string error = OpenLinks(pairs);
  if (error.empty()) {
    std::vector<uint8_t> record = Record(kNetGameKindUnreliable);
    const size_t ends = pairs.links.size();
    Bursts(
        rounds, ends, f,
        [&](size_t i) {
          const size_t half = (ends + 1) / 2;
          const size_t link = i < half ? 2 * i : 2 * (i - half) + 1;
          if (batched && (i == 0 || i == half)) SocketSendBatchBegin();
          const int64_t sent = Now();
          std::memcpy(&record[kNetGamePacketHead], &sent, sizeof sent);
          if (NetGameLinkSend(pairs.links[link], reinterpret_cast<NetGamePacket*>(record.data()), 1) > 0) {
            ++f.sent;
          }
          if (batched && (i + 1 == half || i + 1 == ends)) SocketSendBatchFlush();
        },
        [&] {
          for (NetGameLink* link : pairs.links) Drain(link, f);
        });
  }
  CloseLinks(pairs);
  return error;
}

void PlainBursts(int64_t rounds, Figures& f) {
  PlainPairs pairs = OpenPlain();
  Bursts(
      rounds, pairs.fds.size(), f, [&](size_t i) { SendPlain(pairs, i, f); },
      [&] { DrainPlain(pairs, f); });
  ClosePlain(pairs);
}

double CpuMicrosecondsPerPacket(const Figures& f) {
  return f.latencies.empty() ? 0.0
                             : static_cast<double>(f.cpu) / 1e3 / static_cast<double>(f.latencies.size());
}

void BM_LinksAndPlain(benchmark::State& state) {
  if (!OnlyLoopbackInterface()) {
    state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
    return;
  }
  static const bool memoryStarted = (MemoryManager_Startup(), true);
  (void)memoryStarted;
  OnlineHookTable hooks;
  InstallOnlineHooks(&hooks);
  InstallOnlineHookTable(&hooks);
  const int64_t trafficMs = state.range(0);
  for (auto _ : state) {
    Figures unreliable, reliable, plain;
    std::string error = LinkTraffic(kNetGameKindUnreliable, 0.0, trafficMs, unreliable);
    if (error.empty()) error = LinkTraffic(9, 0.10, trafficMs, reliable);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    PlainTraffic(trafficMs, plain);
    Report(state, "kind5_", unreliable, trafficMs);
    Report(state, "reliable_loss10_", reliable, trafficMs);
    Report(state, "plain_", plain, trafficMs);
  }
}

// The cost of a packet alone, on its own so that a profile or a count of system calls sees
// nothing else.
void BM_PacketCost(benchmark::State& state) {
  if (!OnlyLoopbackInterface()) {
    state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
    return;
  }
  static const bool memoryStarted = (MemoryManager_Startup(), true);
  (void)memoryStarted;
  OnlineHookTable hooks;
  InstallOnlineHooks(&hooks);
  InstallOnlineHookTable(&hooks);
  const int64_t rounds = state.range(0);
  for (auto _ : state) {
    Figures linkBursts, batchedBursts, plainBursts;
    std::string error = LinkBursts(rounds, false, linkBursts);
    if (error.empty()) error = LinkBursts(rounds, true, batchedBursts);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    PlainBursts(rounds, plainBursts);
    const double linkPerPacket = CpuMicrosecondsPerPacket(linkBursts);
    const double batchedPerPacket = CpuMicrosecondsPerPacket(batchedBursts);
    const double plainPerPacket = CpuMicrosecondsPerPacket(plainBursts);
    state.counters["burst_link_cpu_us_per_packet"] = linkPerPacket;
    state.counters["burst_batched_link_cpu_us_per_packet"] = batchedPerPacket;
    state.counters["burst_plain_cpu_us_per_packet"] = plainPerPacket;
    state.counters["burst_link_over_plain"] = plainPerPacket > 0 ? linkPerPacket / plainPerPacket : 0.0;
    state.counters["burst_batched_link_over_plain"] =
        plainPerPacket > 0 ? batchedPerPacket / plainPerPacket : 0.0;
    state.counters["burst_link_delivered"] = static_cast<double>(linkBursts.latencies.size());
    state.counters["burst_link_sent"] = static_cast<double>(linkBursts.sent);
    state.counters["burst_batched_link_delivered"] = static_cast<double>(batchedBursts.latencies.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double minTime = traffic_period::RequestedMinTime(argc, argv);
  benchmark::RegisterBenchmark("BM_LinksAndPlain", BM_LinksAndPlain)
      ->ArgName("traffic_ms")
      ->Arg(traffic_period::TrafficMilliseconds(minTime, kTrafficMs))
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // A smoke run (a fifth of a second of traffic) takes a tenth of the rounds.
  const int64_t trafficMs = traffic_period::TrafficMilliseconds(minTime, kTrafficMs);
  benchmark::RegisterBenchmark("BM_PacketCost", BM_PacketCost)
      ->ArgName("rounds")
      ->Arg(std::max<int64_t>(10, kBurstRounds * trafficMs / kTrafficMs))
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
