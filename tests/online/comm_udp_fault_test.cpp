// UDP comm under faults of our own making: the socket function table's loader wraps sendto
// with seeded loss, duplicates and 0-40 ms of jitter (which also reorders), on both records of
// a connection. Reliable packets must arrive once and in order, unreliable ones at most once
// with their losses counted, and the redundancy limit must rise under loss and fall back once
// the line is clean.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "online/links/comm_udp.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace comm_udp_fault_test {
namespace {

using online_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Datagrams held back for their jitter are sent by one thread when due.
class JitterLine {
 public:
  explicit JitterLine(uint32_t seed) : random_(seed) {
    thread_ = std::thread([this] { Run(); });
  }
  ~JitterLine() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Set(double loss, double duplicate, int maxJitterMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    loss_ = loss;
    duplicate_ = duplicate;
    maxJitter_ = maxJitterMs;
  }
  ssize_t Send(int fd, const void* data, size_t length, int flags, const sockaddr* to,
               socklen_t toLength) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<int> jitter(0, maxJitter_);
    ++sent_;
    if (chance(random_) < loss_) {
      ++lost_;
      return static_cast<ssize_t>(length);
    }
    const int copies = chance(random_) < duplicate_ ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      Held held;
      // Its own descriptor: the layer may close (and reuse) the socket's before it is due.
      held.fd = ::dup(fd);
      if (held.fd < 0) continue;
      held.flags = flags | MSG_NOSIGNAL;
      const auto* bytes = static_cast<const uint8_t*>(data);
      held.data.assign(bytes, bytes + length);
      std::memcpy(&held.to, to, std::min<size_t>(toLength, sizeof held.to));
      held.toLength = toLength;
      queue_.emplace(Clock::now() + std::chrono::milliseconds(jitter(random_)) +
                         std::chrono::nanoseconds(++order_),
                     std::move(held));
    }
    wake_.notify_all();
    return static_cast<ssize_t>(length);
  }
  int lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }
  // Waits until nothing is held back (the queue only drains; it never waits on the records).
  bool Drained() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
  }

 private:
  struct Held {
    int fd = -1;
    int flags = 0;
    std::vector<uint8_t> data;
    sockaddr_in to{};
    socklen_t toLength = 0;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Held held = std::move(first->second);
      queue_.erase(first);
      ::sendto(held.fd, held.data.data(), held.data.size(), held.flags,
               reinterpret_cast<const sockaddr*>(&held.to), held.toLength);
      ::close(held.fd);
    }
    for (auto& item : queue_) ::close(item.second.fd);
    queue_.clear();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::mt19937 random_;
  double loss_ = 0, duplicate_ = 0;
  int maxJitter_ = 0;
  int sent_ = 0, lost_ = 0;
  uint64_t order_ = 0;
  std::multimap<Clock::time_point, Held> queue_;
  bool stop_ = false;
  std::thread thread_;
};

JitterLine* gLine = nullptr;
std::atomic<uint32_t> gHighestLimit{0};

// Called for every packet appended to a datagram, under the module's lock: the limit as the
// transmit saw it.
void NoteLimit(CommModule*, const void*, int32_t, uint32_t) {
  const uint32_t limit = CommUdpRedundancyLimit();
  uint32_t seen = gHighestLimit.load();
  while (limit > seen && !gHighestLimit.compare_exchange_weak(seen, limit)) {
  }
}

ssize_t JitterySendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                      socklen_t toLength) {
  return gLine->Send(fd, data, length, flags, to, toLength);
}

bool JitteryLoader(SocketApiTable* table) {
  if (!SocketApiLoadPosix(table)) return false;
  table->sendto = &JitterySendto;
  return true;
}

struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

struct Received {
  std::vector<std::string> reliable, unreliable;
  void Take(CommModule* m) {
    char buffer[600];
    int32_t n;
    while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) {
      std::string p(buffer, static_cast<size_t>(n));
      (p[0] == 'r' ? reliable : unreliable).push_back(p);
    }
  }
};

std::string Packet(char kind, char side, int i) {
  return std::string(1, kind) + side + std::to_string(10000 + i);
}

class CommUdpFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLine = &line_;
    SocketApiSetLoader(&JitteryLoader);
    ASSERT_EQ(0, SocketCreate(2));
  }
  void TearDown() override {
    listener_.reset();
    connector_.reset();
    SocketDestroy(0);
    SocketApiSetLoader(nullptr);
    gLine = nullptr;
  }
  JitterLine line_{20261215};
  Module listener_{CommUdpConstruct(254, 256, 256)};
  Module connector_{CommUdpConstruct(254, 256, 256)};
};

TEST_F(CommUdpFaultTest, LossDuplicatesAndJitterOnBothSides) {
  line_.Set(0.10, 0.05, 40);
  CommModule* a = listener_.get();
  CommModule* b = connector_.get();
  ASSERT_EQ(0, a->listen(a, "0.0.0.0:4858#fault"));
  ASSERT_EQ(0, b->connect(b, "127.0.0.1:4858#fault"));
  ASSERT_TRUE(WaitUntil([&] {
    return a->status(a) == kCommStatusOnline && b->status(b) == kCommStatusOnline;
  }, 60));

  gHighestLimit = 0;
  a->sendHook = &NoteLimit;
  b->sendHook = &NoteLimit;
  constexpr int kTicks = 100;
  constexpr int kBurst = 3;  // reliable packets per tick: several unacknowledged at once
  constexpr int kCount = kTicks * kBurst;
  Received atA, atB;
  for (int i = 0; i < kTicks; ++i) {
    for (CommModule* m : {a, b}) {
      const char side = m == a ? 'a' : 'b';
      for (int k = 0; k < kBurst; ++k) {
        const std::string r = Packet('r', side, i * kBurst + k);
        ASSERT_TRUE(WaitUntil([&] {
          return m->send(m, r.data(), static_cast<int32_t>(r.size()), 0) >= 1;
        }, 60));
      }
      const std::string u = Packet('u', side, i);
      EXPECT_EQ(1, m->send(m, u.data(), static_cast<int32_t>(u.size()), kCommSendUnreliable));
    }
    atA.Take(a);
    atB.Take(b);
    // A game's pace: unreliable numbers are only 7 bits, and a receiver tells late packets
    // from new ones within 32 numbers.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  ASSERT_TRUE(WaitUntil([&] {
    atA.Take(a);
    atB.Take(b);
    return atA.reliable.size() >= kCount && atB.reliable.size() >= kCount;
  }, 180));

  for (char from : {'a', 'b'}) {
    SCOPED_TRACE(std::string("sent by ") + from);
    Received& got = from == 'a' ? atB : atA;
    CommModule* receiver = from == 'a' ? b : a;
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) expected.push_back(Packet('r', from, i));
    EXPECT_EQ(expected, got.reliable);  // once each, in order

    std::vector<std::string> sorted = got.unreliable;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()))
        << "an unreliable packet came twice";
    for (const std::string& p : sorted) {
      EXPECT_EQ(0u, p.rfind(std::string("u") + from, 0)) << p;
    }
    EXPECT_LT(got.unreliable.size(), static_cast<size_t>(kTicks)) << "10% loss lost nothing";
    // What did not come was counted lost, bar a few reordered past the receiver's memory.
    EXPECT_GE(receiver->packetsLost.load() + got.unreliable.size(),
              static_cast<size_t>(kTicks) * 9 / 10);
  }
  EXPECT_GT(line_.lost(), 0);
  EXPECT_GT(gHighestLimit.load(), kCommUdpRedundancyStart) << "losses never raised the redundancy";

  // A clean line: once everything is acknowledged, the next packet fits whole and the limit
  // goes back to its start.
  line_.Set(0, 0, 0);
  ASSERT_TRUE(WaitUntil([&] {
    atA.Take(a);
    atB.Take(b);
    return a->send(a, nullptr, 0, 0) == 1 && b->send(b, nullptr, 0, 0) == 1;
  }, 120));
  ASSERT_EQ(1, a->send(a, "r-last", 6, 0));
  EXPECT_TRUE(WaitUntil([] { return CommUdpRedundancyLimit() == kCommUdpRedundancyStart; }, 60));
  EXPECT_TRUE(WaitUntil([&] {
    atB.Take(b);
    return !atB.reliable.empty() && atB.reliable.back() == "r-last";
  }, 60));
  EXPECT_TRUE(WaitUntil([&] { return line_.Drained(); }, 60));
}

}  // namespace
}  // namespace comm_udp_fault_test
