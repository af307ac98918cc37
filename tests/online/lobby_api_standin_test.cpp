// The lobby API against the stand-in of the online service on the loopback: redirector,
// session key, configuration, log-in with the password the stand-in deciphered, persona,
// selection, rooms, and the errors the service gives.

#include "online/lobby/lobby_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_transport.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "online/services/tag_field.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"
#include "support/standin_peer.h"

namespace lobby_api_standin_test {
namespace {

using online_test::FrameEvent;
using online_test::PeerProcess;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

// A copy of one callback message. The text is held as a std::string, so the checks can read it
// long after the callback has returned and do not depend on how long the message's own buffer
// lasts.
struct Seen {
  int32_t ident;
  int32_t kind;
  uint32_t command;
  int32_t result;
  std::string text;
};

// The ref given at registration chooses the list that grows, so one function serves the creation
// callback, the connection callbacks and the callbacks of single requests. A null text is stored
// as "", because a std::string must not be built from a null pointer.
void Record(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  static_cast<std::vector<Seen>*>(ref)->push_back(
      {message->ident, message->kind, message->command, message->result, message->text != nullptr ? message->text : ""});
}

class LobbyApiStandInTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    peer_.Request({{"op", "account"}, {"name", "alice"}, {"pass", "Open Sesame!"}, {"personas", {"Ali", "Ally"}}});
    redirector_ = peer_.Listen("redirector");
    peer_.Listen("lobby");
    // The callback given here hears the kind 0 messages and fills replies_. The one added below
    // for the connection kind fills connection_, so the two streams can be checked apart.
    api_ = LobbyApiCreate("VERS=agfx-test", Record, &replies_, FourCC("test"));
    ASSERT_NE(api_, nullptr);
    LobbyApiAddCallback(api_, kLobbyApiKindConnection, Record, &connection_);
  }
  // api_ is null here when SetUp stopped early or when a test destroyed the API itself. The API
  // goes before the socket layer, since its connections still use the sockets.
  void TearDown() override {
    if (api_ != nullptr) LobbyApiDestroy(api_);
    SocketDestroy(0);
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

  // The status call returns a signed number, here a four-character code. The cast makes it
  // comparable with FourCC without a mix of signs.
  uint32_t State() { return static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stat"))); }

  // Connects and waits for 'conn'; the state then.
  void Connect() {
    ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
    // A 'disc' ends this wait as well as a 'conn', so a failed connection shows its text at once
    // instead of after the full wait. connection_ must be empty beforehand: a test that connects a
    // second time clears it, or an old event would satisfy the wait.
    ASSERT_TRUE(Drive([&] { return !connection_.empty(); }));
    ASSERT_EQ(connection_.back().command, FourCC("conn")) << connection_.back().text;
    // 'conn' alone does not mean that requests are accepted. The idle state hangs on a different
    // reply, so it has a wait of its own.
    ASSERT_TRUE(Drive([&] { return State() == FourCC("idle"); }));
  }

  // Sends a request and waits for its own reply.
  Seen Ask(uint32_t command, const std::string& text) {
    std::vector<Seen> own;
    const int32_t ident = LobbyApiRequest(api_, command, text.c_str(), Record, &own);
    EXPECT_GT(ident, 0);
    // Going offline ends the wait too, because no reply can be expected after that.
    EXPECT_TRUE(Drive([&] { return !own.empty() || State() == FourCC("offl"); }));
    // The placeholder's result of -1 equals neither 0 nor one of the codes the tests compare with,
    // so a missing reply fails the caller's check as well.
    if (own.empty()) return Seen{-1, -1, 0, -1, ""};
    EXPECT_EQ(own[0].ident, ident);
    return own[0];
  }

  StandInPeer peer_;
  uint16_t redirector_ = 0;
  LobbyApi* api_ = nullptr;
  std::vector<Seen> replies_;
  std::vector<Seen> connection_;
};

// One session walked through in the order the service demands: log-in, persona, selection, room.
// Later steps build on the state the earlier ones leave, so they cannot be reordered freely.
TEST_F(LobbyApiStandInTest, LogsInThroughTheRedirector) {
  Connect();
  EXPECT_NE(std::string(static_cast<const char*>(LobbyApiGetData(api_, FourCC("conf")))).find("BUDDY_SERVER"),
            std::string::npos);
  // rfind with start position 0 can match at the front only, which makes this a test for the
  // prefix.
  EXPECT_EQ(std::string(static_cast<const char*>(LobbyApiGetData(api_, FourCC("part")))).rfind("PC/AGFX-", 0), 0u);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("more")), 1);

  // The quotes let the password carry its space through the tag fields.
  const Seen auth = Ask(FourCC("auth"), "NAME=alice\nPASS=\"Open Sesame!\"\n");
  EXPECT_EQ(auth.result, 0) << auth.text;
  const Json password = peer_.WaitEvent([](const Json& e) { return e.value("event", "") == "password"; }, [] {});
  EXPECT_EQ(password.value("plain", ""), "Open Sesame!");
  const Json in = peer_.WaitEvent(FrameEvent("in", "auth"), [] {});
  EXPECT_NE(in.value("payload", std::string()), "") << "sent";
  EXPECT_EQ(State(), FourCC("auth"));
  EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("acct"))), "alice");
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("extn"))), 0x7F000001u);
  char personas[64];
  // The personas are read from the log-in reply, which the API keeps under 'autd', and not from
  // the message the callback saw.
  TagFieldGetString(TagFieldFind(static_cast<const char*>(LobbyApiGetData(api_, FourCC("autd"))), "PERSONAS"), personas,
                    sizeof personas, "");
  EXPECT_STREQ(personas, "Ali,Ally");

  const Seen pers = Ask(FourCC("pers"), "PERS=Ally\n");
  EXPECT_EQ(pers.result, 0) << pers.text;
  EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("pers"))), "Ally");
  EXPECT_NE(LobbyApiGetData(api_, FourCC("lkey")), nullptr);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("logn")), 1);
  // The time-out comes from the persona reply: its IDLE field replaces the value that was in force
  // before.
  EXPECT_EQ(api_->idleTimeout, 90000);

  const Seen sele = Ask(FourCC("sele"), "ROOMS=1\nSTATS=0\n");
  EXPECT_EQ(sele.result, 0);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("slot")), 4);
  // The rooms need not be there when the selection's reply arrives, so the list gets its own wait.
  ASSERT_TRUE(Drive([&] { return LobbyListCount(LobbyDataList(&api_->core, kLobbyKindRooms)) == 2; }));

  const Seen move = Ask(FourCC("move"), "NAME=\"Side Room\"\n");
  EXPECT_EQ(move.result, 0) << move.text;
  // The move's reply and the room's own data are separate things to wait for. The name below is
  // read once the room status has reached 2.
  ASSERT_TRUE(Drive([&] { return LobbyApiStatus(api_, FourCC("room")) == 2; }));
  EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("room"))), "Side Room");
  const Json moved = peer_.WaitEvent(FrameEvent("in", "move"), [] {});
  ASSERT_TRUE(Drive([&] { return LobbyApiFindUser(api_, "ally") != nullptr || LobbyListCount(LobbyDataList(&api_->core, kLobbyKindUsers)) > 0; }));

  // A second connection presents the ticket the redirector issued.
  LobbyApiDisconnect(api_, FourCC("mine"));
  // Without an update in between, the event is already here: LobbyApiDisconnect calls the
  // connection callbacks before it returns and passes the caller's reason on as the result.
  EXPECT_EQ(connection_.back().command, FourCC("disc"));
  EXPECT_EQ(static_cast<uint32_t>(connection_.back().result), FourCC("mine"));
  // Both histories are emptied before the second connection. Otherwise Connect would stop at the
  // old 'disc', and the wait for the ticket frame could look at events of the first connection.
  connection_.clear();
  peer_.events().clear();
  Connect();
  const Json tic = peer_.WaitEvent(FrameEvent("in", "?tic"), [this] { LobbyApiUpdate(api_); });
  EXPECT_EQ(tic.value("command", ""), "?tic");
}

// The cases share one connection and run in order. No row logs in, which is why the persona and
// room requests are answered with 'auth' and why the state can be expected to stay idle
// throughout.
TEST_F(LobbyApiStandInTest, ServiceErrorsReachBothCallbacksAndKeepTheState) {
  Connect();
  struct Case {
    const char* command;
    const char* text;
    const char* status;
  };
  const Case cases[] = {
      {"auth", "NAME=alice\nPASS=wrong\n", "pass"},
      {"auth", "NAME=nobody\nPASS=x\n", "imst"},
      {"auth", "NAME=alice\n", "miss"},
      {"pers", "PERS=Ali\n", "auth"},  // no log-in yet
      {"move", "NAME=Nowhere\n", "auth"},
  };
  for (const Case& c : cases) {
    // Several rows send the same command, so a reply left from an earlier row must not count for
    // this one.
    replies_.clear();
    // The code is packed by hand with the first character in the top byte: "auth" gives 0x61,
    // 0x75, 0x74, 0x68, so 0x61757468.
    const uint32_t command = (static_cast<uint32_t>(c.command[0]) << 24) | (static_cast<uint32_t>(c.command[1]) << 16) |
                             (static_cast<uint32_t>(c.command[2]) << 8) | static_cast<uint32_t>(c.command[3]);
    const uint32_t status = (static_cast<uint32_t>(c.status[0]) << 24) | (static_cast<uint32_t>(c.status[1]) << 16) |
                            (static_cast<uint32_t>(c.status[2]) << 8) | static_cast<uint32_t>(c.status[3]);
    const Seen got = Ask(command, c.text);
    EXPECT_EQ(static_cast<uint32_t>(got.result), status) << c.command << " " << c.text;
    // Ask has shown that the request's own callback got the error. This loop shows that the
    // creation callback got the same command and status.
    bool atKindZero = false;
    for (const Seen& r : replies_) atKindZero |= r.command == command && static_cast<uint32_t>(r.result) == status;
    EXPECT_TRUE(atKindZero) << c.command;
    EXPECT_EQ(State(), FourCC("idle")) << c.command;
  }
  // After a log-in, a wrong persona keeps the 'auth' state and its reply text.
  ASSERT_EQ(Ask(FourCC("auth"), "NAME=alice\nPASS=\"Open Sesame!\"\n").result, 0);
  // A std::string takes a copy here, so the later comparison is with the text as it was before the
  // failed request and not with the API's buffer against itself.
  const std::string autd = static_cast<const char*>(LobbyApiGetData(api_, FourCC("autd")));
  // The status 'pers' has the same letters as the command, but here it is the error for a persona
  // the account does not have.
  EXPECT_EQ(static_cast<uint32_t>(Ask(FourCC("pers"), "PERS=Nobody\n").result), FourCC("pers"));
  EXPECT_EQ(State(), FourCC("auth"));
  EXPECT_EQ(autd, static_cast<const char*>(LobbyApiGetData(api_, FourCC("autd"))));
}

// A new account, its password changed, and the account held by another session.
TEST_F(LobbyApiStandInTest, AccountAndPasswordChange) {
  Connect();
  const Seen acct = Ask(FourCC("acct"), "NAME=carol\nPASS=\"first one\"\n");
  EXPECT_EQ(acct.result, 0) << acct.text;
  EXPECT_EQ(State(), FourCC("acct"));
  const Json created = peer_.WaitEvent([](const Json& e) { return e.value("event", "") == "password"; }, [] {});
  EXPECT_EQ(created.value("plain", ""), "first one");
  // The two refused changes come before the good one on purpose. The third request still gives
  // "first one" as the old password, so its success also shows that the refusals changed nothing.
  EXPECT_EQ(static_cast<uint32_t>(Ask(FourCC("pass"), "PASS=wrong\nNEWPASS=second\n").result), FourCC("pass"));
  EXPECT_EQ(static_cast<uint32_t>(Ask(FourCC("pass"), "PASS=\"first one\"\n").result), FourCC("miss"));
  EXPECT_EQ(Ask(FourCC("pass"), "PASS=\"first one\"\nNEWPASS=second\n").result, 0);
  EXPECT_EQ(State(), FourCC("acct")) << "errors and success keep the state";

  // The same account from a second connection while the first holds it.
  std::vector<Seen> other;
  // The second API has no creation callback. Its connection events go to a list of their own, so
  // they do not mix with those of the fixture's API.
  LobbyApi* second = LobbyApiCreate("VERS=agfx-test", nullptr, nullptr, FourCC("test"));
  ASSERT_NE(second, nullptr);
  LobbyApiAddCallback(second, kLobbyApiKindConnection, Record, &other);
  ASSERT_EQ(LobbyApiConnect(second, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
  // Drive updates api_ alone, so the second API is updated inside the condition. The first goes on
  // being served meanwhile, since it has to stay connected to hold the account.
  const auto both = [&](const std::function<bool()>& done) {
    return Drive([&] {
      LobbyApiUpdate(second);
      return done();
    });
  };
  ASSERT_TRUE(both([&] { return LobbyApiStatus(second, FourCC("stat")) == FourCC("idle"); }));
  std::vector<Seen> own;
  // The new password is given correctly, so the refusal below comes from the account being in use
  // and not from the password.
  ASSERT_GT(LobbyApiRequest(second, FourCC("auth"), "NAME=carol\nPASS=second\n", Record, &own), 0);
  ASSERT_TRUE(both([&] { return !own.empty(); }));
  EXPECT_EQ(static_cast<uint32_t>(own[0].result), FourCC("logn"));
  EXPECT_EQ(LobbyApiStatus(second, FourCC("stat")), FourCC("idle"));
  // This must happen while the list "other" still exists, because destroying a connected API tells
  // its connection callbacks 'term', and before TearDown takes the socket layer away.
  LobbyApiDestroy(second);
}

// Three ways for the far side to end an attempt, each with a reason code of its own. The same API
// is used again for every row, which also shows that it can connect anew after going offline.
TEST_F(LobbyApiStandInTest, ConnectionEndings) {
  struct Case {
    const char* name;
    const char* role;
    Json trigger;
    Json action;
    uint32_t reason;
  };
  const Case cases[] = {
      {"redirector accepts and closes", "redirector", {{"on", "accept"}, {"times", 0}}, {{"close", true}}, FourCC("rdir")},
      {"service down", "redirector", {{"on", "command"}, {"command", "@dir"}}, {{"fields", {{"DOWN", "maintenance"}}}},
       FourCC("down")},
      {"lobby closes after skey", "lobby", {{"on", "command"}, {"command", "skey"}}, {{"close", "after"}}, FourCC("serv")},
  };
  for (const Case& c : cases) {
    // The rule of the row before has to go first: a redirector that still closed on accept would
    // end the later rows with 'rdir' as well.
    peer_.Request({{"op", "clear_rules"}});
    peer_.Rule(c.role, c.trigger, c.action);
    connection_.clear();
    ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
    // The whole list is searched because other connection events may stand before the 'disc'.
    ASSERT_TRUE(Drive([&] {
      for (const Seen& s : connection_) {
        if (s.command == FourCC("disc")) return true;
      }
      return false;
    })) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(connection_.back().result), c.reason) << c.name;
    // Here the 'disc' carries the service's own words, taken from the DOWN field, so that they can
    // be shown to the player.
    if (c.reason == FourCC("down")) {
      EXPECT_EQ(connection_.back().text, "maintenance");
    }
    EXPECT_EQ(State(), FourCC("offl")) << c.name;
  }
}

// Connecting an API that is connected, or still on its way through the redirector, ends the
// old connection first: the kind-3 callbacks hear its 'disc', the service sees it close, and
// the new connection runs its whole course instead of waiting in 'rdir' on the old one.
TEST_F(LobbyApiStandInTest, ConnectOnAConnectedApiEndsTheOldConnectionFirst) {
  const auto closed = [](const char* role) {
    return [role](const Json& e) { return e.value("event", "") == "closed" && e.value("role", "") == role; };
  };
  Connect();
  ASSERT_EQ(Ask(FourCC("auth"), "NAME=alice\nPASS=\"Open Sesame!\"\n").result, 0);
  // Both lists are emptied so that the count of one below covers just what LobbyApiConnect itself
  // reports.
  connection_.clear();
  peer_.events().clear();
  ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
  // No update has run since the call, so the 'disc' was told from inside LobbyApiConnect, before
  // it returned.
  ASSERT_EQ(connection_.size(), 1u);
  EXPECT_EQ(connection_[0].command, FourCC("disc"));
  EXPECT_EQ(connection_[0].result, kLobbyApiReasonReconnect);
  EXPECT_EQ(State(), FourCC("init"));
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("logn")), 0) << "the old session's records go with it";
  // The empty pump suffices: the API closed its end during the connect call and needs no update
  // for the service to see it.
  peer_.WaitEvent(closed("lobby"), [] {});
  // The news reply tells 'conn' and the key's reply makes the state idle; either may come
  // first.
  ASSERT_TRUE(Drive([&] { return connection_.size() >= 2; }));
  EXPECT_EQ(connection_.back().command, FourCC("conn"));
  ASSERT_TRUE(Drive([&] { return State() == FourCC("idle"); }));

  // Again while the redirector is still being asked.
  peer_.Request({{"op", "clear_rules"}});
  // The rule swallows one '@dir' answer, which holds the API in 'rdir'. With a count of 1 the next
  // attempt is answered again, so the last connection can reach idle.
  peer_.Rule("redirector", {{"on", "command"}, {"command", "@dir"}, {"times", 1}}, {{"reply", false}});
  LobbyApiDisconnect(api_, FourCC("mine"));
  ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
  peer_.WaitEvent(FrameEvent("in", "@dir"), [this] { LobbyApiUpdate(api_); });
  ASSERT_EQ(State(), FourCC("rdir"));
  // This drops the 'disc' of the explicit disconnection above, leaving room for the one the next
  // connect must tell.
  connection_.clear();
  ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", redirector_, nullptr, nullptr, 0), 0);
  ASSERT_EQ(connection_.size(), 1u);
  EXPECT_EQ(connection_[0].command, FourCC("disc"));
  peer_.WaitEvent(closed("redirector"), [] {});
  ASSERT_TRUE(Drive([&] { return State() == FourCC("idle"); }));
}

// A ticket the redirector no longer opens costs one retry without it, then the log-in goes on.
TEST_F(LobbyApiStandInTest, StaleTicketIsDroppedAfterOneRetry) {
  const std::vector<uint8_t> stale = peer_.Ticket(0, true);
  // The ticket is put straight into the transport before the connection starts, as if it had been
  // kept from an earlier session.
  LobbyTransportSetTicket(api_->transport, stale.data(), static_cast<int32_t>(stale.size()));
  Connect();
  // Two accepts are expected: one for the attempt that presented the old ticket and one for the
  // retry without it. A third would mean that the retry repeats.
  int accepts = 0;
  for (const Json& e : peer_.events()) accepts += e.value("event", "") == "accept" && e.value("role", "") == "redirector";
  EXPECT_EQ(accepts, 2);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
}

// A secure redirector ("*": the port after the given one) that accepts and never answers the
// handshake: no connection event comes, and the connect time-out, raised to 5000 ms, ends it.
TEST_F(LobbyApiStandInTest, ConnectTimeOutHasAFloor) {
  online_test::ManualClock clock;
  clock.SetMilliseconds(1000);
  peer_.Rule("redirector", {{"on", "accept"}, {"times", 0}}, {{"silent", true}});
  // The star makes the API use the port after the given one, hence the minus 1: with a redirector
  // on 5001 the call names 5000. The time-out of 10 ms lies far below the floor.
  ASSERT_EQ(LobbyApiConnect(api_, "*127.0.0.1", redirector_ - 1, nullptr, nullptr, 10), 0);
  peer_.WaitEvent([](const Json& e) { return e.value("event", "") == "accept"; }, [this] { LobbyApiUpdate(api_); });
  // The clock moves in small steps because one long gap between updates is not taken for silence.
  // Starting at 1000 with 5000 ms allowed, 6000 is the last moment still inside the limit and 6001
  // is past it.
  for (uint64_t ms = 1000; ms <= 6000; ms += 500) {
    clock.SetMilliseconds(ms);
    LobbyApiUpdate(api_);
  }
  EXPECT_EQ(State(), FourCC("rdir"));
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("secu")), 1) << "the name's star asks for the secure port";
  clock.SetMilliseconds(6001);
  LobbyApiUpdate(api_);
  EXPECT_EQ(State(), FourCC("offl"));
  ASSERT_FALSE(connection_.empty());
  EXPECT_EQ(static_cast<uint32_t>(connection_.back().result), FourCC("time"));
}

// The SSL 3.0 proxy of tools/ssl3_server in front of the stand-in's secure back end, on the
// port after `*port` - 1 as a "*" name asks; the proxy's port.
uint16_t StartProxy(online_test::StandInPeer& peer, std::unique_ptr<PeerProcess>* proxy, const std::string& keystore) {
  const std::string& certs = TestCertificateFolder();
  // The back end has to listen before the proxy starts, since its port number is part of the
  // proxy's command.
  const uint16_t backend = peer.Listen("secure");
  proxy->reset(new PeerProcess(
      Ssl3ServerCommand({"proxy=" + certs + "/" + keystore + "@0>" + std::to_string(backend)})));
  const std::string listening = (*proxy)->ReadLine(120);
  EXPECT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
  // Without the expected prefix the number below could not be parsed and std::stoi would throw.
  // Port 0 tells the caller to stop. The prefix is 16 characters long, so "listening proxy 40123"
  // leaves "40123".
  if (listening.rfind("listening proxy ", 0) != 0) return 0;
  const auto port = static_cast<uint16_t>(std::stoi(listening.substr(16)));
  // The port is handed out once the proxy has said it is ready, so the API does not connect too
  // early.
  EXPECT_EQ((*proxy)->ReadLine(60), "ready");
  return port;
}

// "*localhost": the redirector through SSL 3.0 with the test authorities, then the lobby with
// the issued ticket, every frame enciphered, and the log-in on it.
TEST_F(LobbyApiStandInTest, SecureRedirectorAndEncipheredLobby) {
#if !defined(AGFX_TEST_HOOKS)
  GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
  std::unique_ptr<PeerProcess> proxy;
  const uint16_t port = StartProxy(peer_, &proxy, "server_sha1.p12");
  ASSERT_NE(port, 0);
  ASSERT_EQ(LobbyApiConnect(api_, "*localhost", port - 1, nullptr, nullptr, 0), 0);
  // Offline ends the wait too, so a failed handshake is reported without using up the 60 seconds.
  // The proxy's output is read for the failure message alone.
  ASSERT_TRUE(Drive([&] { return State() == FourCC("idle") || State() == FourCC("offl"); }, 60))
      << proxy->ReadLine(1);
  ASSERT_EQ(State(), FourCC("idle")) << (connection_.empty() ? "" : connection_.back().text);
  // The role in these events tells which listener got the frame. Ticket and directory requests
  // must both arrive at the secure one, and the session key request at the lobby.
  const Json tic = peer_.WaitEvent(FrameEvent("in", "@tic"), [] {});
  EXPECT_EQ(tic.value("role", ""), "secure");
  EXPECT_TRUE(tic.value("ssl", false));
  const Json dir = peer_.WaitEvent(FrameEvent("in", "@dir"), [] {});
  EXPECT_EQ(dir.value("role", ""), "secure");
  const Json skey = peer_.WaitEvent(FrameEvent("in", "skey"), [] {});
  EXPECT_EQ(skey.value("role", ""), "lobby");
  EXPECT_TRUE(skey.value("crypt", false)) << "the ticket from the secure redirector opens the crypt";

  const Seen auth = Ask(FourCC("auth"), "NAME=alice\nPASS=\"Open Sesame!\"\n");
  EXPECT_EQ(auth.result, 0) << auth.text;
  const Json password = peer_.WaitEvent([](const Json& e) { return e.value("event", "") == "password"; }, [] {});
  EXPECT_EQ(password.value("plain", ""), "Open Sesame!");
  const Json in = peer_.WaitEvent(FrameEvent("in", "auth"), [] {});
  EXPECT_TRUE(in.value("crypt", false));
  EXPECT_EQ(State(), FourCC("auth"));
}

// A proxy whose certificate no trusted authority signed: the handshake fails at the client,
// nothing reaches the service, no connection event comes, and the connect time-out on the
// clock ends the attempt.
TEST_F(LobbyApiStandInTest, UntrustedSecureRedirectorEndsInTime) {
  std::unique_ptr<PeerProcess> proxy;
  const uint16_t port = StartProxy(peer_, &proxy, "server_unknown.p12");
  ASSERT_NE(port, 0);
  constexpr int32_t kConnectTimeout = 300000;  // far beyond the handshake on a slow machine
  ASSERT_EQ(LobbyApiConnect(api_, "*localhost", port - 1, nullptr, nullptr, kConnectTimeout), 0);
  std::string said;
  ASSERT_TRUE(Drive([&] {
    // The read is kept very short so that the API goes on being updated between looks at the
    // proxy, as the handshake needs the client's part too.
    said = proxy->ReadLine(0.01);
    return !said.empty() || State() == FourCC("offl");
  }, 60));
  EXPECT_EQ(said.rfind("failed proxy", 0), 0u) << said;
  // Some further updates give the API the chance to react to the failed handshake. It must stay in
  // 'rdir' and leave the ending to the time-out.
  for (int i = 0; i < 20; ++i) LobbyApiUpdate(api_);
  ASSERT_EQ(State(), FourCC("rdir"));
  peer_.Poll();
  for (const Json& e : peer_.events()) {
    EXPECT_NE(e.value("event", ""), "frame") << e.dump();
    EXPECT_NE(e.value("event", ""), "accept") << "the proxy opens no back-end connection: " << e.dump();
  }

  // From here the clock is ours, taking over at the current tick.
  const uint32_t start = GetSdkTick();
  // The tick counts milliseconds and the constructor takes nanoseconds, hence the factor: a tick
  // of 1500 becomes 1500000000. Starting at the real tick keeps the deadline already set
  // meaningful.
  online_test::ManualClock clock(static_cast<int64_t>(start) * 1000000);
  // Unsigned subtraction gives the remaining time even if the tick wraps before the deadline. Had
  // the deadline already passed, the result would be huge, which the next check catches.
  const uint32_t left = api_->idleDeadline - start;
  ASSERT_LE(left, static_cast<uint32_t>(kConnectTimeout));
  // Steps of one second keep a long pause from being seen between two updates. The attempt must
  // still stand exactly at the deadline and end one millisecond after it.
  for (uint32_t ms = 1000; ms < left; ms += 1000) {
    clock.SetMilliseconds(start + static_cast<uint64_t>(ms));
    LobbyApiUpdate(api_);
  }
  clock.SetMilliseconds(start + static_cast<uint64_t>(left));
  LobbyApiUpdate(api_);
  EXPECT_EQ(State(), FourCC("rdir"));
  clock.SetMilliseconds(start + static_cast<uint64_t>(left) + 1);
  LobbyApiUpdate(api_);
  EXPECT_EQ(State(), FourCC("offl"));
  ASSERT_FALSE(connection_.empty());
  EXPECT_EQ(static_cast<uint32_t>(connection_.back().result), FourCC("time"));
}

TEST_F(LobbyApiStandInTest, DestroyTellsTerm) {
  Connect();
  LobbyApiDestroy(api_);
  // TearDown destroys the API if this pointer is set, so it is cleared to prevent a second
  // destruction.
  api_ = nullptr;
  ASSERT_FALSE(connection_.empty());
  EXPECT_EQ(static_cast<uint32_t>(connection_.back().result), FourCC("term"));
}

}  // namespace
}  // namespace lobby_api_standin_test
