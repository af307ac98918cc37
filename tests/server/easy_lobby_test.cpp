// The lobby client wrapper over the fake lobby: messages to events, the log-in steps, the
// texts of hosting, bans, user information and score reports, and the teardown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "easy_lobby_fake.h"
#include "online/core/four_cc.h"
#include "online/services/tag_field.h"
#include "server/online/easy_lobby.h"
#include "server/online/net_core_settings.h"

namespace easy_lobby_test {
namespace {

using easy_lobby_test::FakeLobby;
using easy_lobby_test::FakeServices;
using easy_lobby_test::Message;
using easy_lobby_test::SentRequest;
using Lobby = easy_lobby_test::Recording<EasyLobby>;

// The field's value, "?" when it is absent.
std::string Field(const std::string& text, const char* key) {
  // The caller gets three distinct outcomes: the value, "?" for a missing key and "!" for a value
  // that cannot be read. A field that is present but empty returns "", so a table can tell an
  // empty PARAMS from an absent one.
  const char* found = TagFieldFind(text.c_str(), key);
  if (found == nullptr) return "?";
  // Large enough for the longest value read back here, the 7135-character ban list.
  char value[8192];
  if (TagFieldGetString(found, value, sizeof value, "") < 0) return "!";
  return value;
}

// gtest builds a new fixture for each test, so the fake's counters and recorded calls start
// afresh. The lobby is configured but not logged in, which lets a test set the fake's failure
// switches before Login runs.
class EasyLobbyTest : public ::testing::Test {
 protected:
  EasyLobbyTest() : services_(FakeServices(&fake_)), lobby_(&services_) {
    lobby_.Configure(easy_lobby_test::TestConfig());
  }
  // A failed ASSERT in a helper returns from the helper only; the test body carries on after it.
  void LogIn(const char* account = "acct", const char* password = "secret") {
    ASSERT_EQ(lobby_.Login(true, account, password, nullptr, false, false, false, true), 0);
  }
  // Logged in and set up as host through the fake game manager.
  void Host() {
    LogIn();
    // Step 6 fixes the persona, which SetupGame hands to the game manager, so it has to come
    // before the set-up.
    StepTo(6);
    ASSERT_EQ(lobby_.SetupGame(kEasyModeHost, 3658, false, 0), 0);
    // Drops what the log-in and set-up produced, so a test can count its own requests and events
    // from zero. Other records, such as the front end's steps, are kept.
    fake_.requests.clear();
    lobby_.seen.clear();
  }
  // Hands the lobby one message as if the lobby API had called back. The message is a local, so
  // its address is good only during the call. The ident matters only where a reply is matched to a
  // request, as with user information.
  void Deliver(int32_t kind, uint32_t command, int32_t result, const char* text, int32_t ident = 0) {
    const LobbyApiMessage message = Message(kind, command, result, text, ident);
    lobby_.OnLobbyMessage(lobby_.Api(), &message);
  }
  // The front end moved on to `step`: EasyLobby answers it.
  void StepTo(int32_t step) {
    fake_.currentStep = step;
    // The adapter is handed the step just finished and a status, and finds its object through the
    // last argument. These tests pass 3 for a step that went well and 2 for one that failed. What
    // gets answered follows the fake's currentStep, so that is set first.
    EasyLobby::LoginStepAdapter(lobby_.Api() == nullptr ? nullptr : LoginRef(), step - 1, 3, &lobby_);
  }
  void* LoginRef() {
    // The fake's front end is the one handed out by loginCreate.
    return services_.loginCreate(nullptr);
  }

  // The declaration order matters: services_ is built from the address of fake_, and lobby_ from
  // that of services_. Destruction runs the other way, so the lobby is gone before the fake it
  // calls into.
  FakeLobby fake_;
  EasyLobbyServices services_;
  Lobby lobby_;
};

// One message and the events it must raise, in order. An empty list means the message passes
// without an event, and then the error column is not compared.
struct MessageCase {
  const char* name;
  // In the table, 0 marks replies to requests, 1 chat, 2 list changes, 3 connection changes and 4
  // unasked notices. The kind counts as much as the command: "move" joins a room as kind 0 but
  // raises nothing as kind 4.
  int32_t kind;
  uint32_t command;
  int32_t result;
  const char* text;
  std::vector<int32_t> events;
  int32_t error;  // of the last event
};

TEST_F(EasyLobbyTest, MessagesBecomeEvents) {
  const int32_t fail = static_cast<int32_t>(FourCC("dber"));
  // The list rows carry results 1, 0 and -1 and still expect error 0, so a list event does not
  // pass the result on. In the failed replies the result must come back unchanged as the event's
  // error.
  const MessageCase table[] = {
      {"rooms", 2, kLobbyKindRooms, 1, nullptr, {kEventRoomsChanged}, 0},
      {"users", 2, kLobbyKindUsers, 0, nullptr, {kEventUsersChanged}, 0},
      {"games", 2, kLobbyKindRoomGames, -1, nullptr, {kEventGamesChanged}, 0},
      {"other list", 2, kLobbyKindNames, 0, nullptr, {}, 0},
      {"conn", 3, FourCC("conn"), 0, "", {}, 0},
      {"disc", 3, FourCC("disc"), 0, "", {kEventConnectionLost}, 0},
      {"game", 4, FourCC("game"), 0, "IDENT=9 NAME=g", {kEventGameRecord}, 0},
      {"play", 4, FourCC("play"), 0, "IDENT=9 AUTH=tok", {}, 0},
      {"move notice", 4, FourCC("move"), 0, "Lobby", {}, 0},
      {"move", 0, FourCC("move"), 0, "IDENT=4 NAME=Room", {kEventRoomJoined}, 0},
      {"move failed", 0, FourCC("move"), fail, "", {kEventRoomJoinFailed}, fail},
      {"gcre", 0, FourCC("gcre"), 0, "", {kEventGameCreated}, 0},
      {"gcre failed", 0, FourCC("gcre"), fail, "", {kEventGameCreateFailed}, fail},
      {"gjoi", 0, FourCC("gjoi"), 0, "", {kEventGameJoined}, 0},
      {"gjoi failed", 0, FourCC("gjoi"), fail, "", {kEventGameJoinFailed}, fail},
      {"gsta", 0, FourCC("gsta"), 0, "", {kEventGameStarted}, 0},
      {"gsta failed", 0, FourCC("gsta"), fail, "", {kEventGameStartFailed}, fail},
      {"glea", 0, FourCC("glea"), 0, "", {kEventGameLeft}, 0},
      {"gdel failed", 0, FourCC("gdel"), fail, "", {kEventGameLeaveFailed}, fail},
      {"rank", 0, FourCC("rank"), 0, "", {kEventScoreAccepted}, 0},
      {"rank failed", 0, FourCC("rank"), fail, "", {kEventScoreFailed}, fail},
      {"gban", 0, FourCC("gban"), 0, "", {kEventBanAccepted}, 0},
      {"gban failed", 0, FourCC("gban"), fail, "", {kEventBanFailed}, fail},
      {"gset", 0, FourCC("gset"), 0, "", {kEventAttributesChanged}, 0},
      {"gset failed", 0, FourCC("gset"), fail, "", {kEventAttributesFailed}, fail},
      {"chat", 1, FourCC("chat"), 0, "N=someone T=hello", {}, 0},
      {"onln unasked", 0, FourCC("onln"), 0, "PERS=x", {}, 0},
      {"gmgr status", 4, FourCC("gmgr"), 3, "", {}, 0},
      {"unknown", 4, FourCC("zzzz"), 0, "", {}, 0},
  };
  // One log-in serves the whole table, so the rows share a lobby and run in order. The rows after
  // "disc" still expect their events, and "onln unasked" relies on no user information request
  // being open.
  LogIn();
  for (const MessageCase& row : table) {
    SCOPED_TRACE(row.name);
    lobby_.seen.clear();
    Deliver(row.kind, row.command, row.result, row.text);
    EXPECT_EQ(lobby_.Events(), row.events);
    if (!lobby_.seen.empty()) {
      EXPECT_EQ(lobby_.seen.back().error, row.error);
    }
    // A failed reply shows in its event only; RequestError stays 0 for the failed rows too.
    EXPECT_EQ(lobby_.RequestError(), 0);
  }
}

TEST_F(EasyLobbyTest, RoomJoinNamesTheRoomAndAnEmptyNameIsLobby) {
  LogIn();
  // The quotes keep the space inside the value; RoomName returns it without them.
  Deliver(0, FourCC("move"), 0, "IDENT=12 NAME=\"Western Front\"");
  EXPECT_EQ(lobby_.RoomIdent(), 12);
  EXPECT_STREQ(lobby_.RoomName(), "Western Front");
  Deliver(0, FourCC("move"), 0, "IDENT=3");
  EXPECT_STREQ(lobby_.RoomName(), "Lobby");
  // A 60-character name is cut to 35 characters rather than refused.
  const std::string longName = "NAME=" + std::string(60, 'r');
  Deliver(0, FourCC("move"), 0, longName.c_str());
  EXPECT_EQ(std::string(lobby_.RoomName()), std::string(35, 'r'));
}

TEST_F(EasyLobbyTest, CreationTextCarriesTheConfigurationMachineAndZone) {
  LogIn();
  const std::string& text = fake_.createText;
  EXPECT_EQ(Field(text, "VERS"), "HHC/AGFGPS071");
  EXPECT_EQ(Field(text, "SKU"), "AGFX");
  EXPECT_EQ(Field(text, "SLUS"), "SLUS-12345");
  EXPECT_EQ(Field(text, "LANG"), "en");
  EXPECT_EQ(Field(text, "MID"), "$0a0b0c0d0e0f");
  EXPECT_EQ(Field(text, "ZONE"), "-5");  // -5.5 hours: integer division
  // Logout has to take the same number away again, which the logout test checks.
  EXPECT_EQ(fake_.callbacksAdded, 3);
  EXPECT_EQ(GetSettingsMagic(), 0x114F0022u);
  // Step 1: the configured lobby server.
  ASSERT_EQ(fake_.steps.size(), 1u);
  EXPECT_EQ(fake_.steps[0].first, 1);
  EXPECT_EQ(Field(fake_.steps[0].second, "NAME"), "lobby.test");
  EXPECT_EQ(Field(fake_.steps[0].second, "PORT"), "11180");
  EXPECT_EQ(Field(fake_.steps[0].second, "TIME"), "120000");
  // A second Login on the same object succeeds although a lobby exists, while calling CreateLobby
  // directly reports kEasyLobbyExists.
  EXPECT_EQ(lobby_.Login(true, "acct", "pw", nullptr, false, false, false, true), 0);
  EXPECT_EQ(lobby_.CreateLobby(), kEasyLobbyExists);
}

TEST_F(EasyLobbyTest, CreationFailuresReturnTheirCodes) {
  fake_.createFails = true;
  EXPECT_EQ(lobby_.Login(true, "a", "b", nullptr, false, false, false, true), kEasyNoLobbyApi);
  // Creation has to work again here, or the second log-in would stop at kEasyNoLobbyApi before it
  // reached the missing front end.
  fake_.createFails = false;
  fake_.loginAvailable = false;
  Lobby other(&services_);
  EXPECT_EQ(other.Login(true, "a", "b", nullptr, false, false, false, true), kEasyNoFrontEnd);
}

// Account and password are user input placed in a text of KEY=value pairs. Values with spaces,
// equals signs, quotes or a MULTIPERS=0 of their own must read back whole, and the real MULTIPERS
// must stay "1".
TEST_F(EasyLobbyTest, AccountStepTextCannotBeWidenedByItsValues) {
  const struct {
    const char* account;
    const char* password;
  } table[] = {{"acct", "secret"},
               {"acct MULTIPERS=0", "pw PASS=other"},
               {"a=b", "x\"y MULTIPERS=0\"z"},
               {"nineteen-characters", "nineteen-char-pass!"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.account);
    // With the list emptied, entry 0 is this lobby's server step and entry 1 its account step.
    fake_.steps.clear();
    Lobby lobby(&services_);
    lobby.Configure(easy_lobby_test::TestConfig());
    ASSERT_EQ(lobby.Login(true, row.account, row.password, nullptr, false, false, false, true), 0);
    fake_.currentStep = 2;
    // StepTo is tied to lobby_, so a test with its own lobby calls the adapter itself.
    EasyLobby::LoginStepAdapter(LoginRef(), 1, 3, &lobby);
    ASSERT_EQ(fake_.steps.size(), 2u);
    const std::string& text = fake_.steps[1].second;
    // The "@" comes from Login's first argument being true. Values are limited to 19 characters;
    // the last row has exactly 19 in both columns, so none of the four rows is cut.
    EXPECT_EQ(Field(text, "NAME"), std::string("@") + std::string(row.account).substr(0, 19));
    EXPECT_EQ(Field(text, "PASS"), std::string(row.password).substr(0, 19));
    EXPECT_EQ(Field(text, "MULTIPERS"), "1");
  }
}

TEST_F(EasyLobbyTest, LoginStepsAnswerTermsMailAndPersona) {
  // Among the option flags before the final terms flag only one is true, so swapped letters in
  // SPAM would show as "YN" instead of "NY".
  ASSERT_EQ(lobby_.Login(true, "acct", "pw", nullptr, false, true, false, true), 0);
  // The steps need not follow one another: this goes straight to 3 and later from 4 to 6, and each
  // answer depends on the current step alone.
  StepTo(3);
  EXPECT_EQ(fake_.steps.back().first, 3);
  EXPECT_EQ(Field(fake_.steps.back().second, "TOS"), "1");
  StepTo(4);
  EXPECT_EQ(fake_.steps.back().first, 4);
  EXPECT_EQ(Field(fake_.steps.back().second, "SHARE"), "0");
  EXPECT_EQ(Field(fake_.steps.back().second, "SPAM"), "NY");  // second option first
  StepTo(6);
  EXPECT_EQ(Field(fake_.steps.back().second, "PERS"), "@first");
  EXPECT_EQ(Field(fake_.steps.back().second, "MAC"), "$0a0b0c0d0e0f");
  EXPECT_STREQ(lobby_.Persona(), "@first");
  fake_.requests.clear();
  // Step 7 ends the log-in: it sends a "sele" request to the lobby, with no callback, and raises
  // the logged-in event.
  StepTo(7);
  ASSERT_EQ(fake_.requests.size(), 1u);
  EXPECT_EQ(fake_.requests[0].command, FourCC("sele"));
  EXPECT_EQ(fake_.requests[0].text, "GAMES=1 ROOMS=1 USERS=1 MESGS=1 MYGAME=1 ASYNC=1");
  EXPECT_FALSE(fake_.requests[0].withCallback);
  // The events were not cleared in this test, so a single entry also proves that steps 3, 4 and 6
  // raised nothing.
  EXPECT_EQ(lobby_.Events(), std::vector<int32_t>{kEventLoggedIn});
}

// Log-ins that cannot go on: terms not accepted at step 3, no persona to choose at step 6, and
// steps 5 and 0, which have no answer here. Each must end in exactly one event instead of waiting
// silently.
TEST_F(EasyLobbyTest, LoginDeadEndsRaiseTheirEvents) {
  // {terms accepted, personas, step, event}
  const struct {
    bool terms;
    std::vector<std::string> personas;
    int32_t step;
    int32_t event;
  } table[] = {{false, {"p"}, 3, kEventTermsRefused},
               {true, {}, 6, kEventLoginStuck},
               {true, {"p"}, 5, kEventLoginStuck},
               {true, {"p"}, 0, kEventLoginStuck}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.step);
    // Set before the log-in, so that this row's lobby sees its own persona list.
    fake_.personas = row.personas;
    Lobby lobby(&services_);
    ASSERT_EQ(lobby.Login(true, "a", "b", nullptr, false, false, false, row.terms), 0);
    fake_.currentStep = row.step;
    EasyLobby::LoginStepAdapter(LoginRef(), 1, 3, &lobby);
    EXPECT_EQ(lobby.Events(), std::vector<int32_t>{row.event});
  }
}

TEST_F(EasyLobbyTest, PersonaGivenWithoutPrefixIsKeptAndEmptyTakesTheFirst) {
  fake_.currentStep = 6;
  Lobby given(&services_);
  // With the first argument false neither name gets the "@": the account stays "acct" and the
  // given persona "mine". Without a given persona the first on the list is taken, as "first"
  // rather than "@first".
  ASSERT_EQ(given.Login(false, "acct", "pw", "mine", false, false, false, true), 0);
  fake_.currentStep = 6;
  EasyLobby::LoginStepAdapter(LoginRef(), 2, 3, &given);
  EXPECT_STREQ(given.Persona(), "mine");
  EXPECT_STREQ(given.Account(), "acct");
  Lobby empty(&services_);
  ASSERT_EQ(empty.Login(false, "acct", "pw", nullptr, false, false, false, true), 0);
  fake_.currentStep = 6;
  EasyLobby::LoginStepAdapter(LoginRef(), 2, 3, &empty);
  EXPECT_STREQ(empty.Persona(), "first");
}

TEST_F(EasyLobbyTest, FailedStepKeepsTheErrorRecord) {
  LogIn();
  // The title buffer is short on purpose: 8 bytes hold the 7 letters of "Invalid" and the
  // terminator, so the cut can be seen.
  char title[8], message[64], advice[64];
  // Before a step has failed there is no record, and the call says so by returning false.
  EXPECT_FALSE(lobby_.GetLoginError(title, sizeof title, message, sizeof message, advice, sizeof advice));
  fake_.currentStep = 2;
  // The last number, 2, marks the step as failed; the same call with 3 would report success.
  EasyLobby::LoginStepAdapter(LoginRef(), 2, 2, &lobby_);
  EXPECT_EQ(lobby_.Events(), std::vector<int32_t>{kEventLoginStepFailed});
  ASSERT_TRUE(lobby_.GetLoginError(title, sizeof title, message, sizeof message, advice, sizeof advice));
  EXPECT_STREQ(title, "Invalid");  // cut to its buffer
  EXPECT_STREQ(message, "Your password is incorrect.");
  EXPECT_EQ(lobby_.GetLoginErrorIndex(), 13);
}

TEST_F(EasyLobbyTest, LogoutDisconnectsDestroysAndWipesThePassword) {
  LogIn("acct", "secret");
  EXPECT_FALSE(lobby_.PasswordWiped());
  lobby_.Logout();
  ASSERT_EQ(fake_.disconnects.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(fake_.disconnects[0]), FourCC("term"));
  EXPECT_EQ(fake_.destroyed, 1);
  // Equals the three callbacks added at creation, so none is left pointing at a lobby that has
  // been logged out.
  EXPECT_EQ(fake_.callbacksRemoved, 3);
  EXPECT_EQ(lobby_.Api(), nullptr);
  EXPECT_TRUE(lobby_.PasswordWiped());
  lobby_.Logout();  // nothing left
  EXPECT_EQ(fake_.destroyed, 1);
}

TEST_F(EasyLobbyTest, SetupGameConfiguresConnApiAndTheGameManager) {
  LogIn();
  StepTo(6);
  ASSERT_EQ(lobby_.SetupGame(kEasyModeHost, 3658, false, 0), 0);
  EXPECT_EQ(fake_.connCreated, 1);
  // Comparing whole vectors checks the order of the controls as well as their values, and fails on
  // an extra one.
  const std::vector<std::pair<uint32_t, int32_t>> controls = {
      {FourCC("lbuf"), 8192}, {FourCC("time"), 10000}, {FourCC("type"), 1}, {FourCC("vset"), 0},
      {FourCC("minp"), 14},   {FourCC("mout"), 14},    {FourCC("mwid"), 512}};
  EXPECT_EQ(fake_.connControls, controls);
  EXPECT_EQ(fake_.connContext, "agfx-ctx");
  EXPECT_EQ(fake_.gamePersona, "@first");
  EXPECT_EQ(lobby_.Mode(), kEasyModeHost);
  // A second set-up keeps the ConnApi it has.
  ASSERT_EQ(lobby_.SetupGame(kEasyModeHost, 3658, false, 0), 0);
  EXPECT_EQ(fake_.connCreated, 1);
}

// Each failure must show twice, as the return value and as one creation-failed event with the same
// code. Asking for voice fails with kEasyNoConnApi even though the fake can supply everything.
TEST_F(EasyLobbyTest, SetupGameFailuresRaiseCreationFailed) {
  const struct {
    const char* name;
    bool connFails;
    bool gameMissing;
    bool voice;
    int32_t code;
  } table[] = {{"no ConnApi", true, false, false, kEasyNoConnApi},
               {"no game manager", false, true, false, kEasyNoGameManager},
               {"voice", false, false, true, kEasyNoConnApi}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    fake_.connFails = row.connFails;
    fake_.gameAvailable = !row.gameMissing;
    // A new lobby for each row, because a set-up that has succeeded keeps its ConnApi and would
    // hide the next row's failure.
    Lobby lobby(&services_);
    ASSERT_EQ(lobby.Login(true, "a", "b", nullptr, false, false, false, true), 0);
    EXPECT_EQ(lobby.SetupGame(kEasyModeHost, 3658, row.voice, 0), row.code);
    ASSERT_EQ(lobby.seen.size(), 1u);
    EXPECT_EQ(lobby.seen[0].event, kEventGameCreateFailed);
    EXPECT_EQ(lobby.seen[0].error, row.code);
  }
}

// Fields the caller wrote are kept and only absent ones are added. In the table "?" means the
// field must not be in the text, while "" means it must be there and empty.
TEST_F(EasyLobbyTest, HostGameAddsOnlyTheMissingFields) {
  const struct {
    const char* text;
    const char* room;
    const char* tildeRoom;
    const char* params;
    const char* minSize;
    const char* maxSize;
  } table[] = {
      {"NAME=srv", "?", "77", "", "1", "33"},
      {"NAME=srv ROOM=5", "5", "?", "", "1", "33"},
      {"NAME=srv PARAMS=8,b6 MINSIZE=2 MAXSIZE=9", "?", "77", "8,b6", "2", "9"},
  };
  Host();
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    fake_.gameCalls.clear();
    // The sizes 1 and 32 become MINSIZE=1 and MAXSIZE=33, one more than the number passed. The
    // last row's own 2 and 9 win over both.
    ASSERT_EQ(lobby_.HostGame(1, 32, row.text), 0);
    ASSERT_EQ(fake_.gameCalls.size(), 1u);
    const std::string& sent = fake_.gameCalls[0].text;
    EXPECT_TRUE(fake_.gameCalls[0].withCallback);
    // ROOM and ~ROOM exclude each other: a caller's ROOM=5 goes out as it is, and ~ROOM is added
    // only when there is no ROOM.
    EXPECT_EQ(Field(sent, "ROOM"), row.room);
    EXPECT_EQ(Field(sent, "~ROOM"), row.tildeRoom);
    EXPECT_EQ(Field(sent, "PARAMS"), row.params);
    EXPECT_EQ(Field(sent, "MINSIZE"), row.minSize);
    EXPECT_EQ(Field(sent, "MAXSIZE"), row.maxSize);
    EXPECT_EQ(Field(sent, "NAME"), "srv");
  }
}

TEST_F(EasyLobbyTest, HostGameRefusesATextItCannotCompleteAndOtherModes) {
  Host();
  // 511 characters fit; the added fields do not: nothing is cut, nothing is sent.
  const std::string full = "NAME=" + std::string(506, 'n');
  EXPECT_EQ(lobby_.HostGame(1, 32, full.c_str()), kEasyNotSent);
  EXPECT_TRUE(fake_.gameCalls.empty());
  ASSERT_EQ(lobby_.seen.size(), 1u);
  EXPECT_EQ(lobby_.seen[0].event, kEventGameCreateFailed);
  // A text near the limit whose fields fit is sent whole.
  const std::string near = "NAME=" + std::string(440, 'n');
  EXPECT_EQ(lobby_.HostGame(1, 32, near.c_str()), 0);
  ASSERT_EQ(fake_.gameCalls.size(), 1u);
  EXPECT_EQ(Field(fake_.gameCalls[0].text, "NAME"), std::string(440, 'n'));
  EXPECT_EQ(Field(fake_.gameCalls[0].text, "MAXSIZE"), "33");

  Lobby client(&services_);
  ASSERT_EQ(client.Login(true, "a", "b", nullptr, false, false, false, true), 0);
  ASSERT_EQ(client.SetupGame(kEasyModeClient, 3658, false, 0), 0);
  // HostGame in the wrong mode returns kEasyWrongModeForOperation, not the kEasyWrongMode that
  // StartGame, SetGameAttributes and SubmitBanList return.
  EXPECT_EQ(client.HostGame(1, 32, "NAME=x"), kEasyWrongModeForOperation);
}

TEST_F(EasyLobbyTest, StartAndAttributesOnlyWhenHosting) {
  LogIn();
  ASSERT_EQ(lobby_.SetupGame(kEasyModeClient, 3658, false, 0), 0);
  lobby_.seen.clear();
  // Each refused call returns the code and also raises its own failure event, so the three events
  // below stand in the order of the calls.
  EXPECT_EQ(lobby_.StartGame(3, ""), kEasyWrongMode);
  EXPECT_EQ(lobby_.SetGameAttributes("NAME=x"), kEasyWrongMode);
  const char* names[] = {"x"};
  EXPECT_EQ(lobby_.SubmitBanList(kBanOne, names, 1), kEasyWrongMode);
  ASSERT_EQ(lobby_.seen.size(), 3u);
  EXPECT_EQ(lobby_.seen[0].event, kEventGameStartFailed);
  EXPECT_EQ(lobby_.seen[1].event, kEventAttributesFailed);
  EXPECT_EQ(lobby_.seen[2].event, kEventBanFailed);
  for (const auto& s : lobby_.seen) EXPECT_EQ(s.error, kEasyWrongMode);

  // The same log-in goes from client to host by destroying the game and setting it up again.
  lobby_.DestroyGame();
  ASSERT_EQ(lobby_.SetupGame(kEasyModeHost, 3658, false, 0), 0);
  fake_.requests.clear();
  EXPECT_EQ(lobby_.StartGame(7, ""), 0);
  // The first argument is kept for later reading; it does not appear in the request's text.
  EXPECT_EQ(lobby_.StartArgument(), 7);
  ASSERT_EQ(fake_.requests.size(), 1u);
  EXPECT_EQ(fake_.requests[0].text, "MYGAME=1 ASYNC=1");
  EXPECT_FALSE(fake_.requests[0].withCallback);
  EXPECT_EQ(lobby_.SetGameAttributes("NAME=x FORCE=1"), 0);
  EXPECT_EQ(fake_.Last(FourCC("gset"))->text, "NAME=x FORCE=1");
}

TEST_F(EasyLobbyTest, BanListsByOperation) {
  Host();
  // A name is left out of a list when it holds a space, comma, quote, equals sign, percent sign or
  // the control character 0x7f. Of these nine, alpha, beta and gamma remain. The single operations
  // send only alpha.
  const char* names[] = {"alpha", "bad name", "beta", "com,ma", "quo\"te", "eq=ual", "pc%t", "\x7f", "gamma"};
  const struct {
    int32_t op;
    const char* key;
    const char* value;
    bool listmod;
  } table[] = {{kBanOne, "BAN", "alpha", false},
               {kUnbanOne, "UNBAN", "alpha", false},
               {kBanList, "BANLIST", "alpha,beta,gamma", true},
               {kUnbanList, "UNBANLIST", "alpha,beta,gamma", true}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.key);
    fake_.requests.clear();
    ASSERT_EQ(lobby_.SubmitBanList(row.op, names, 9), 0);
    const auto* sent = fake_.Last(FourCC("gban"));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(Field(sent->text, row.key), row.value);
    EXPECT_EQ(Field(sent->text, "LISTMOD"), row.listmod ? "1" : "?");
  }
  // The one name passed here is "bad name", so the filtered list is empty and no request may go
  // out.
  EXPECT_EQ(lobby_.SubmitBanList(kBanList, names + 1, 1), kEasyNotSent);  // nothing left to send
}

TEST_F(EasyLobbyTest, BanListNearItsLimitIsSentWholeOrRefused) {
  Host();
  // Names of 15 characters: n names join to 16n - 1 characters.
  std::vector<std::string> storage;
  for (int i = 0; i < 460; ++i) {
    char name[16];
    // Six letters and nine digits make 15 characters, which with the terminator fill the 16 bytes
    // exactly.
    snprintf(name, sizeof name, "player%09d", i);
    storage.push_back(name);
  }
  // Sends the first count names. The pointers stay good because storage is not changed after it is
  // filled. Clearing the events on each call lets the final check see just the last refusal.
  auto submit = [&](size_t count) {
    std::vector<const char*> names;
    for (size_t i = 0; i < count; ++i) names.push_back(storage[i].c_str());
    fake_.requests.clear();
    lobby_.seen.clear();
    return lobby_.SubmitBanList(kBanList, names.data(), static_cast<int32_t>(count));
  };
  // 446 names: 7135 characters, with "LISTMOD=1 BANLIST=" 7153: sent whole.
  ASSERT_EQ(submit(446), 0);
  // A copy, because the next submit clears the fake's requests.
  const std::string sent = fake_.Last(FourCC("gban"))->text;
  EXPECT_LE(sent.size(), 7167u);
  EXPECT_EQ(sent.rfind("LISTMOD=1", 0), 0u);
  EXPECT_EQ(Field(sent, "BANLIST").size(), 7135u);
  // The last 15 characters must be the 446th name, index 445, which shows the end of the list was
  // not lost.
  EXPECT_EQ(Field(sent, "BANLIST").substr(7135 - 15), storage[445]);
  // 447 names: 7151 joined fits, the whole text (7169) does not: refused, not cut.
  EXPECT_EQ(submit(447), kEasyBanListTooLong);
  EXPECT_TRUE(fake_.requests.empty());
  // 448 names: 7167 joined, 449: 7183, over the list's own limit.
  EXPECT_EQ(submit(449), kEasyBanListTooLong);
  ASSERT_EQ(lobby_.seen.size(), 1u);
  EXPECT_EQ(lobby_.seen[0].event, kEventBanFailed);
  EXPECT_EQ(lobby_.seen[0].error, kEasyBanListTooLong);
}

TEST_F(EasyLobbyTest, UserInfoMatchesThePendingRequestAndPersona) {
  LogIn();
  // False asks for offline users as well and adds OFFLINE=1; with true, as further down, the field
  // is left out.
  ASSERT_EQ(lobby_.RequestUserInfo("Pilot", false), 0);
  const SentRequest* sent = fake_.Last(FourCC("onln"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(Field(sent->text, "PERS"), "Pilot");
  EXPECT_EQ(Field(sent->text, "OFFLINE"), "1");
  const int32_t ident = lobby_.PendingUserInfo();
  // Only one request may be open. The second is refused with an event, and the first keeps its
  // ident and can still be answered.
  EXPECT_EQ(lobby_.RequestUserInfo("Other", true), kEasyUserInfoPending);
  EXPECT_EQ(lobby_.seen.back().event, kEventUserInfoFailed);
  EXPECT_EQ(lobby_.seen.back().error, kEasyUserInfoPending);
  lobby_.seen.clear();
  // A reply with a foreign ident is ignored and does not end the wait.
  Deliver(0, FourCC("onln"), 0, "PERS=Pilot I=5", ident + 100);  // another request
  EXPECT_TRUE(lobby_.seen.empty());
  EXPECT_EQ(lobby_.PendingUserInfo(), ident);
  Deliver(0, FourCC("onln"), 0, "PERS=pilot N=pilot I=5 M=12345", ident);  // names compare without case
  ASSERT_EQ(lobby_.Events(), std::vector<int32_t>{kEventUserInfo});
  EXPECT_EQ(lobby_.infoName, "pilot");
  EXPECT_EQ(lobby_.UserInfo(), nullptr);  // only during the event
  EXPECT_EQ(lobby_.PendingUserInfo(), -1);

  // A reply for someone else ends the wait with a failure.
  ASSERT_EQ(lobby_.RequestUserInfo("Pilot", true), 0);
  EXPECT_EQ(Field(fake_.Last(FourCC("onln"))->text, "OFFLINE"), "?");
  lobby_.seen.clear();
  // Here the ident matches but the persona does not, so the reply counts as a failure and frees
  // the slot for the next request.
  Deliver(0, FourCC("onln"), 0, "PERS=Impostor", lobby_.PendingUserInfo());
  EXPECT_EQ(lobby_.Events(), std::vector<int32_t>{kEventUserInfoFailed});
  EXPECT_EQ(lobby_.PendingUserInfo(), -1);
  EXPECT_EQ(lobby_.RequestUserInfo("Next", true), 0);

  fake_.refuseRequests = true;
  Lobby other(&services_);
  ASSERT_EQ(other.Login(true, "a", "b", nullptr, false, false, false, true), 0);
  EXPECT_EQ(other.RequestUserInfo("x", true), kEasyUserInfoNotSent);
  // A request that was not sent must leave nothing pending, or later ones would be refused as
  // kEasyUserInfoPending.
  EXPECT_EQ(other.PendingUserInfo(), -1);
}

TEST_F(EasyLobbyTest, ScoreReportFieldsAndTabDividers) {
  Host();
  // The report draws on both notices: the game record supplies ROOM, which is the game's name, and
  // the play notice supplies AUTH.
  Deliver(4, FourCC("game"), 0, "IDENT=9 NAME=\"My Game\" START=0");
  Deliver(4, FourCC("play"), 0, "IDENT=9 AUTH=tok123");
  EXPECT_STREQ(lobby_.GameAuth(), "tok123");
  ASSERT_EQ(lobby_.SubmitScoreReport("GAMETYPE=3\nSCORE=12\n", "rp"), 0);
  std::string text = fake_.Last(FourCC("rank"))->text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("GAMETYPE=3\tSCORE=12\t", 0), 0u);
  // The divider is shared by the tag field functions, not held by the lobby, so the old one is put
  // back below. The checks in between are EXPECTs because a failing ASSERT would return before
  // that and leave the tab set for later tests.
  const char previous = TagFieldDivider('\t');
  EXPECT_EQ(Field(text, "GAMETYPE"), "3");
  EXPECT_EQ(Field(text, "AUTH"), "tok123");
  EXPECT_EQ(Field(text, "RNK"), "1");
  EXPECT_EQ(Field(text, "REPT"), "rp");
  EXPECT_EQ(Field(text, "SKU"), "AGFX");
  EXPECT_EQ(Field(text, "ROOM"), "My Game");
  // Only the presence of WHEN is checked, not its value.
  EXPECT_NE(Field(text, "WHEN"), "?");
  TagFieldDivider(previous);

  const std::string over(3072, 'x');
  EXPECT_EQ(lobby_.SubmitScoreReport(over.c_str(), nullptr), kEasyNotSent);
  // A refusal by the lobby API returns the same code as a report that is too long.
  fake_.refuseRequests = true;
  EXPECT_EQ(lobby_.SubmitScoreReport("A=1", nullptr), kEasyNotSent);
}

TEST_F(EasyLobbyTest, PeerEventsAreRangeCheckedAndADroppedHostLeaves) {
  LogIn();
  ASSERT_EQ(lobby_.SetupGame(kEasyModeClient, 3658, false, 0), 0);
  fake_.requests.clear();
  lobby_.seen.clear();
  fake_.connClientCount = 2;
  // With two clients the valid indexes are 0 and 1, so 2 is the first one past the end. Neither it
  // nor -1 may raise an event.
  const ConnApiCbInfo outside{2, 0, CONNAPI_STATUS_ACTV, CONNAPI_STATUS_DISC};
  EasyLobby::ConnApiAdapter(lobby_.Conn(), &outside, &lobby_);
  const ConnApiCbInfo negative{-1, 0, CONNAPI_STATUS_ACTV, CONNAPI_STATUS_DISC};
  EasyLobby::ConnApiAdapter(lobby_.Conn(), &negative, &lobby_);
  EXPECT_TRUE(lobby_.seen.empty());
  // Becoming active is reported as a change but sends nothing to the lobby.
  const ConnApiCbInfo active{1, 0, CONNAPI_STATUS_CONN, CONNAPI_STATUS_ACTV};
  EasyLobby::ConnApiAdapter(lobby_.Conn(), &active, &lobby_);
  EXPECT_EQ(lobby_.Events(), std::vector<int32_t>{kEventPeerChanged});
  EXPECT_TRUE(fake_.requests.empty());
  lobby_.seen.clear();
  const ConnApiCbInfo dropped{1, 0, CONNAPI_STATUS_ACTV, CONNAPI_STATUS_DISC};
  // For a client, a peer going from active to disconnected raises the peer event first and then
  // the game-left event, and sends a forced leave without the caller asking.
  EasyLobby::ConnApiAdapter(lobby_.Conn(), &dropped, &lobby_);
  EXPECT_EQ(lobby_.Events(), (std::vector<int32_t>{kEventPeerChanged, kEventGameLeft}));
  ASSERT_EQ(fake_.requests.size(), 1u);
  EXPECT_EQ(fake_.requests[0].command, FourCC("glea"));
  EXPECT_EQ(fake_.requests[0].text, "FORCE=1");
  // As with the user information, the pointer is valid only while the event runs.
  EXPECT_EQ(lobby_.PeerEvent(), nullptr);
}

TEST_F(EasyLobbyTest, LeaveAndDestroyGame) {
  Host();
  // Leaving cuts the peer connections, restores the full selection of lobby updates and sends the
  // leave through the game manager with a reply wanted.
  ASSERT_EQ(lobby_.LeaveGame("FORCE=1"), 0);
  EXPECT_EQ(fake_.connDisconnects, 1);
  EXPECT_EQ(fake_.Last(FourCC("sele"))->text, "GAMES=1 ROOMS=1 USERS=1 MESGS=1 MYGAME=1 ASYNC=1");
  ASSERT_EQ(fake_.gameCalls.size(), 1u);
  EXPECT_EQ(fake_.gameCalls[0].text, "FORCE=1");
  EXPECT_TRUE(fake_.gameCalls[0].withCallback);

  // The mapping's delete runs to its end before the abort.
  fake_.upnpBusyUpdates = 4;
  EXPECT_EQ(lobby_.DestroyGame(), 0);
  EXPECT_EQ(fake_.gamesDestroyed, 1);
  EXPECT_EQ(fake_.connDestroyed, 1);
  EXPECT_TRUE(fake_.upnpAborted);
  EXPECT_FALSE(fake_.upnpAbortedWhileBusy);
  EXPECT_EQ(fake_.upnpDestroyed, 1);
  EXPECT_EQ(lobby_.Conn(), nullptr);
  EXPECT_EQ(lobby_.GameManager(), nullptr);
  // One leave is from LeaveGame, the other from DestroyGame, which sends its own even though the
  // game was already left.
  ASSERT_EQ(fake_.gameCalls.size(), 2u);
  EXPECT_FALSE(fake_.gameCalls[1].withCallback);  // the teardown's leave wants no reply
}

TEST_F(EasyLobbyTest, DirectClientConnectsToTheHostOnPlay) {
  LogIn();
  ASSERT_EQ(lobby_.SetupGame(kEasyModeDirectClient, 3658, false, 3700), 0);
  EXPECT_EQ(lobby_.GameManager(), nullptr);
  // The persona has to be known before the play notice, as the client looks for itself among the
  // listed players.
  StepTo(6);  // persona "@first"
  Deliver(4, FourCC("play"), 0,
          "IDENT=77 HOST=boss AUTH=a COUNT=3 OPPO0=other ADDR0=10.0.0.3 OPPO1=boss ADDR1=10.0.0.1 "
          "LADDR1=192.168.1.1 MADDR1=$m1 OPPO2=@first ADDR2=10.0.0.2");
  // Three players are listed but two are connected: the host first, although it is OPPO1, then the
  // client itself. The unrelated "other" is dropped.
  ASSERT_EQ(fake_.connected.size(), 2u);
  EXPECT_STREQ(fake_.connected[0].persona, "boss");
  EXPECT_EQ(fake_.connected[0].publicAddress, 0x0A000001u);
  EXPECT_EQ(fake_.connected[0].privateAddress, 0xC0A80101u);
  EXPECT_STREQ(reinterpret_cast<const char*>(fake_.connected[0].block), "$m1");
  EXPECT_STREQ(fake_.connected[1].persona, "@first");
  EXPECT_EQ(fake_.connectedSession, 77u);
  fake_.requests.clear();
  // Without a game manager, joining and leaving go out as plain lobby requests, and an empty leave
  // text becomes FORCE=1. Quick join and score reports are refused in this mode.
  ASSERT_EQ(lobby_.JoinGame("IDENT=77"), 0);
  EXPECT_EQ(fake_.Last(FourCC("gjoi"))->text, "IDENT=77");
  ASSERT_EQ(lobby_.LeaveGame(""), 0);
  EXPECT_EQ(fake_.Last(FourCC("glea"))->text, "FORCE=1");
  EXPECT_EQ(lobby_.QuickJoin(""), kEasyWrongModeForOperation);
  EXPECT_EQ(lobby_.SubmitScoreReport("A=1", nullptr), kEasyWrongModeForOperation);
}

}  // namespace
}  // namespace easy_lobby_test
