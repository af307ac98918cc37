// The chat's filter round trip on the server: the request text, the pending entry that the
// reply finds by key, who the broadcast goes to, and the rates, on a manual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_chat.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/wire/bit_stream.h"
#include "platform/print.h"
#include "support/recorded_messages.h"

namespace net_chat_test {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

uint32_t Id(uint32_t owner, uint32_t serial) { return (owner << 24) | serial; }

std::vector<uint8_t> ChatText(uint32_t sender, bool teamOnly, const std::string& text) {
  BitStream s;
  WriteChatText(s, sender, teamOnly, text.c_str());
  return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetByteLength());
}

class ChatFixture : public testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock);
    savedMakers = InstalledNetManagerMakers();
    savedRules = GetNetGameServices();
    // Teams 1-3 and same-team routing, whatever an earlier test left installed.
    NetGameServices rules = savedRules;
    rules.isTeamGame = nullptr;
    InstallNetGameServices(rules);
    NetManagerMakers makers;
    makers.makeChat = []() -> NetChat* { return new NetChat(); };
    makers.destroyChat = [](NetChat* chat) { delete chat; };
    InstallNetManagerMakers(makers);
    // The filter as the online server installs it: each object made from now on takes it.
    NetChatFilter filter;
    filter.request = [this](const char* text, uint32_t key) {
      requests.push_back(text);
      keys.push_back(key);
      return nextIdent++;
    };
    filter.cancel = [this](int32_t ident, uint32_t) { cancelled.push_back(ident); };
    InstallNetChatFilter(filter);
    CreateNetManagers();
    ASSERT_NE(GetNetChat(), nullptr);
    GetAvatarManager()->Reset();
    recording = std::make_unique<test_support::MessageRecording>();
  }
  void TearDown() override {
    recording.reset();
    DestroyNetManagers();
    InstallNetChatFilter({});
    InstallNetManagerMakers(savedMakers);
    InstallNetGameServices(savedRules);
    SetTimeSource(nullptr);
  }
  NetChat& Chat() { return *GetNetChat(); }
  ServerAvatar& Join(uint32_t owner, uint32_t serial, int32_t team) {
    ServerAvatar* avatar = GetAvatarManager()->AddAvatar(Id(owner, serial), "p", team);
    EXPECT_NE(avatar, nullptr);
    return *avatar;
  }
  uint32_t TakeKey() {
    if (keys.empty()) return 0;
    const uint32_t key = keys.front();
    keys.pop_front();
    return key;
  }
  std::vector<SentMessage>& Sent() { return test_support::RecordedMessages(); }

  ManualTimeSource clock{100 * kSecond};
  NetManagerMakers savedMakers;
  NetGameServices savedRules;
  std::unique_ptr<test_support::MessageRecording> recording;
  std::vector<std::string> requests;
  std::deque<uint32_t> keys;
  std::vector<int32_t> cancelled;
  int32_t nextIdent = 1;
};

// The team-only line of owner 3, serial 19, and where each kind of line goes.
TEST_F(ChatFixture, TheEntryNamesSenderAndAudienceWhateverTheReplySays) {
  static bool teams = true;
  NetGameServices rules = savedRules;
  rules.isTeamGame = [] { return teams; };
  InstallNetGameServices(rules);
  ServerAvatar& talker = Join(3, 19, 1);
  Join(5, 2, 2);
  Join(7, 4, 1);
  const PeerMask teamOne = (1u << 3) | (1u << 7);
  const struct {
    const char* what;
    bool teamGame;
    bool teamOnly;
    const char* reply;  // the service's TEXT
    PeerMask mask;
    const char* line;
  } cases[] = {
      {"team-only, its team", true, true, "103000013 hi", teamOne, "hi"},
      {"to all", true, false, "003000013 h*", kEveryPeer, "h*"},
      {"team-only without teams: all", false, true, "103000013 hi", kEveryPeer, "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    teams = c.teamGame;
    Sent().clear();
    requests.clear();
    clock.Advance(10 * kSecond);
    ASSERT_TRUE(Chat().SendText("hi", c.teamOnly, talker));
    EXPECT_EQ(requests, (std::vector<std::string>{c.teamOnly ? "103000013 hi" : "003000013 hi"}));
    EXPECT_TRUE(Chat().OnFilterReply(TakeKey(), c.reply));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].messageId, kNetMessageChat);
    EXPECT_EQ(Sent()[0].mask, c.mask);
    EXPECT_EQ(Sent()[0].bytes, ChatText(Id(3, 19), c.teamOnly, c.line));
    EXPECT_EQ(Chat().PendingCount(), 0);
  }
}

TEST_F(ChatFixture, RepliesThatFindNoLiveSenderOrNoTextSendNothing) {
  ServerAvatar& talker = Join(3, 19, 1);
  const struct {
    const char* what;
    const char* reply;
    bool failed;
  } cases[] = {
      {"no TEXT field", nullptr, false},
      {"nothing after the prefix", "103000013 ", false},
      {"an error status", "103000013 hi", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.Advance(10 * kSecond);
    ASSERT_TRUE(Chat().SendText("hi", true, talker));
    const uint32_t key = TakeKey();
    NetChatFilterCompleted(key, c.failed, c.reply);
    EXPECT_EQ(Chat().FindPending(key), nullptr);
    // The entry is gone: the same reply again finds nothing.
    EXPECT_FALSE(Chat().OnFilterReply(key, "103000013 hi"));
  }
  // A reply naming another sender or flag answers another line (one the service skipped).
  for (const char* other : {"005000002 hey", "003000013 hi"}) {
    clock.Advance(10 * kSecond);
    ASSERT_TRUE(Chat().SendText("hi", true, talker));
    EXPECT_FALSE(Chat().OnFilterReply(TakeKey(), other)) << other;
  }
  EXPECT_FALSE(Chat().OnFilterReply(0, "103000013 hi")) << "no entry has key 0";
  EXPECT_FALSE(Chat().OnFilterReply(0xFFFFFFF0u, "103000013 hi")) << "no such entry";

  // The sender left and a newcomer took his very id before the reply came.
  clock.Advance(10 * kSecond);
  ASSERT_TRUE(Chat().SendText("bye", false, talker));
  GetAvatarManager()->RemoveByNetId(Id(3, 19));
  Join(3, 19, 1);
  EXPECT_FALSE(Chat().OnFilterReply(TakeKey(), "003000013 bye"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ChatFixture, TheLongestLineTravelsWhole) {
  ServerAvatar& talker = Join(3, 19, 1);
  const std::string line(255, 'q');
  ASSERT_TRUE(Chat().SendText(line.c_str(), false, talker));
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 265u);
  EXPECT_TRUE(Chat().OnFilterReply(TakeKey(), requests[0].c_str()));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].bytes, ChatText(Id(3, 19), false, line));
}

TEST_F(ChatFixture, RatesOnTheProgramsClock) {
  ServerAvatar& a = Join(1, 1, 1);
  const bool general = PRINT_getchannel(kPrintChannelGeneral);
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  // Four lines at once, then one each 2.5 s; answered at once, so that only the rate counts.
  int sent = 0;
  auto say = [&](ServerAvatar& who) {
    const bool out = Chat().SendText("x", false, who);
    if (out) Chat().OnFilterReply(TakeKey(), "001000001 x");
    sent += out ? 1 : 0;
    return out;
  };
  for (int i = 0; i < 6; ++i) say(a);
  EXPECT_EQ(sent, 4);
  clock.Advance(2 * kSecond);
  EXPECT_FALSE(say(a));
  clock.Advance(kSecond / 2);
  EXPECT_TRUE(say(a));
  EXPECT_FALSE(say(a));
  EXPECT_EQ(Chat().DroppedLines(), 4u);

  // Two of a player's lines in the filter at once; eight in all.
  clock.Advance(60 * kSecond);
  keys.clear();
  EXPECT_TRUE(Chat().SendText("1", false, a));
  EXPECT_TRUE(Chat().SendText("2", false, a));
  EXPECT_FALSE(Chat().SendText("3", false, a)) << "a third in the filter";
  for (uint32_t owner = 2; owner <= 4; ++owner) {
    ServerAvatar& other = Join(owner, owner, 1);
    EXPECT_TRUE(Chat().SendText("a", false, other));
    EXPECT_TRUE(Chat().SendText("b", false, other));
  }
  EXPECT_EQ(Chat().PendingCount(), NetChat::kMaxPending);
  ServerAvatar& ninth = Join(9, 9, 1);
  EXPECT_FALSE(Chat().SendText("c", false, ninth)) << "the filter is full";

  // Thirty seconds unanswered: the entries go, their requests are cancelled, and a reply
  // after that finds nothing.
  const uint32_t late = keys.front();
  clock.Advance(30 * kSecond);
  EXPECT_TRUE(Chat().SendText("c", false, ninth));
  EXPECT_EQ(Chat().PendingCount(), 1);
  EXPECT_EQ(cancelled.size(), static_cast<size_t>(NetChat::kMaxPending));
  Sent().clear();
  EXPECT_FALSE(Chat().OnFilterReply(late, "001000001 1"));
  EXPECT_TRUE(Sent().empty());

  // One WARNING for the drops of the first minute, one for those of the next.
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, general);
  size_t warnings = 0;
  for (size_t at = out.find("WARNING: chat of"); at != std::string::npos;
       at = out.find("WARNING: chat of", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << out;
}

TEST_F(ChatFixture, TheChatsEndCancelsItsRequestsAndALateReplyFindsNothing) {
  ServerAvatar& a = Join(1, 1, 1);
  ASSERT_TRUE(Chat().SendText("one", false, a));
  ASSERT_TRUE(Chat().SendText("two", false, a));
  const uint32_t key = keys.front();
  DestroyNetManagers();
  EXPECT_EQ(cancelled, (std::vector<int32_t>{1, 2}));
  NetChatFilterCompleted(key, false, "001000001 one");  // no chat object now
  // The next game's chat does not take the earlier game's keys.
  CreateNetManagers();
  GetAvatarManager()->Reset();
  Join(1, 1, 1);
  EXPECT_FALSE(Chat().OnFilterReply(key, "001000001 one"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ChatFixture, AFailedRequestLeavesNoEntry) {
  ServerAvatar& a = Join(1, 1, 1);
  Chat().SetFilterRequestHook([](const char*, uint32_t) { return -2; });
  EXPECT_FALSE(Chat().SendText("x", false, a));
  EXPECT_EQ(Chat().PendingCount(), 0);
  EXPECT_TRUE(cancelled.empty());
}

}  // namespace
}  // namespace net_chat_test
