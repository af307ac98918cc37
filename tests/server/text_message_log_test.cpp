/*
 * Exercises the text log, the hand-signal lookups, the message hooks and the server status. The
 * log tests fill a local TextMessageLog with Add, read it back with Get and age it with Update.
 * The hook tests install callbacks that record into vectors, call the sending functions and
 * compare who received what. Those hooks outlive a single call, so the fixture installs them
 * before each test and replaces them with empty ones afterwards.
 */
#include "server/game_network/text_message_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/game_network/server_status.h"

namespace text_message_log_test {
namespace {

// Null becomes a visible word, so a missing entry fails a comparison with readable output instead
// of being dereferenced.
std::u16string Text(const TextMessageLog::Entry* entry) {
  return entry ? std::u16string(entry->text) : u"<none>";
}

// Senders are handed to the log by address, so these two must stay separate objects.
const int kAlice = 1;
const int kBob = 2;

TEST(TextMessageLog, SixChatLinesKeepTheLastFive) {
  TextMessageLog log;
  EXPECT_EQ(log.Get(TextMessageLog::kChat, 1), nullptr);
  const std::u16string lines[] = {u"one", u"two", u"three", u"four", u"five", u"six"};
  // The six lines share one sender and still push each other along: chat does not drop a repeated
  // sender as the message list below does.
  for (const std::u16string& line : lines) log.Add(kMessageKindChat, line.c_str(), &kAlice);
  EXPECT_EQ(log.ChatLineCount(), 5);
  EXPECT_FLOAT_EQ(log.ChatTicksLeft(), TextMessageLog::kChatTicks);
  // Steps back count from 1 at the newest line, so back 5 reads "two" and "one" has fallen out.
  // Steps 0 and 6 give null.
  const std::u16string expected[] = {u"six", u"five", u"four", u"three", u"two"};
  for (int back = 1; back <= 5; ++back) {
    EXPECT_EQ(Text(log.Get(TextMessageLog::kChat, back)), expected[back - 1]) << back;
  }
  EXPECT_EQ(log.Get(TextMessageLog::kChat, 0), nullptr);
  EXPECT_EQ(log.Get(TextMessageLog::kChat, 6), nullptr);

  // Two lines only: a third step back is none.
  TextMessageLog two;
  two.Add(kMessageKindChat, u"a", nullptr);
  two.Add(kMessageKindChat, u"b", nullptr);
  EXPECT_EQ(Text(two.Get(TextMessageLog::kChat, 2)), u"a");
  EXPECT_EQ(two.Get(TextMessageLog::kChat, 3), nullptr);
}

TEST(TextMessageLog, SecondMessageOfAShownSenderIsDroppedAndTimesRunDown) {
  TextMessageLog log;
  log.Add(kMessageKindKill, u"first", &kAlice);
  // Dropped because Alice's "first" is still shown, which leaves "bob" one step back and "first"
  // two.
  log.Add(kMessageKindKill, u"again", &kAlice);
  log.Add(kMessageKindAdmin, u"bob", &kBob);
  EXPECT_EQ(Text(log.Get(TextMessageLog::kMessages, 1)), u"bob");
  EXPECT_EQ(Text(log.Get(TextMessageLog::kMessages, 2)), u"first");
  EXPECT_EQ(log.Get(TextMessageLog::kMessages, 1)->colour, 0xFF008080u);
  EXPECT_EQ(log.Get(TextMessageLog::kMessages, 2)->colour, 0xFFFFFFFFu);
  EXPECT_TRUE(log.HasSender(&kAlice));

  log.Add(kMessageKindChat, u"hi", &kAlice);
  // Four seconds of messages, seven of chat.
  EXPECT_TRUE(log.Update(239.0f));
  EXPECT_TRUE(log.HasSender(&kAlice));
  EXPECT_TRUE(log.Update(1.0f));
  // An expired entry stays readable through Get with active cleared, but it no longer counts for
  // its sender, so Alice's next message is accepted.
  EXPECT_FALSE(log.HasSender(&kAlice));
  EXPECT_FALSE(log.Get(TextMessageLog::kMessages, 2)->active);
  log.Add(kMessageKindKill, u"later", &kAlice);
  EXPECT_EQ(Text(log.Get(TextMessageLog::kMessages, 1)), u"later");
  EXPECT_TRUE(log.Get(TextMessageLog::kChat, 1)->active);
  // 239 + 1 + 180 makes 420 ticks, seven seconds at 60 a second. Chat runs out here and Update
  // returns false, though "later" was added just 180 ticks ago.
  EXPECT_FALSE(log.Update(180.0f));
  EXPECT_FALSE(log.Get(TextMessageLog::kChat, 1)->active);

  // A text longer than the entry is cut, and ends.
  const std::u16string longText(400, u'x');
  log.Add(kMessageKindChat, longText.c_str(), nullptr);
  // Text reads up to the terminating zero, so the size shows where the cut put it.
  EXPECT_EQ(Text(log.Get(TextMessageLog::kChat, 1)).size(), 255u);
}

TEST(HandSignals, TextsAndVisibility) {
  struct Case {
    int signal;
    bool teamGame;
    int viewer;
    int sender;
    const char* text;
  };
  // Signals 2 and 9 share a text, as do 6 and 13: seven apart in both pairs. 14 and -1 are out of
  // range, and in a team game a viewer of the other side gets null.
  const Case cases[] = {
      {0, false, 0, 1, "HD_Affirmative"},  {2, false, 0, 0, "HD_Retreat"},
      {9, false, 0, 0, "HD_Retreat"},      {6, true, 1, 1, "HD_Negative"},
      {13, true, 1, 1, "HD_Negative"},     {14, false, 0, 0, nullptr},
      {-1, false, 0, 0, nullptr},          {1, true, 0, 1, nullptr},
      {1, false, 0, 1, "HD_Enemy_Sighted"},
  };
  for (const Case& c : cases) {
    const char* text = GetHandSignalText(c.signal, c.teamGame, c.viewer, c.sender);
    // EXPECT_STREQ takes two null pointers as equal and null against a string as a failure, so the
    // null rows need no branch.
    EXPECT_STREQ(text, c.text) << c.signal << ' ' << c.teamGame;
  }
  EXPECT_FALSE(IsHandSignalVisible(true, 0, 1));
  EXPECT_TRUE(IsHandSignalVisible(false, 0, 1));
}

// Also records played signals; there kind holds the signal number and text holds "own" or "other".
struct Delivered {
  int32_t player;
  int kind;
  std::u16string text;
};

class MessageHooksTest : public ::testing::Test {
 protected:
  // The lambdas read the fixture's members at each call, so a test can change teamGame or players
  // after SetUp and the next call sees it.
  void SetUp() override {
    PlayerMessageHooks hooks;
    hooks.players = [this] { return players; };
    hooks.message = [this](int32_t player, int kind, const char16_t* text, const void*) {
      delivered.push_back({player, kind, text});
    };
    hooks.teamGame = [this] { return teamGame; };
    hooks.playHandSignal = [this](int32_t player, int signal, bool own) {
      played.push_back({player, signal, own ? u"own" : u"other"});
    };
    InstallPlayerMessageHooks(std::move(hooks));
  }
  // The installed lambdas hold this fixture's address and must be gone before it is destroyed.
  void TearDown() override { InstallPlayerMessageHooks({}); }

  // Keeps the order of delivery, so the comparisons check order as well as membership.
  std::vector<int32_t> Receivers() const {
    std::vector<int32_t> out;
    for (const Delivered& d : delivered) out.push_back(d.player);
    return out;
  }

  // Axis 0, Allies 1.
  std::vector<MessagePlayer> players = {{0, 0, false}, {1, 1, true}, {2, 0, true}, {3, 1, true}};
  bool teamGame = true;
  std::vector<Delivered> delivered;
  std::vector<Delivered> played;
};

TEST_F(MessageHooksTest, ChatAndMessagesReachTheRightPlayers) {
  ShowChatText(u"go", false, u"ann", 1);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(delivered[0].text, u"ann: go");
  delivered.clear();
  ShowChatText(u"all", true, u"ann", 1);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{0, 1, 2, 3}));
  delivered.clear();
  // The last argument names the player left out, here 2. In the team call below, team 0 holds
  // players 0 and 2, and leaving out 0 leaves 2.
  BroadcastPlayerMessage(kMessageKindKill, u"k", nullptr, 2);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{0, 1, 3}));
  delivered.clear();
  BroadcastTeamMessage(0, kMessageKindKill, u"k", nullptr, 0);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{2}));
  delivered.clear();
  // No player 7 is listed, so this delivers nothing and the next call accounts for the single
  // receiver.
  SendPlayerMessage(7, kMessageKindKill, u"k", nullptr);
  SendPlayerMessage(3, kMessageKindKill, u"k", nullptr);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{3}));
}

TEST_F(MessageHooksTest, HandSignalsInTeamAndFreeGames) {
  // An Axis player does not see an Allied signal.
  ShowHandSignal(9, u"ann", 1);
  EXPECT_EQ(Receivers(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(delivered[0].text, u"ann: HD_Retreat");
  delivered.clear();
  ShowHandSignal(14, u"ann", 1);
  EXPECT_TRUE(delivered.empty());

  // Player 3 signals to team 1. The hook fires once, for player 1, the first of that team with a
  // character, who is not the sender.
  PlayHandSignal(0, 3, 1);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].player, 1);
  EXPECT_EQ(played[0].text, u"other");
  teamGame = false;
  played.clear();
  // Player 0 has no character: the first with one is player 1, the sender.
  PlayHandSignal(0, 1, 0);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].player, 1);
  EXPECT_EQ(played[0].text, u"own");
  // Without teams the text reaches both sides, including players 0 and 2, who missed signal 9
  // above.
  ShowHandSignal(2, u"ann", 1);
  EXPECT_EQ(Receivers().size(), 4u);
}

TEST(ServerStatus, RequestAndClear) {
  ServerStatus status;
  EXPECT_EQ(status.GetOutcomeCode(), 1u);
  EXPECT_EQ(status.SignedWord(), -1);
  EXPECT_FALSE(status.HasRequest());
  status.Request(7);
  EXPECT_TRUE(status.HasRequest());
  EXPECT_EQ(status.RequestValue(), 7);
  EXPECT_EQ(status.RequestArgument(), 0u);
  status.ClearRequest();
  EXPECT_FALSE(status.HasRequest());
  // Clearing with no request pending must change nothing.
  status.ClearRequest();
  EXPECT_FALSE(status.HasRequest());
  // Each call returns the same shared object. The checks above use a local one, so no request is
  // left behind in it.
  EXPECT_EQ(&GetServerStatus(), &GetServerStatus());
}

}  // namespace
}  // namespace text_message_log_test
