#include "net/session_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the hooks were asked, in order.
std::vector<std::string> gCalls;

void Queue(int32_t player) { gCalls.push_back("queue " + std::to_string(player)); }
void Removed(int32_t player) { gCalls.push_back("removed " + std::to_string(player)); }
void Write() { gCalls.push_back("write"); }

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    SessionManager::LostConnectionHooks hooks;
    hooks.queueScoreReport = Queue;
    hooks.playerRemoved = Removed;
    hooks.writeStats = Write;
    SessionManager::SetLostConnectionHooks(hooks);
  }
  void TearDown() override { SessionManager::SetLostConnectionHooks({}); }

  SessionManager sessions;
};

struct LostCase {
  const char* what;
  uint32_t remoteId;
  std::vector<std::string> calls;
};

TEST_F(SessionManagerTest, ALostConnectionQueuesTheReportRemovesThePlayerAndWritesTheFile) {
  sessions.AddConnection(7001, 3);
  sessions.AddConnection(7002, -1);  // joined, no player index given yet
  sessions.AddConnection(7003, 0);
  const LostCase cases[] = {
      {"known player", 7001, {"queue 3", "removed 3", "write"}},
      {"the same connection again", 7001, {"write"}},
      {"unknown remote id", 4242, {"write"}},
      {"connection without a player", 7002, {"write"}},
      {"player index 0", 7003, {"queue 0", "removed 0", "write"}},
  };
  for (const LostCase& c : cases) {
    gCalls.clear();
    sessions.OnConnectionLost(c.remoteId);
    EXPECT_EQ(gCalls, c.calls) << c.what;
  }
  EXPECT_EQ(sessions.ConnectionCount(), 0);
}

TEST_F(SessionManagerTest, SlotsAreReusedButIdsAreNot) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < SessionManager::kConnectionSlots; ++i) {
    ids.push_back(sessions.AddConnection(100 + i, i));
    EXPECT_EQ(ids.back(), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(sessions.AddConnection(999, 0), SessionManager::kNoConnection);
  sessions.OnConnectionLost(105);
  EXPECT_FALSE(sessions.HasConnection(ids[5]));
  const uint32_t next = sessions.AddConnection(999, 5);
  EXPECT_EQ(next, 32u);
  EXPECT_TRUE(sessions.HasConnection(next));
  EXPECT_FALSE(sessions.HasConnection(ids[5]));
  sessions.CloseConnection(12345);  // unknown: nothing
  EXPECT_EQ(sessions.ConnectionCount(), SessionManager::kConnectionSlots);
}

TEST_F(SessionManagerTest, WithoutHooksALostConnectionStillClosesIt) {
  SessionManager::SetLostConnectionHooks({});
  const uint32_t id = sessions.AddConnection(7001, 3);
  sessions.OnConnectionLost(7001);
  EXPECT_FALSE(sessions.HasConnection(id));
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
