// The log-in front end through the lobby API against the stand-in of the online service:
// personas, terms, mail options, key log-ins, the service's errors and the step stack.

#include "online/lobby/lobby_login.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"

namespace lobby_login_test {
namespace {

using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr char kPassword[] = "Open Sesame!";

// Peer, API and front end all run on the test's own thread. Nothing moves unless Drive or another
// wait pumps them, so a state read between two calls cannot change by itself.
class LobbyLoginTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sockets come first, as the API needs them, and the front end is created last on top of
    // the API. Only the redirector's port is kept, because the tests name no other port to reach
    // the lobby.
    ASSERT_EQ(SocketCreate(2), 0);
    redirector_ = peer_.Listen("redirector");
    peer_.Listen("lobby");
    api_ = LobbyApiCreate("VERS=agfx-test", nullptr, nullptr, FourCC("test"));
    ASSERT_NE(api_, nullptr);
    login_ = LobbyLoginCreate(api_, nullptr);
    ASSERT_NE(login_, nullptr);
  }
  void TearDown() override {
    // Taken down in the reverse order, since the front end holds the API. The null checks matter
    // because gtest runs TearDown even after a failed ASSERT in SetUp.
    if (login_ != nullptr) LobbyLoginDestroy(login_);
    if (api_ != nullptr) LobbyApiDestroy(api_);
    SocketDestroy(0);
  }

  // The options are merged in last, so a field given there replaces one of the same name. A failed
  // ASSERT in this and the other helpers ends the helper only, and the test body goes on.
  void Account(const std::string& name, std::vector<std::string> personas, Json options = Json::object()) {
    Json request = {{"op", "account"}, {"name", name}, {"pass", kPassword}, {"personas", personas}};
    request.update(options);
    ASSERT_TRUE(peer_.Request(request).value("ok", false));
  }

  // The ref given to LobbyLoginStep is the fixture. Each report becomes text such as \"1:3\" for
  // step 1 with status 3, so a test can compare the whole sequence at once.
  static void OnStep(LobbyLogin*, const LobbyLoginStepResult* result, void* ref) {
    static_cast<LobbyLoginTest*>(ref)->steps_.push_back(std::to_string(result->step) + ":" +
                                                         std::to_string(result->status));
  }

  bool Drive(const std::function<bool()>& done, double seconds = 20) {
    return WaitUntil(
        [&] {
          peer_.Poll();
          LobbyApiUpdate(api_);
          return done();
        },
        seconds);
  }

  int32_t Current() { return LobbyLoginCurrentStep(login_); }
  // The status belongs to whichever step is on top now. Once the front end moves on, this speaks
  // of the new step and no longer of the one that was answered.
  int32_t Status() { return LobbyLoginStepStatus(login_, Current()); }
  bool Settled() { return Status() != kLobbyLoginPending; }

  // Steps 1 and 2 with the account text; waits until the front end waits for the caller.
  void Start(const std::string& account) {
    // Needs a front end at step 0, fresh or just reset, because step 1 can only be pushed from
    // there.
    ASSERT_EQ(LobbyLoginNavigate(login_, kLobbyLoginStepConnect), 0);
    const std::string connect = "NAME=127.0.0.1 PORT=" + std::to_string(redirector_) + " TIME=120000";
    ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
    // A failure ends the wait as well, so a broken connect is reported by the next check at once
    // instead of after the full time limit.
    ASSERT_TRUE(Drive([&] { return Current() == kLobbyLoginStepAccount || Status() == kLobbyLoginFailed; }));
    ASSERT_EQ(Current(), kLobbyLoginStepAccount);
    Answer(2, account);
  }

  // Waits for the current step to leave the pending state, whichever step that is by then. An
  // answer may carry the front end on to a later step or leave it failed on the same one, so
  // callers check both.
  void Answer(int32_t step, const std::string& text) {
    ASSERT_EQ(LobbyLoginStep(login_, step, text.c_str(), OnStep, this), 0);
    ASSERT_TRUE(Drive([&] { return Settled(); }));
  }

  // The password holds a blank, so it goes in quotes to stay one field of the text.
  std::string AccountText(const std::string& name, int multi) {
    return "NAME=" + name + " PASS=\"" + kPassword + "\" MULTIPERS=" + std::to_string(multi);
  }

  // The fields the stand-in recorded for the next request of `command`.
  Json Fields(const std::string& command) {
    // Calls for one command return its requests in the order they were sent, one per call. A test
    // that wants the second 'auth' must first take the first. The API is updated while waiting, so
    // a request not yet sent can still go out.
    const Json event = peer_.WaitEvent(
        [&](const Json& e) { return e.value("event", "") == "fields" && e.value("command", "") == command; },
        [this] { LobbyApiUpdate(api_); });
    return event.value("fields", Json::object());
  }

  // Gives an empty string as long as the API has no persona, so comparisons need no null check.
  std::string Persona() {
    const char* persona = static_cast<const char*>(LobbyApiGetData(api_, FourCC("pers")));
    return persona != nullptr ? persona : "";
  }

  StandInPeer peer_;
  uint16_t redirector_ = 0;
  LobbyApi* api_ = nullptr;
  LobbyLogin* login_ = nullptr;
  std::vector<std::string> steps_;
};

TEST_F(LobbyLoginTest, OnePersonaLogsInWithoutAsking) {
  Account("alice", {"Ali"});
  Start(AccountText("alice", 0));
  EXPECT_EQ(Current(), kLobbyLoginStepDone);
  EXPECT_EQ(Persona(), "Ali");
  EXPECT_EQ(LobbyLoginPersonas(login_)->count, 1);
  EXPECT_STREQ(LobbyLoginPersonas(login_)->names[0], "Ali");
  const Json auth = Fields("auth");
  EXPECT_FALSE(auth.contains("MULTIPERS")) << "the front end's own field stays at home";
  // The two defaults differ on purpose: if both requests lacked the field, equal defaults would
  // let the check pass.
  EXPECT_EQ(auth.value("MAC", "?"), Fields("pers").value("MAC", "!")) << "one MAC field, in both requests";
  // The callback for a step may come after the step itself has changed, so the test keeps driving
  // until both reports are in.
  ASSERT_TRUE(Drive([&] { return steps_.size() >= 2; }));
  EXPECT_EQ(steps_, (std::vector<std::string>{"1:3", "2:3"}));
}

TEST_F(LobbyLoginTest, SeveralPersonasAskOnlyWithTheMultiplePersonasFlag) {
  Account("alice", {"Ali", "Ally", "Alison"});
  {
    SCOPED_TRACE("flag off: the first persona, not asked");
    Start(AccountText("alice", 0));
    EXPECT_EQ(Current(), kLobbyLoginStepDone);
    EXPECT_EQ(Persona(), "Ali");
    // The account has three personas, but without the flag the list holds just the one that was
    // chosen.
    EXPECT_EQ(LobbyLoginPersonas(login_)->count, 1);
  }
  // The connection is ended and the stack reset, because Start has to begin at step 0 again.
  LobbyApiDisconnect(api_, FourCC("mine"));
  LobbyLoginReset(login_);
  {
    SCOPED_TRACE("flag on: step 6 asks");
    Start(AccountText("alice", 1));
    ASSERT_EQ(Current(), kLobbyLoginStepPersona);
    EXPECT_EQ(Status(), kLobbyLoginWaiting);
    const LobbyLoginPersonaList* list = LobbyLoginPersonas(login_);
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->names[2], "Alison");
    Answer(6, "PERS=Ally");
    EXPECT_EQ(Current(), kLobbyLoginStepDone);
    EXPECT_EQ(Persona(), "Ally");
  }
}

TEST_F(LobbyLoginTest, TermsAndMailOptionsAreAskedAndResent) {
  Account("alice", {"Ali"}, {{"tos", true}, {"share", true}});
  Start(AccountText("alice", 0));
  ASSERT_EQ(Current(), kLobbyLoginStepTerms);
  EXPECT_EQ(Status(), kLobbyLoginWaiting);
  // Each answer sends the log-in again with the new field added, so this test produces three
  // 'auth' requests: the plain one, one with TOS and one that also carries the mail choices.
  Answer(3, "TOS=1");
  EXPECT_EQ(Fields("auth").value("TOS", ""), "");  // the first request, without it
  EXPECT_EQ(Fields("auth").value("TOS", ""), "1");
  ASSERT_EQ(Current(), kLobbyLoginStepMail);
  // The caller's sharing choice holds.
  Answer(4, "SHARE=0 SPAM=NY");
  const Json mail = Fields("auth");
  EXPECT_EQ(mail.value("SHARE", ""), "0");
  EXPECT_EQ(mail.value("SPAM", ""), "NY");
  // The answer to step 4 did not mention the terms. The front end kept the acceptance from step 3
  // and sent it along.
  EXPECT_EQ(mail.value("TOS", ""), "1");
  EXPECT_EQ(Current(), kLobbyLoginStepDone);
}

TEST_F(LobbyLoginTest, MailOptionsWithoutSharingChoiceShare) {
  Account("alice", {"Ali"}, {{"share", true}});
  Start(AccountText("alice", 0));
  ASSERT_EQ(Current(), kLobbyLoginStepMail);
  Answer(4, "SPAM=YY");
  // Takes the first request, sent before the mail step, so that the next line reads the one that
  // carries the answer.
  Fields("auth");
  EXPECT_EQ(Fields("auth").value("SHARE", ""), "1");
  EXPECT_EQ(Current(), kLobbyLoginStepDone);
}

TEST_F(LobbyLoginTest, AccountsWithoutPersonasAreNotValidated) {
  // Both ways must end in the same error row, 11: a log-in whose reply has no persona, and a
  // service that refuses with a code although the account has one.
  for (const bool byService : {false, true}) {
    SCOPED_TRACE(byService ? "the service answers 'dash'" : "no persona in the reply");
    LobbyLoginReset(login_);
    LobbyApiDisconnect(api_, FourCC("mine"));
    if (byService) {
      Account("bob", {"Bobby"}, {{"dash", true}});
    } else {
      Account("bob", {});
    }
    Start(AccountText("bob", 0));
    EXPECT_EQ(Current(), kLobbyLoginStepAccount);
    EXPECT_EQ(Status(), kLobbyLoginFailed);
    const LobbyLoginErrorRecord* error = LobbyLoginError(login_, 2);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(LobbyLoginErrorIndex(login_, error), 11);
    EXPECT_STREQ(error->title, "Tamber Connect");
  }
}

TEST_F(LobbyLoginTest, KeyLogInAndItsFallBackToThePassword) {
  // The client settings have to be in place before the log-in, as they are what switches key
  // log-ins on.
  ASSERT_TRUE(peer_.Request({{"op", "news"}, {"name", "client.cfg"}, {"text", "BUDDY_PORT=0\nLKEYLOGIN=1\n"}})
                  .value("ok", false));
  Account("alice", {"Ali"});
  Start(AccountText("alice", 0));
  ASSERT_EQ(Current(), kLobbyLoginStepDone);
  EXPECT_FALSE(Fields("auth").contains("LKEY")) << "no key before the first log-in";
  // Copied into a string, so the comparison below does not depend on the API's own storage after
  // the disconnect.
  const std::string key = static_cast<const char*>(LobbyApiGetData(api_, FourCC("lkey")));

  {
    SCOPED_TRACE("the key the last log-in gave");
    LobbyApiDisconnect(api_, FourCC("mine"));
    LobbyLoginReset(login_);
    Start(AccountText("alice", 0));
    EXPECT_EQ(Current(), kLobbyLoginStepDone);
    // A key log-in goes out as 'lath' instead of 'auth' and carries the key unchanged.
    EXPECT_EQ(Fields("lath").value("LKEY", ""), key);
  }
  {
    SCOPED_TRACE("a refused key: the password");
    peer_.Rule("lobby", {{"on", "command"}, {"command", "lath"}}, {{"status", "pass"}});
    LobbyApiDisconnect(api_, FourCC("mine"));
    LobbyLoginReset(login_);
    Start(AccountText("alice", 0));
    EXPECT_EQ(Current(), kLobbyLoginStepDone);
    // Proves that the key was tried first, before the password request is looked at.
    Fields("lath");
    const Json auth = Fields("auth");
    EXPECT_FALSE(auth.contains("LKEY"));
  }
}

TEST_F(LobbyLoginTest, ServiceDownTextGoesIntoACopyOfItsRow) {
  Account("alice", {"Ali"}, {{"down", "Back at six"}});
  Start(AccountText("alice", 0));
  ASSERT_EQ(Status(), kLobbyLoginFailed);
  const LobbyLoginErrorRecord* error = LobbyLoginError(login_, 2);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->flag, -1);
  EXPECT_STREQ(error->message, "Back at six");
  EXPECT_STREQ(error->title, "Error");
  // The record is a copy with the service's text in it, yet it still maps to the row it was made
  // from. The shared table must keep its own message and flag, or one outage text would show up in
  // later errors.
  EXPECT_EQ(LobbyLoginErrorIndex(login_, error), kLobbyLoginErrorDown);
  EXPECT_STREQ(kLobbyLoginErrors[kLobbyLoginErrorDown].message, "The Tamber server is currently down.");
  EXPECT_EQ(kLobbyLoginErrors[kLobbyLoginErrorDown].flag, 0);
  EXPECT_EQ(LobbyLoginError(login_, 1), nullptr) << "only the failed step has one";
}

TEST_F(LobbyLoginTest, ResultCodesChooseTheirRows) {
  Account("alice", {"Ali"});
  // Rows 5 and 12 share one message, so the row is checked besides the text. 'none' and the
  // unknown 'zzzz' both end in row 0.
  const struct {
    const char* code;
    int32_t row;
    const char* message;
  } cases[] = {
      {"dber", 1, "We are currently experiencing network difficulty."},
      {"filt", 2, "The Account Name or Persona you selected is not appropriate."},
      {"imst", 3, "The Account Name you selected is invalid."},
      {"miss", 4, "Missing parameter(s)."},
      {"logn", 5, "Someone is already logged in with this account."},
      {"lock", 6, "Your account has been locked by Tamber Interactive."},
      {"rsrv", 7, "The Account Name you selected is reserved."},
      {"time", 8, "You are unable to connect to the Tamber server at this time."},
      {"disc", 10, "Your connection has been interrupted."},
      {"pset", 12, "Someone is already logged in with this account."},
      {"pass", 13, "Your Tamber Login Account password is incorrect."},
      {"none", 0, "An unknown error occurred."},
      {"zzzz", 0, "An unknown error occurred."},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Drops the rule of the previous round, so that only the current code can answer.
    ASSERT_TRUE(peer_.Request({{"op", "clear_rules"}}).value("ok", false));
    peer_.Rule("lobby", {{"on", "command"}, {"command", "auth"}}, {{"status", c.code}});
    // Only the first round connects. A failed step stays current, so the later rounds answer step
    // 2 again over the same connection.
    if (first) {
      Start(AccountText("alice", 0));
      first = false;
    } else {
      // A failed step may be answered again.
      Answer(2, AccountText("alice", 0));
    }
    ASSERT_EQ(Status(), kLobbyLoginFailed);
    const LobbyLoginErrorRecord* error = LobbyLoginError(login_, 2);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(LobbyLoginErrorIndex(login_, error), c.row);
    // Packs the four characters with the first in the highest byte: \"dber\" becomes 0x64626572.
    // The casts to uint8_t keep a negative char from spreading its sign bits.
    const uint32_t code = (uint32_t(uint8_t(c.code[0])) << 24) | (uint32_t(uint8_t(c.code[1])) << 16) |
                          (uint32_t(uint8_t(c.code[2])) << 8) | uint8_t(c.code[3]);
    EXPECT_EQ(LobbyLoginErrorCode(c.row), code == FourCC("zzzz") ? FourCC("none") : code);
    EXPECT_STREQ(error->message, c.message);
  }
}

// The stack and the answers' results, without a service: a connect to a closed port stays
// pending long enough to be refused and cancelled.
TEST_F(LobbyLoginTest, NavigationAndStepResults) {
  // The rows form one sequence: each starts from the stack the row before left, so their order
  // matters. After step 4 replaces step 3 the stack is 0, 1, 2, 4, which is why one step back
  // gives 2 and not 3.
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
    int32_t current;
  } cases[] = {
      {"only step 1 from step 0", [&] { return LobbyLoginNavigate(login_, 2); }, -1, 0},
      {"no answer for another step", [&] { return LobbyLoginStep(login_, 1, "", nullptr, nullptr); }, -1, 0},
      {"nothing below step 0", [&] { return LobbyLoginNavigate(login_, kLobbyLoginBack); }, -1, 0},
      {"step 1 pushed", [&] { return LobbyLoginNavigate(login_, 1); }, 0, 1},
      {"step 2 pushed", [&] { return LobbyLoginNavigate(login_, 2); }, 0, 2},
      {"step 3 pushed", [&] { return LobbyLoginNavigate(login_, 3); }, 0, 3},
      {"step 4 replaces step 3", [&] { return LobbyLoginNavigate(login_, 4); }, 0, 4},
      {"one step back", [&] { return LobbyLoginNavigate(login_, kLobbyLoginBack); }, 0, 2},
      {"back to the bottom", [&] { return LobbyLoginNavigate(login_, 0); }, 0, 0},
      {"step 1 again", [&] { return LobbyLoginNavigate(login_, 1); }, 0, 1},
      {"connect", [&] { return LobbyLoginStep(login_, 1, "NAME=127.0.0.1 PORT=9", nullptr, nullptr); }, 0, 1},
      {"busy", [&] { return LobbyLoginStep(login_, 1, "NAME=127.0.0.1 PORT=9", nullptr, nullptr); }, -2, 1},
      {"not the current step", [&] { return LobbyLoginStep(login_, 2, "", nullptr, nullptr); }, -1, 1},
      {"cancel another step", [&] { return LobbyLoginCancel(login_, 2); }, -1, 1},
      {"cancel the connect", [&] { return LobbyLoginCancel(login_, 1); }, 0, 1},
      {"nothing left to cancel", [&] { return LobbyLoginCancel(login_, 1); }, -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(Current(), c.current) << c.what;
  }
  // After the cancel step 1 waits for an answer again, so the caller can retry without navigating.
  EXPECT_EQ(Status(), kLobbyLoginWaiting);
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stat"))), FourCC("offl")) << "cancel disconnects";
  // Step 5 was not pushed in this test, and it still reports as moved on and not as an error.
  EXPECT_EQ(LobbyLoginStepStatus(login_, 5), kLobbyLoginMovedOn);

  // The stack holds 16 entries, step 0 among them.
  int32_t pushed = 0;
  while (LobbyLoginNavigate(login_, 2) == 0) ++pushed;
  // Steps 0 and 1 already take two of the 16 places, so step 2 fits 14 times, also on top of
  // itself, before navigation is refused.
  EXPECT_EQ(pushed, kLobbyLoginStackSize - 2);
  EXPECT_EQ(Current(), 2);
  LobbyLoginReset(login_);
  EXPECT_EQ(Current(), 0);
}

TEST_F(LobbyLoginTest, AutoLogInChoosesItsPersonaWithoutCallbacks) {
  Account("alice", {"Ali", "Ally"});
  // \"Ally\" is the second persona, so the result differs from the plain log-in, which takes the
  // first. Only step 1 is answered by the test; the account and the persona come from here.
  LobbyLoginSetAuto(login_, "alice", kPassword, "Ally");
  ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
  const std::string connect = "NAME=127.0.0.1 PORT=" + std::to_string(redirector_);
  ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
  ASSERT_TRUE(Drive([&] { return Current() == kLobbyLoginStepDone || Status() == kLobbyLoginFailed; }));
  EXPECT_EQ(Current(), kLobbyLoginStepDone);
  EXPECT_EQ(Persona(), "Ally");
  const Json password = peer_.WaitEvent([](const Json& e) { return e.value("event", "") == "password"; }, [] {});
  EXPECT_EQ(password.value("plain", ""), kPassword);
  // Callbacks can lag behind the steps, so a few more updates give a late one the chance to appear
  // before the list is checked. Even the callback passed with step 1 must stay silent.
  for (int i = 0; i < 5; ++i) LobbyApiUpdate(api_);
  EXPECT_TRUE(steps_.empty());
}

// The lobby server's name is taken whole, as the API and the transport take it: one longer
// than 63 characters fails the step instead of being cut to the name of another host.
TEST_F(LobbyLoginTest, AnOverLongServerNameFailsTheConnectStep) {
  // 64 is the first length that does not fit, 100 lies well beyond it.
  for (const size_t length : {size_t{64}, size_t{100}}) {
    SCOPED_TRACE(length);
    LobbyLoginReset(login_);
    ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
    const std::string connect = "NAME=" + std::string(length, 'h') + " PORT=" + std::to_string(redirector_);
    ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
    // The answer itself is accepted with 0 and the failure shows in the status, already before any
    // update has run.
    EXPECT_EQ(Status(), kLobbyLoginFailed);
    EXPECT_EQ(LobbyLoginErrorIndex(login_, LobbyLoginError(login_, 1)), 0) << "unknown error";
    EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stat"))), FourCC("offl")) << "nothing connects";
  }
  LobbyLoginReset(login_);
  ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
  const std::string longest = "NAME=" + std::string(63, 'h') + " PORT=" + std::to_string(redirector_);
  ASSERT_EQ(LobbyLoginStep(login_, 1, longest.c_str(), OnStep, this), 0);
  // 63 characters still fit, so the attempt starts. The test stops here without driving it, so
  // whether the name can be resolved plays no part.
  EXPECT_EQ(Status(), kLobbyLoginPending);
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stat"))), FourCC("init"));
}

// The connect step on a connected API: the old connection ends, and its 'disc' does not fail
// the new attempt, which reaches the account step again.
TEST_F(LobbyLoginTest, ConnectingAgainWhileConnectedReachesTheAccountStep) {
  Account("alice", {"Ali"});
  ASSERT_EQ(LobbyLoginNavigate(login_, kLobbyLoginStepConnect), 0);
  const std::string connect = "NAME=127.0.0.1 PORT=" + std::to_string(redirector_);
  ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
  ASSERT_TRUE(Drive([&] { return Current() == kLobbyLoginStepAccount || Status() == kLobbyLoginFailed; }));
  ASSERT_EQ(Current(), kLobbyLoginStepAccount);
  // Going back to step 0 leaves the connection up, so the next connect answer meets an API that is
  // still connected.
  ASSERT_EQ(LobbyLoginNavigate(login_, 0), 0);
  ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
  ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
  EXPECT_EQ(Status(), kLobbyLoginPending);
  ASSERT_TRUE(Drive([&] { return Current() == kLobbyLoginStepAccount || Status() == kLobbyLoginFailed; }));
  EXPECT_EQ(Current(), kLobbyLoginStepAccount);
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stat"))), FourCC("idle"));
}

TEST_F(LobbyLoginTest, UnreachableServiceFailsTheConnectStep) {
  ASSERT_EQ(LobbyLoginNavigate(login_, 1), 0);
  // The redirector accepts and closes at once.
  peer_.Rule("redirector", {{"on", "accept"}, {"times", 0}}, {{"close", true}});
  const std::string connect = "NAME=127.0.0.1 PORT=" + std::to_string(redirector_);
  ASSERT_EQ(LobbyLoginStep(login_, 1, connect.c_str(), OnStep, this), 0);
  ASSERT_TRUE(Drive([&] { return Settled(); }));
  EXPECT_EQ(Status(), kLobbyLoginFailed);
  EXPECT_EQ(LobbyLoginErrorIndex(login_, LobbyLoginError(login_, 1)), 8);
  // The status can show the failure before the callback has run, hence the second wait. The text
  // then holds step 1 with the status 2.
  ASSERT_TRUE(Drive([&] { return !steps_.empty(); }));
  EXPECT_EQ(steps_[0], "1:2");
}

}  // namespace
}  // namespace lobby_login_test
