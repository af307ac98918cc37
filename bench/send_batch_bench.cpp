// One send tick of a full server through the socket layer: a 100-byte datagram to each of 32
// peers from the one game port, as one sendto each and as one batch (sendmmsg), alternating in
// one loop. Figures: system calls per tick, and thread CPU per datagram of each way.
// Run it inside a private network namespace: tools/netns/isolated build/release/bench/send_batch_bench

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "online/core/online_hooks.h"
#include "server/online/online_pool_hooks.h"
#include "online/sockets/socket_layer.h"
#include "support/private_network.h"
#include "system/memory_manager.h"

namespace {

// Sends the same tick twice per pass from one socket of the layer, first unbatched and then
// between batch begin and flush, and adds up the thread CPU time of each way separately. The
// receivers are plain loopback sockets that are emptied between passes. The results are the
// counters computed after the loop, not the benchmark's own time, which covers both ways together.
// Set-up has a fixed order: memory manager, hooks, then the socket layer.
constexpr int kPeers = 32;
constexpr int kDatagram = 100;

// Counts CPU time of the calling thread alone, so waiting and the work of other threads stay out.
// Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
int64_t ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

sockaddr_in LoopbackPort(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void BM_SendTick32Peers(benchmark::State& state) {
  if (!OnlyLoopbackInterface()) {
    state.SkipWithError("run inside a private network namespace (tools/netns/isolated)");
    return;
  }
  // A function static, because the library may enter this function several times while it settles
  // on an iteration count, and the start must happen once.
  static const bool memoryStarted = (MemoryManager_Startup(), true);
  (void)memoryStarted;
  OnlineHookTable hooks;
  InstallOnlineHooks(&hooks);
  InstallOnlineHookTable(&hooks);
  if (SocketCreate(2) != 0) {
    state.SkipWithError("the socket layer did not start");
    return;
  }
  SocketRecord* port = SocketOpen(AF_INET, kSocketDatagram, 0);
  const sockaddr_in any = LoopbackPort(0);
  SocketBind(port, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  std::vector<int> peers;
  std::vector<sockaddr_in> addresses;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = LoopbackPort(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Binding to port 0 lets the kernel pick a free port; getsockname writes the chosen one back
    // into address, which then serves as the destination.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    peers.push_back(fd);
    addresses.push_back(address);
  }
  uint8_t datagram[kDatagram] = {};
  auto tick = [&] {
    for (const sockaddr_in& to : addresses) {
      SocketSendto(port, datagram, kDatagram, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    }
  };
  int64_t singleNs = 0;
  int64_t batchedNs = 0;
  const SocketSendBatchCalls before = SocketSendBatchCallsOnThisThread();
  for (auto _ : state) {
    int64_t start = ThreadCpuNanoseconds();
    tick();
    singleNs += ThreadCpuNanoseconds() - start;
    start = ThreadCpuNanoseconds();
    SocketSendBatchBegin();
    tick();
    // The flush belongs to the timed span: datagrams still held in the batch are sent here, and
    // their cost would otherwise be lost.
    SocketSendBatchFlush();
    batchedNs += ThreadCpuNanoseconds() - start;
    // Each peer has been sent two datagrams by now. They are drained outside both measured spans,
    // since unread ones would pile up in the receive buffers over the passes.
    state.PauseTiming();
    uint8_t sink[kDatagram];
    for (int fd : peers) {
      while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
    state.ResumeTiming();
  }
  const SocketSendBatchCalls after = SocketSendBatchCallsOnThisThread();
  const double ticks = static_cast<double>(state.iterations());
  if (ticks > 0) {
    // This figure is set, not measured: one call per peer. The batched one comes from the thread's
    // call counts before and after the loop, divided by the passes.
    state.counters["single_calls_per_tick"] = kPeers;
    state.counters["batched_calls_per_tick"] =
        static_cast<double>((after.batched - before.batched) + (after.single - before.single)) /
        ticks;
    state.counters["single_cpu_ns_per_datagram"] =
        static_cast<double>(singleNs) / (ticks * kPeers);
    state.counters["batched_cpu_ns_per_datagram"] =
        static_cast<double>(batchedNs) / (ticks * kPeers);
    // Below 1 the batch costs less CPU; 0.0 stands for no measured time.
    state.counters["batched_over_single"] =
        singleNs > 0 ? static_cast<double>(batchedNs) / static_cast<double>(singleNs) : 0.0;
  }
  for (int fd : peers) ::close(fd);
  SocketClose(port);
  SocketDestroy(0);
}
BENCHMARK(BM_SendTick32Peers);

}  // namespace
