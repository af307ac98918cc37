// The service lobby's state table, its game end by state, the status report and the
// service's pushed requests, over the fake lobby and the injected clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "host/time_source.h"
#include "online/core/four_cc.h"
#include "online/services/tag_field.h"
#include "server/online/service_lobby.h"

namespace service_lobby_test {
namespace {

using easy_lobby_test::FakeLobby;
using easy_lobby_test::FakeServices;
using easy_lobby_test::Message;
using Lobby = easy_lobby_test::Recording<ServiceLobby>;

// The injected clock counts in nanoseconds while the intervals under test are in milliseconds, so
// 2000 ms is passed to it as 2,000,000,000.
constexpr int64_t kMs = 1000000;

class ServiceLobbyTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so clock_ exists when it is installed. The
  // destructor takes it out again before the members go, since the time source is a global
  // pointer.
  ServiceLobbyTest() : services_(FakeServices(&fake_)) { SetTimeSource(&clock_); }
  ~ServiceLobbyTest() override { SetTimeSource(nullptr); }

  // A lobby that is logged in (a lobby API exists) and in the given state.
  std::unique_ptr<Lobby> LoggedIn(int32_t state) {
    // SetState comes after the login because it overrides whatever state the login left, and the
    // clear comes last so that a test counts just the requests it causes itself.
    auto lobby = std::make_unique<Lobby>(&services_);
    lobby->Configure(easy_lobby_test::TestConfig());
    EXPECT_EQ(lobby->Login(true, "acct", "secret", nullptr, false, false, false, true), 0);
    lobby->SetState(state);
    fake_.requests.clear();
    return lobby;
  }
  // Feeds the text through the lobby's own message callback as a notice, with its current API
  // handle as the sender. The lobby must therefore still be logged in.
  void Push(Lobby& lobby, uint32_t command, const char* text, int32_t result = 0) {
    const LobbyApiMessage message = Message(kLobbyApiKindNotice, command, result, text);
    lobby.OnLobbyMessage(lobby.Api(), &message);
  }
  // Counts from the last clear of the fake's log. LoggedIn clears it, so a row of a table test
  // starts at zero again although fake_ is shared.
  int GpssCount() const {
    int n = 0;
    for (const auto& r : fake_.requests) n += r.command == FourCC("gpss");
    return n;
  }
  void Advance(int64_t ms) { clock_.Advance(ms * kMs); }

  // Declared ahead of services_, which is built from its address: members are initialised in the
  // order of their declaration.
  FakeLobby fake_;
  EasyLobbyServices services_;
  // Close below the 32-bit wrap of the millisecond tick, so that every deadline crosses it.
  ManualTimeSource clock_{(int64_t{0xFFFFFFFF} - 3000) * kMs};
};

// One event raised in state "from" must leave the lobby in "to"; equal values mean that the event
// moves nothing.
struct Transition {
  int32_t event;
  int32_t from;
  int32_t to;
};

TEST_F(ServiceLobbyTest, EventsMoveTheStateByTheTable) {
  // Some events move just from a given state and are listed twice, with a match and a mismatch:
  // event 14 takes 12 to 13 but leaves 11 alone. The numbers -1 and 100 check that an unknown
  // event changes nothing.
  const Transition table[] = {
      {0, 3, 7},    {1, 21, 30},  {5, 7, 8},    {5, 9, 9},    {8, 9, 10},   {12, 19, 20},
      {14, 12, 13}, {14, 11, 11}, {15, 14, 15}, {17, 27, 28}, {22, 16, 29}, {22, 21, 21},
      {23, 16, 17}, {23, 21, 21}, {25, 18, 21}, {2, 5, 29},   {3, 5, 29},   {4, 5, 29},
      {9, 6, 29},   {11, 10, 29}, {13, 19, 29}, {16, 14, 29}, {18, 24, 29}, {24, 18, 29},
      {29, 21, 29}, {31, 3, 29},  {32, 2, 29},  {33, 6, 29},  {6, 21, 21},  {7, 21, 21},
      {10, 12, 12}, {19, 21, 21}, {20, 21, 21}, {21, 21, 21}, {26, 21, 21}, {27, 21, 21},
      {28, 21, 21}, {30, 21, 21}, {34, 21, 21}, {-1, 21, 21}, {100, 7, 7},
  };
  for (const Transition& row : table) {
    SCOPED_TRACE("event " + std::to_string(row.event) + " from " + std::to_string(row.from));
    // Neither configured nor logged in: the transitions must work without a lobby API.
    Lobby lobby(&services_);
    lobby.SetState(row.from);
    lobby.OnEvent(row.event);
    EXPECT_EQ(lobby.State(), row.to);
  }
}

// Three outcomes: 15 and 21 to 23 go to 24 and keep the login, 29 to 31 end in 31 and keep it too,
// and the remaining rows end in 31 with the API disconnected, destroyed and its handle null.
TEST_F(ServiceLobbyTest, EndGameByState) {
  // {state, state after, logged out}
  const struct {
    int32_t from;
    int32_t to;
    bool logout;
  } table[] = {{15, 24, false}, {21, 24, false}, {22, 24, false}, {23, 24, false}, {29, 31, false},
               {30, 31, false}, {31, 31, false}, {0, 31, true},   {11, 31, true},  {24, 31, true}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.from);
    // Reset before the login, as fake_ outlives the rows and still holds what the previous lobby
    // did, up to its destruction.
    fake_.disconnects.clear();
    fake_.destroyed = 0;
    auto lobby = LoggedIn(row.from);
    lobby->EndGame();
    EXPECT_EQ(lobby->State(), row.to);
    EXPECT_EQ(fake_.disconnects.size(), row.logout ? 1u : 0u);
    EXPECT_EQ(fake_.destroyed, row.logout ? 1 : 0);
    EXPECT_EQ(lobby->Api() == nullptr, row.logout);
  }
}

TEST_F(ServiceLobbyTest, StatusReportTextsByState) {
  const struct {
    int32_t state;
    bool sent;
    const char* ident;
    uint32_t status;
  } table[] = {{11, true, nullptr, 0x2}, {15, true, "4321", 0x80}, {21, true, "4321", 0x80},
               {22, true, "4321", 0x80}, {23, true, "4321", 0x80}, {0, false, nullptr, 0},
               {10, false, nullptr, 0},  {12, false, nullptr, 0},  {24, false, nullptr, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.state);
    auto lobby = LoggedIn(row.state);
    // Gives the lobby an ident to report. State 11 must leave IDENT out even though it is known by
    // then.
    Push(*lobby, FourCC("game"), "IDENT=4321 NAME=srv");
    fake_.requests.clear();
    // A state without a report is no error: the call still answers 0 and sends nothing.
    EXPECT_EQ(lobby->SendGameStatus(), 0);
    const auto* sent = fake_.Last(FourCC("gpss"));
    ASSERT_EQ(sent != nullptr, row.sent);
    if (sent == nullptr) continue;
    EXPECT_TRUE(sent->withCallback);
    const char* text = sent->text.c_str();
    ASSERT_NE(TagFieldFind(text, "NAME"), nullptr);
    // The buffer holds "x" and the default is "?", so an empty string can come only from a NAME
    // field that is present and empty.
    char name[8] = "x";
    TagFieldGetString(TagFieldFind(text, "NAME"), name, sizeof name, "?");
    EXPECT_STREQ(name, "");
    EXPECT_EQ(TagFieldGetFlags(TagFieldFind(text, "STATUS"), 0), row.status);
    if (row.ident == nullptr) {
      EXPECT_EQ(TagFieldFind(text, "IDENT"), nullptr);
    } else {
      EXPECT_EQ(TagFieldGetNumber(TagFieldFind(text, "IDENT"), 0), 4321);
    }
  }
}

TEST_F(ServiceLobbyTest, GpsArmsPeriodicReportsAcrossTheTickWrap) {
  auto lobby = LoggedIn(21);
  lobby->Update();
  EXPECT_EQ(GpssCount(), 0);  // never periodic without "$gps"
  Push(*lobby, FourCC("$gps"), "PING=2000");
  EXPECT_TRUE(lobby->StatusArmed());
  EXPECT_EQ(lobby->StatusInterval(), 2000);
  // A report is due exactly at 2000 ms, not at 1999, and the periods do not drift. The clock
  // starts 3000 ms below 0xFFFFFFFF, so the second deadline, 4000 ms after the start, is the one
  // beyond the wrap.
  for (int step = 0; step < 10; ++step) {
    Advance(1999);
    lobby->Update();
    EXPECT_EQ(GpssCount(), step);
    Advance(1);
    lobby->Update();
    EXPECT_EQ(GpssCount(), step + 1);
  }
}

// One second is the smallest interval taken: 999 falls back to 15000 while 1000 is kept. The first
// report comes one full interval after the push.
TEST_F(ServiceLobbyTest, GpsIntervalBelowASecondOrMissingIsTheDefault) {
  const struct {
    const char* text;
    int32_t interval;
  } table[] = {{"PING=500", 15000}, {"PING=999", 15000}, {"PING=1000", 1000}, {"", 15000}, {"PING=-7", 15000}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    auto lobby = LoggedIn(21);
    Push(*lobby, FourCC("$gps"), row.text);
    EXPECT_EQ(lobby->StatusInterval(), row.interval);
    Advance(row.interval - 1);
    lobby->Update();
    EXPECT_EQ(GpssCount(), 0);
    Advance(1);
    lobby->Update();
    EXPECT_EQ(GpssCount(), 1);
  }
}

TEST_F(ServiceLobbyTest, GameStartReportsAtOnceAndRestartsThePeriod) {
  auto lobby = LoggedIn(14);
  lobby->OnEvent(kEventGameStarted);
  EXPECT_EQ(GpssCount(), 1);  // once, unarmed
  EXPECT_FALSE(lobby->StatusArmed());

  auto armed = LoggedIn(14);
  Push(*armed, FourCC("$gps"), "PING=4000");
  Advance(3000);
  armed->OnEvent(kEventGameStarted);
  EXPECT_EQ(GpssCount(), 1);
  // The start came 3000 ms after the push and set a new deadline 4000 ms later, at 7000. Had the
  // old deadline at 4000 stayed, this update at 6999 would already send a second report.
  Advance(3999);
  armed->Update();
  EXPECT_EQ(GpssCount(), 1);
  Advance(1);
  armed->Update();
  EXPECT_EQ(GpssCount(), 2);
}

TEST_F(ServiceLobbyTest, StatusReplyRaisesSentOrServiceFailure) {
  auto lobby = LoggedIn(21);
  const LobbyApiMessage good = Message(kLobbyApiKindReply, FourCC("gpss"), 0, "");
  lobby->OnLobbyMessage(lobby->Api(), &good);
  EXPECT_EQ(lobby->State(), 21);
  // A non-zero result in the reply raises the failure event, which moves the state to 29 and
  // carries that result as its error.
  const LobbyApiMessage bad = Message(kLobbyApiKindReply, FourCC("gpss"), static_cast<int32_t>(FourCC("dber")), "");
  lobby->OnLobbyMessage(lobby->Api(), &bad);
  EXPECT_EQ(lobby->State(), 29);
  ASSERT_EQ(lobby->seen.size(), 2u);
  EXPECT_EQ(lobby->seen[0].event, kEventStatusSent);
  EXPECT_EQ(lobby->seen[1].event, kEventServiceFailed);
  EXPECT_EQ(lobby->seen[1].error, static_cast<int32_t>(FourCC("dber")));
  EXPECT_EQ(lobby->RequestError(), 0);  // only during the event
}

TEST_F(ServiceLobbyTest, CreateAndDeleteRequestsNeedAcceptance) {
  auto lobby = LoggedIn(11);
  Push(*lobby, FourCC("$cre"), "NAME=made PARAMS=8,b6");
  Push(*lobby, FourCC("$del"), "");
  EXPECT_FALSE(lobby->CreateRequestPending());
  EXPECT_EQ(lobby->State(), 11);
  EXPECT_TRUE(lobby->seen.empty());

  // The same push that was dropped without an event above now raises one.
  lobby->SetCreateRequestsAccepted(true);
  Push(*lobby, FourCC("$del"), "");
  ASSERT_EQ(lobby->Events(), std::vector<int32_t>{kEventDeleteRequested});
  EXPECT_EQ(lobby->State(), 11);  // raised, moves nothing
}

// Storing moves the state just from 11, to 10; in 7, 9 and 10 the request is kept and the state
// stays. In 12, 21 and 29 the request is dropped.
TEST_F(ServiceLobbyTest, CreateRequestIsStoredByStateAndNeverCut) {
  // {state, stored, state after}
  const struct {
    int32_t state;
    bool stored;
    int32_t after;
  } table[] = {{11, true, 10}, {7, true, 7}, {9, true, 9}, {10, true, 10},
               {12, false, 12}, {21, false, 21}, {29, false, 29}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.state);
    auto lobby = LoggedIn(row.state);
    lobby->SetCreateRequestsAccepted(true);
    Push(*lobby, FourCC("$cre"), "NAME=made PARAMS=8,b6");
    EXPECT_EQ(lobby->CreateRequestPending(), row.stored);
    if (row.stored) {
      EXPECT_STREQ(lobby->CreateRequest(), "NAME=made PARAMS=8,b6");
    }
    EXPECT_EQ(lobby->State(), row.after);
  }
  auto lobby = LoggedIn(11);
  lobby->SetCreateRequestsAccepted(true);
  // 5 + 506 = 511 characters, the longest text stored. One more and the whole request is refused,
  // not shortened.
  const std::string longest = "NAME=" + std::string(506, 'a');
  Push(*lobby, FourCC("$cre"), longest.c_str());
  EXPECT_EQ(std::string(lobby->CreateRequest()), longest);
  lobby->ClearCreateRequest();
  // Storing the long request moved the state to 10. Back in 11, where a request would be stored,
  // the next refusal can be due to the length alone.
  lobby->SetState(11);
  const std::string over = longest + "b";
  Push(*lobby, FourCC("$cre"), over.c_str());
  EXPECT_FALSE(lobby->CreateRequestPending());
  EXPECT_EQ(lobby->State(), 11);
}

TEST_F(ServiceLobbyTest, OtherMessagesReachTheWrapper) {
  auto lobby = LoggedIn(7);
  const LobbyApiMessage rooms = Message(2, kLobbyKindRooms, 0, nullptr);
  lobby->OnLobbyMessage(lobby->Api(), &rooms);
  EXPECT_EQ(lobby->State(), 8);
  // NAME is empty in this reply, yet the room name afterwards reads "Lobby".
  const LobbyApiMessage moved = Message(kLobbyApiKindReply, FourCC("move"), 0, "IDENT=5 NAME=");
  lobby->OnLobbyMessage(lobby->Api(), &moved);
  EXPECT_EQ(lobby->State(), 10);
  EXPECT_STREQ(lobby->RoomName(), "Lobby");
}

}  // namespace
}  // namespace service_lobby_test
