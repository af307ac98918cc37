// The lobby's ping manager on a manual clock with real echo replies from loopback
// addresses: entry reuse, the 255-second marks and the 60-second use window, the pace of
// one ping per 100 ms, and callbacks that are always answered once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_ping_manager.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

namespace lobby_ping_manager_test {
namespace {

using online_test::ManualClock;
using online_test::WaitUntil;

std::string Key(uint32_t address) {
  alignas(4) char text[64];
  SocketAddrToHexText(text, address);
  return text;
}
// 127.0.0.n: every one answers on the loopback.
std::string Local(int n) { return Key(0x7F000000u + static_cast<uint32_t>(n)); }

struct Answer {
  std::string address;
  int32_t time;
  bool success;
};

void Record(LobbyPing*, const char* address, const PingResponseRecord* result, int32_t time, void* user) {
  static_cast<std::vector<Answer>*>(user)->push_back({address, time, result != nullptr});
}

struct Sends {
  int count = 0;
  bool drop = false;  // claim every packet as sent, so that none is answered
};

int32_t CountingHook(SocketRecord*, int32_t, const void*, int32_t length, const sockaddr*, void* user) {
  auto* sends = static_cast<Sends*>(user);
  ++sends->count;
  return sends->drop ? length : 0;
}

class LobbyPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(now_);
    ASSERT_EQ(SocketCreate(2), 0);
    SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&CountingHook), &sends_);
    manager_ = LobbyPingCreate(10);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    LobbyPingDestroy(manager_);
    SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
    SocketDestroy(0);
  }
  void Advance(uint64_t milliseconds) { clock_.SetMilliseconds(now_ += milliseconds); }
  // Runs updates, a second apart, for `seconds` seconds.
  void RunSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      Advance(1000);
      LobbyPingUpdate(manager_);
    }
  }
  bool Has(const std::string& address) {
    for (int i = 0; i < manager_->count; ++i) {
      if (address == manager_->entries[i].addressText) return true;
    }
    return false;
  }

  ManualClock clock_;
  uint64_t now_ = 5000000;
  Sends sends_;
  LobbyPing* manager_ = nullptr;
  std::vector<Answer> answers_;
};

TEST_F(LobbyPingTest, ARealPingGivesItsTimeAndCallsBackOnce) {
  EXPECT_EQ(LobbyPingCreate(3), manager_);  // one manager for every user
  LobbyPingDestroy(manager_);
  EXPECT_EQ(LobbyPingGet(manager_, Local(1).c_str(), &Record, &answers_), -1);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 1);
  // The clock stands still: the answer reads 1 ms.
  ASSERT_TRUE(WaitUntil([&] {
    LobbyPingUpdate(manager_);
    return !answers_.empty();
  }));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].success);
  EXPECT_EQ(answers_[0].time, 1);
  EXPECT_EQ(answers_[0].address, Local(1));
  EXPECT_EQ(LobbyPingGet(manager_, Local(1).c_str(), nullptr, nullptr), 1);
  // A refresh pings again; the callback was used up.
  LobbyPingRefreshAll(manager_);
  Advance(100);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 2);
  ASSERT_TRUE(WaitUntil([&] {
    LobbyPingUpdate(manager_);
    return (manager_->entries[0].status & kLobbyPingSent) == 0;
  }));
  EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(LobbyPingTest, PingsArePacedAtOnePerHundredMilliseconds) {
  sends_.drop = true;
  for (int n = 1; n <= 6; ++n) LobbyPingGet(manager_, Local(n).c_str(), nullptr, nullptr);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 1);  // the first may go at once
  Advance(99);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 1);
  Advance(1);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 2);
  Advance(350);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 5);
  Advance(1000);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, 6);  // only the pending ones: each is pinged once
}

TEST_F(LobbyPingTest, TheEleventhAddressTakesTheLeastRecentlyUsedEntry) {
  sends_.drop = true;
  for (int n = 1; n <= 10; ++n) {
    LobbyPingGet(manager_, Local(n).c_str(), nullptr, nullptr);
    RunSeconds(1);
  }
  // 127.0.0.3 is the oldest once 1 and 2 are asked for again.
  LobbyPingGet(manager_, Local(1).c_str(), nullptr, nullptr);
  LobbyPingGet(manager_, Local(2).c_str(), nullptr, nullptr);
  RunSeconds(1);
  EXPECT_EQ(LobbyPingGet(manager_, Local(11).c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(manager_->count, 10);
  EXPECT_TRUE(Has(Local(11)));
  EXPECT_FALSE(Has(Local(3)));
  EXPECT_TRUE(Has(Local(1)));
  EXPECT_TRUE(Has(Local(4)));
}

TEST_F(LobbyPingTest, AnEvictedEntrysWaitingCallbackHearsOfTheFailure) {
  for (int n = 1; n <= 10; ++n) LobbyPingGet(manager_, Local(n).c_str(), &Record, &answers_);
  LobbyPingGet(manager_, Local(11).c_str(), &Record, &answers_);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].address, Local(1));  // all equally old: the first
  EXPECT_FALSE(answers_[0].success);
  EXPECT_FALSE(Has(Local(1)));
}

TEST_F(LobbyPingTest, EntriesNotUsedForSixtySecondsGoAtTheirMark) {
  sends_.drop = true;
  LobbyPingGet(manager_, Local(1).c_str(), nullptr, nullptr);
  LobbyPingGet(manager_, Local(2).c_str(), nullptr, nullptr);
  RunSeconds(200);
  LobbyPingGet(manager_, Local(2).c_str(), nullptr, nullptr);  // used 199 s after its ping
  RunSeconds(55);
  EXPECT_TRUE(Has(Local(1)));
  const int sendsBefore = sends_.count;
  RunSeconds(1);  // 255 s after both were pinged and stamped
  EXPECT_FALSE(Has(Local(1)));
  EXPECT_TRUE(Has(Local(2)));
  EXPECT_EQ(sends_.count, sendsBefore + 1);  // the renewed entry is pinged again
  // A single jump of many seconds (a level load) passes the next mark too: the entry
  // unused since goes, however far the counter moved.
  Advance(600 * 1000);
  LobbyPingUpdate(manager_);
  EXPECT_FALSE(Has(Local(2)));
  EXPECT_EQ(manager_->count, 0);
}

TEST_F(LobbyPingTest, TimeOutsFailRefusalsWaitAndForgottenEntriesAreFree) {
  sends_.drop = true;
  LobbyPingGet(manager_, Local(1).c_str(), &Record, &answers_);
  LobbyPingUpdate(manager_);
  Advance(5001);
  LobbyPingUpdate(manager_);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].success);
  EXPECT_EQ(LobbyPingGet(manager_, Local(1).c_str(), nullptr, nullptr), -2);

  // A text the module refuses (address 0) stays pending and ends the pass: the entry
  // behind it waits.
  LobbyPingForget(manager_, Local(1).c_str());
  EXPECT_EQ(LobbyPingForget(manager_, Local(1).c_str()), 0);
  LobbyPingGet(manager_, "$00", nullptr, nullptr);  // takes the forgotten entry
  EXPECT_EQ(manager_->count, 1);
  LobbyPingGet(manager_, Local(2).c_str(), nullptr, nullptr);
  const int sendsBefore = sends_.count;
  Advance(1000);
  LobbyPingUpdate(manager_);
  EXPECT_EQ(sends_.count, sendsBefore);
  EXPECT_NE(manager_->entries[0].status & kLobbyPingPending, 0);
  EXPECT_NE(manager_->entries[1].status & kLobbyPingPending, 0);

  // Cancelling a waiting callback tells it of the failure once.
  answers_.clear();
  LobbyPingGet(manager_, Local(3).c_str(), &Record, &answers_);
  LobbyPingCancel(manager_, Local(3).c_str());
  LobbyPingCancel(manager_, nullptr);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].success);
}

TEST_F(LobbyPingTest, ServerPingsGoToTheServerCallback) {
  struct Seen {
    int calls = 0;
    int32_t time = 0;
    uint8_t numeric = 0;
  } seen;
  const LobbyPingServerFn onAnswer = [](LobbyPing*, const PingResponseRecord* result, int32_t time,
                                       void* user) {
    auto* s = static_cast<Seen*>(user);
    ++s->calls;
    s->time = time;
    s->numeric = result->numeric;
  };
  // With every record of the ping module pending the ping is refused, and said so.
  sends_.drop = true;
  ProtoPingState* module = manager_->ping;
  for (uint32_t n = 0; module->pendingCount < module->maxPending; ++n) {
    ASSERT_GE(ProtoPingRequestAddr(module, 0x7F000100u + n, nullptr, 0, 0, 0), 0);
  }
  EXPECT_EQ(LobbyPingServer(manager_, 0x7F000001, onAnswer, &seen), -1);
  Advance(5001);
  LobbyPingUpdate(manager_);  // the refused ones time out: their records are free again
  ASSERT_EQ(module->pendingCount, 0);
  sends_.drop = false;
  seen.calls = 0;
  ASSERT_EQ(LobbyPingServer(manager_, 0x7F000001, onAnswer, &seen), 0);
  ASSERT_TRUE(WaitUntil([&] {
    LobbyPingUpdate(manager_);
    return seen.calls > 0;
  }));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.time, 1);
  EXPECT_EQ(seen.numeric, 1);
  EXPECT_EQ(manager_->count, 0);
}

}  // namespace
}  // namespace lobby_ping_manager_test
