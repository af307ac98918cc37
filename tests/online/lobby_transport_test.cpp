// The lobby transport against the stand-in of the online service on the loopback.

#include "online/lobby/lobby_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"
#include "support/ssl_test_support.h"

namespace lobby_transport_test {
namespace {

using online_test::FrameEvent;
using online_test::FromHex;
using online_test::Hex;
using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

// Runs LobbyTransports over real loopback sockets, mostly against a peer process that records what
// it accepts, reads and writes as JSON events. Next takes frames from the transport, while
// ConnectTo and WaitFrame consult the peer's events, so a test can compare both ends of one
// exchange. Connecting and losing the connection arrive as synthetic frames in the same sequence
// as real ones, so the connected frame has to be taken before any reply. The tests of the retry
// delay set a ManualClock instead of waiting.
constexpr uint32_t kLoopback = 0x7F000001;

// One frame as Recv handed it out. The zero defaults remain if none came, so the caller's own
// checks fail as well.
struct Got {
  uint32_t command = 0;
  uint32_t status = 0;
  std::string payload;
};

// The transport makes this frame itself: the shared synthetic command marks it, the status tells
// connected from lost, and the payload is empty.
bool IsConnected(const Got& g) {
  return g.command == kLobbySyntheticCommand && g.status == kLobbyStatusConnected && g.payload.empty();
}
bool IsLost(const Got& g) {
  return g.command == kLobbySyntheticCommand && g.status == kLobbyStatusLost && g.payload.empty();
}

// Events carry payloads in hex. Building the string from a byte range keeps embedded zeros, so a
// sent terminator can be compared; a missing field reads as empty.
std::string PayloadOf(const Json& event) {
  const std::vector<uint8_t> bytes = FromHex(event.value("payload", std::string()));
  return std::string(bytes.begin(), bytes.end());
}

// Owns every transport that Make returns until the test ends, so a test may use several and never
// destroys one itself.
class LobbyTransportTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketCreate(2), 0); }
  void TearDown() override {
    // The transports go first, since they may still hold sockets of the layer destroyed next.
    for (LobbyTransport* t : transports_) LobbyTransportDestroy(t);
    SocketDestroy(0);
  }

  LobbyTransport* Make(int32_t size = 8192) {
    LobbyTransport* t = LobbyTransportCreate(size);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed creation is
    // recorded and the null still handed back.
    EXPECT_NE(t, nullptr);
    transports_.push_back(t);
    return t;
  }

  // Drives the transport until a frame is at hand and takes it.
  Got Next(LobbyTransport* t, double seconds = 20) {
    Got got;
    // A transport of Make's default size takes frames of at most 8191 bytes, so a payload of up to
    // 8179 fits here. A larger transport would need a larger buffer, because Recv returns the full
    // length even when it cuts the copy.
    char buffer[8192];
    int32_t length = -1;
    WaitUntil(
        [&] {
          // Collects the peer's events during the wait, so that they are there for later checks.
          peer_.Poll();
          length = LobbyTransportRecv(t, &got.command, &got.status, buffer, sizeof buffer);
          return length >= 0;
        },
        seconds);
    EXPECT_GE(length, 0) << "no frame came";
    if (length >= 0) got.payload.assign(buffer, static_cast<size_t>(length));
    return got;
  }

  // Connects and reads the connected frame; the stand-in's session number.
  int ConnectTo(LobbyTransport* t, uint16_t port, int secure = 0) {
    EXPECT_EQ(LobbyTransportConnect(t, nullptr, kLoopback, port), 0);
    LobbyTransportSecure(t, secure);
    EXPECT_TRUE(IsConnected(Next(t)));
    EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyConnected);
    // WaitEvent takes the event out of the log, so each call finds the accept of its own
    // connection. The transport is already connected, so nothing needs driving during the wait.
    const Json accept = peer_.WaitEvent(
        [](const Json& e) { return e.value("event", "") == "accept"; }, [] {});
    return accept.value("session", 0);
  }

  // Waits for the peer to report a frame it read ("in") or wrote ("out"). Update runs during the
  // wait because a queued frame only leaves when the transport is driven; received frames stay for
  // Next.
  Json WaitFrame(LobbyTransport* t, const std::string& direction, const std::string& command) {
    return peer_.WaitEvent(FrameEvent(direction, command), [t] { LobbyTransportUpdate(t); });
  }

  StandInPeer peer_;
  std::vector<LobbyTransport*> transports_;
};

TEST_F(LobbyTransportTest, ConnectedFrameFirstThenFramesBothWays) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  ConnectTo(t, port);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("addr")), kLoopback);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("port")), port);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("ladr")), kLoopback);
  EXPECT_NE(LobbyTransportStatus(t, FourCC("lprt")), 0);
  // A nonzero 'sock' shows a live socket; it reads 0 again after a loss.
  EXPECT_NE(LobbyTransportStatus(t, FourCC("sock")), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 0);

  ASSERT_EQ(LobbyTransportSend(t, FourCC("addr"), 5, "NAME=x", -1), 0);
  const Json in = WaitFrame(t, "in", "addr");
  // 12 + 7 = 19: a length of -1 sends the terminator along with NAME=x.
  EXPECT_EQ(in.value("length", 0), 19);
  EXPECT_EQ(in.value("status", 0u), 5u);
  // The explicit 7 keeps the terminator in the expected string, which would otherwise stop at six
  // characters.
  EXPECT_EQ(PayloadOf(in), std::string("NAME=x", 7));
  const Got reply = Next(t);
  EXPECT_EQ(reply.command, FourCC("addr"));
  EXPECT_NE(reply.payload.find("ADDR=127.0.0.1"), std::string::npos) << reply.payload;
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 0);
}

TEST_F(LobbyTransportTest, BadFramesFromThePeerEndTheConnection) {
  struct Case {
    const char* name;
    Json action;
  };
  // The lengths lie one below the header's size and one above the limit of 32768. The cuts fall
  // after 5 of the 12 header bytes, and after 20 bytes, which leaves 8 of the 30 payload bytes.
  const Case cases[] = {
      {"length 11", {{"length", 11}}},
      {"length 32769", {{"length", 32769}}},
      {"closed inside the header", {{"close_after_bytes", 5}}},
      {"closed inside the payload", {{"close_after_bytes", 20}}},
  };
  const uint16_t port = peer_.Listen("lobby");
  for (const Case& c : cases) {
    // Each case gets its own transport and session, so one loss cannot leak into the next.
    LobbyTransport* t = Make();
    const int session = ConnectTo(t, port);
    ASSERT_TRUE(peer_.Push(session, {{"news", 0, std::string(30, 'p')}}, c.action)) << c.name;
    EXPECT_TRUE(IsLost(Next(t))) << c.name << ": the loss is the next frame, nothing partial";
    EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyDisconnected) << c.name;
    EXPECT_EQ(LobbyTransportStatus(t, FourCC("sock")), 0) << c.name;
  }
}

TEST_F(LobbyTransportTest, ByteWiseAndBatchedFramesArriveWholeAndInOrder) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const int session = ConnectTo(t, port);
  // The batch puts an empty payload between others and ends with a 3000-byte one, so a frame
  // boundary read wrongly would shift all that follows.
  ASSERT_TRUE(peer_.Push(session, {{"+usr", 1, "A=1"}, {"+usr", 2, ""}, {"+gam", 3, std::string(3000, 'g')}}));
  ASSERT_TRUE(peer_.Push(session, {{"+rom", 4, "R=4"}, {"+rom", 5, "R=5"}}, {{"write", "bytewise"}}));
  const uint32_t expected[] = {1, 2, 3, 4, 5};
  // The status doubles as a sequence number from 1, so it proves the order and picks the payload
  // at status - 1.
  for (uint32_t status : expected) {
    const Got got = Next(t);
    EXPECT_EQ(got.status, status);
    const std::string expectedPayload[] = {"A=1", "", std::string(3000, 'g'), "R=4", "R=5"};
    EXPECT_EQ(got.payload, expectedPayload[status - 1]);
  }
}

// A frame queued after the loss goes out on the next connection; what the lost one took is
// never sent again.
TEST_F(LobbyTransportTest, SendAfterALossReconnectsAtOnceAndResendsNothing) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const int first = ConnectTo(t, port);
  ASSERT_EQ(LobbyTransportSend(t, FourCC("bans"), 0, "BAN=1", -1), 0);
  // Makes sure the first connection delivered the frame, and takes its event out of the log: a
  // 'bans' event found at the end can then only be a resend.
  WaitFrame(t, "in", "bans");
  EXPECT_TRUE(peer_.Request({{"op", "close"}, {"session", first}}).value("ok", false));
  // The reply to 'bans' may come before the close; the loss follows whatever was read.
  Got got = Next(t);
  if (got.command == FourCC("bans")) got = Next(t);
  EXPECT_TRUE(IsLost(got));
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyDisconnected);
  // No Connect is called here: Send itself starts the new attempt, with the address and port kept
  // from the first.
  ASSERT_EQ(LobbyTransportSend(t, FourCC("news"), 0, "NAME=client.cfg", -1), 0);
  // Within the same call: connecting, or on the loopback already connected.
  EXPECT_NE(LobbyTransportStatus(t, FourCC("stat")), kLobbyDisconnected);
  EXPECT_NE(LobbyTransportStatus(t, FourCC("sock")), 0);
  EXPECT_TRUE(IsConnected(Next(t)));
  const Json in = WaitFrame(t, "in", "news");
  EXPECT_NE(in.value("session", 0), first);
  EXPECT_EQ(Next(t).command, FourCC("news"));
  // Fetches events still under way before the log is searched.
  peer_.Poll();
  for (const Json& e : peer_.events()) {
    EXPECT_FALSE(FrameEvent("in", "bans")(e)) << "resent: " << e.dump();
  }
}

TEST_F(LobbyTransportTest, TicketTurnsTheCryptOnBothWays) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const std::vector<uint8_t> ticket = peer_.Ticket();
  ASSERT_EQ(ticket.size(), 84u);
  // Set before connecting, because a ticket takes effect with the next attempt.
  LobbyTransportSetTicket(t, ticket.data(), 84);
  const int session = ConnectTo(t, port);
  const Json tic = WaitFrame(t, "in", "?tic");
  EXPECT_FALSE(tic.value("crypt", true)) << "the ticket itself goes in the clear";
  EXPECT_EQ(tic.value("length", 0), 64);
  // Only the last 52 of the 84 bytes travel; the first 32 stay with the client.
  EXPECT_EQ(tic.value("payload", std::string()), Hex(ticket.data() + 32, 52));
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 1);

  ASSERT_EQ(LobbyTransportSend(t, FourCC("skey"), 0, "NAME=x", -1), 0);
  const Json in = WaitFrame(t, "in", "skey");
  EXPECT_TRUE(in.value("crypt", false));
  EXPECT_EQ(in.value("length", 0), 27) << "header, NAME=x and its terminator, the tag";
  EXPECT_EQ(PayloadOf(in), std::string("NAME=x", 7));
  const Got reply = Next(t);
  EXPECT_EQ(reply.command, FourCC("skey"));
  EXPECT_EQ(reply.payload.rfind("SKEY=$", 0), 0u) << reply.payload;
  const Json out = WaitFrame(t, "out", "skey");
  EXPECT_TRUE(out.value("crypt", false));
  // The peer logs the payload it wrote and the transport returns what it decrypted; both must
  // agree byte for byte.
  EXPECT_EQ(PayloadOf(out), reply.payload);

  // A wrong tag ends it.
  ASSERT_TRUE(peer_.Push(session, {{"+usr", 0, "A=1"}}, {{"wrong_tag", true}}));
  // Expects the loss as the very next frame, so the one with the wrong tag was not handed out
  // first.
  const Got last = Next(t);
  EXPECT_TRUE(IsLost(last)) << std::hex << last.command << " " << last.status << " " << last.payload;
}

TEST_F(LobbyTransportTest, ShortLengthUnderTheCryptEndsTheConnection) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const std::vector<uint8_t> ticket = peer_.Ticket();
  LobbyTransportSetTicket(t, ticket.data(), 84);
  const int session = ConnectTo(t, port);
  // Pushing only after the peer has read the ticket puts the short frame under the crypt.
  WaitFrame(t, "in", "?tic");
  // Header and tag need 12 + 8 = 20 bytes, so 19 is one short even for an empty payload.
  ASSERT_TRUE(peer_.Push(session, {{"+usr", 0, ""}}, {{"length", 19}}));
  EXPECT_TRUE(IsLost(Next(t)));
}

TEST_F(LobbyTransportTest, TicketTheServiceRefusesClosesTheConnection) {
  const uint16_t port = peer_.Listen("lobby");
  struct Case {
    const char* name;
    int age;
    bool unknown;
  };
  // A ticket is good for an hour, 3600 s, so the first case is a single second too old.
  for (const Case& c : {Case{"an hour and a second old", 3601, false}, Case{"another service's", 0, true}}) {
    LobbyTransport* t = Make();
    const std::vector<uint8_t> ticket = peer_.Ticket(c.age, c.unknown);
    LobbyTransportSetTicket(t, ticket.data(), 84);
    // Connecting still succeeds, since the ticket is sent over the finished connection; the
    // refusal shows only as the loss that follows.
    ConnectTo(t, port);
    EXPECT_TRUE(IsLost(Next(t))) << c.name;
  }
}

TEST_F(LobbyTransportTest, StandInTicketOpensWithTheLibrarysTicketCheck) {
  uint8_t secret[kFrameServiceSecretSize];
  for (int n = 0; n < kFrameServiceSecretSize; ++n) secret[n] = static_cast<uint8_t>(n * 7 + 1);
  const Json reply = peer_.Request({{"op", "ticket"}, {"secret", Hex(secret, sizeof secret)}, {"age", 10}});
  const std::vector<uint8_t> keyPair = FromHex(reply.value("key_pair", std::string()));
  const std::vector<uint8_t> ticket = FromHex(reply.value("ticket", std::string()));
  ASSERT_EQ(keyPair.size(), 32u);
  ASSERT_EQ(ticket.size(), 52u);
  // The ticket was issued against the real time, ten seconds back, so it is opened with the real
  // time as well.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  FrameCrypt mirror{};
  ASSERT_EQ(FrameTicketOpen(&mirror, secret, ticket.data(), now), 1);
  // About 3610 s old at that moment, past the hour.
  EXPECT_EQ(FrameTicketOpen(&mirror, secret, ticket.data(), now + 3600), 0) << "expired";
  // Opened again after the refusal, so the decryption below starts from a freshly keyed stream
  // whatever the refused call left behind.
  ASSERT_EQ(FrameTicketOpen(&mirror, secret, ticket.data(), now), 1);
  // The opened ticket keys the client's mirror: what the client sends, it reads.
  FrameCrypt client{};
  FrameCryptInit(&client, keyPair.data());
  // Fifteen characters and the terminator fill the array, so the decrypted bytes read as a text
  // again.
  uint8_t bytes[16] = "0123456789abcde";
  FrameCryptEncrypt(&client, bytes, sizeof bytes);
  FrameCryptDecrypt(&mirror, bytes, sizeof bytes);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes), "0123456789abcde");
}

TEST_F(LobbyTransportTest, ListeningTransportAcceptsAConnectingOne) {
  LobbyTransport* server = Make();
  LobbyTransport* client = Make();
  // Port 0 lets the system choose a free one, which 'lprt' then reports.
  ASSERT_EQ(LobbyTransportListen(server, kLoopback, 0), 0);
  EXPECT_EQ(LobbyTransportStatus(server, FourCC("stat")), kLobbyListening);
  const auto port = static_cast<uint16_t>(LobbyTransportStatus(server, FourCC("lprt")));
  ASSERT_NE(port, 0);
  EXPECT_EQ(LobbyTransportListen(server, kLoopback, 0), -1) << "a record exists";
  ASSERT_EQ(LobbyTransportConnect(client, nullptr, kLoopback, port), 0);
  // Queued before the connection exists; it is sent once the attempt succeeds.
  ASSERT_EQ(LobbyTransportSend(client, FourCC("helo"), 9, "X=1", -1), 0);
  Got atServer;
  Got atClient;
  ASSERT_TRUE(WaitUntil([&] {
    // Both ends live in one thread, so the client must be driven while the server is polled; Recv
    // drives the server.
    LobbyTransportUpdate(client);
    char buffer[64];
    return LobbyTransportRecv(server, &atServer.command, &atServer.status, buffer, sizeof buffer) >= 0;
  }));
  EXPECT_TRUE(IsConnected(atServer));
  EXPECT_EQ(LobbyTransportStatus(server, FourCC("stat")), kLobbyConnected);
  EXPECT_EQ(LobbyTransportStatus(server, FourCC("addr")), kLoopback);
  char buffer[64];
  ASSERT_TRUE(WaitUntil([&] {
    LobbyTransportUpdate(client);
    return LobbyTransportRecv(server, &atServer.command, &atServer.status, buffer, sizeof buffer) >= 0;
  }));
  EXPECT_EQ(atServer.command, FourCC("helo"));
  EXPECT_EQ(atServer.status, 9u);
  EXPECT_STREQ(buffer, "X=1");
  // The client's connected frame has waited all along: Update moves bytes but takes no frame, so
  // only Recv hands it out.
  ASSERT_TRUE(WaitUntil([&] {
    return LobbyTransportRecv(client, &atClient.command, &atClient.status, buffer, sizeof buffer) >= 0;
  }));
  EXPECT_TRUE(IsConnected(atClient));
  // Closes the accepted connection too, not just the listening: 'sock' reads 0 afterwards.
  LobbyTransportUnlisten(server);
  EXPECT_EQ(LobbyTransportStatus(server, FourCC("stat")), kLobbyDisconnected);
  EXPECT_EQ(LobbyTransportStatus(server, FourCC("sock")), 0);
}

// A secure attempt to a listener that accepts and never answers is abandoned after 30 s of
// the library's clock and started afresh; before that, nothing new happens.
TEST_F(LobbyTransportTest, SilentSecureListenerIsRetriedAfterThirtySeconds) {
  // Must exist before Connect, so that the attempt's start is taken from the manual time.
  ManualClock clock;
  clock.SetMilliseconds(1000);
  // Silence has to meet the retry as well, since the last check expects the second attempt to be
  // still unfinished.
  peer_.Rule("lobby", {{"on", "accept"}, {"times", 0}}, {{"silent", true}});
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  ASSERT_EQ(LobbyTransportConnect(t, nullptr, kLoopback, port), 0);
  LobbyTransportSecure(t, 1);  // after Connect: holds for the first attempt
  const auto accept = [](const Json& e) { return e.value("event", "") == "accept"; };
  peer_.WaitEvent(accept, [t] { LobbyTransportUpdate(t); });
  // The attempt starts at 1000 and is due for a retry at 31000, so 30999 is the last millisecond
  // without one.
  for (uint64_t ms : {2000u, 20000u, 30999u}) {
    clock.SetMilliseconds(ms);
    // Repeated updates give an early retry every chance to show.
    for (int n = 0; n < 50; ++n) LobbyTransportUpdate(t);
  }
  peer_.Poll();
  Json none;
  // TakeEvent does not wait, so the Poll above has to bring in pending events first. The first
  // accept was already taken, and another would be a retry.
  EXPECT_FALSE(peer_.TakeEvent(accept, &none)) << "retried early";
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyConnecting);
  clock.SetMilliseconds(31000);
  peer_.WaitEvent(accept, [t] { LobbyTransportUpdate(t); });
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("secu")), 1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyConnecting);
}

// With a ticket every attempt starts with "?tic" and a freshly keyed crypt; a frame that was
// encrypted for the abandoned attempt is dropped, not sent on the next one. The first attempt
// is secure, so that the silent listener holds it unfinished; the flag is read per attempt.
TEST_F(LobbyTransportTest, RetryWithATicketStartsAFreshStream) {
  ManualClock clock;
  clock.SetMilliseconds(1000);
  // Only the first accept is met with silence; the retry gets a normal answer.
  peer_.Rule("lobby", {{"on", "accept"}, {"nth", 1}, {"times", 1}}, {{"silent", true}});
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const std::vector<uint8_t> ticket = peer_.Ticket();
  LobbyTransportSetTicket(t, ticket.data(), 84);
  ASSERT_EQ(LobbyTransportConnect(t, nullptr, kLoopback, port), 0);
  LobbyTransportSecure(t, 1);
  const auto accept = [](const Json& e) { return e.value("event", "") == "accept"; };
  peer_.WaitEvent(accept, [t] { LobbyTransportUpdate(t); });
  // The crypt is already on, so the frame is encrypted in the first attempt's stream and would be
  // unreadable in the next one's.
  ASSERT_EQ(LobbyTransportSend(t, FourCC("bans"), 0, "BAN=1", -1), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyConnecting);
  // The attempt under way stays secure; the retry reads the cleared flag and can finish with the
  // plain listener.
  LobbyTransportSecure(t, 0);
  clock.SetMilliseconds(31000);
  const Json second = peer_.WaitEvent(accept, [t] { LobbyTransportUpdate(t); });
  EXPECT_TRUE(IsConnected(Next(t)));
  const Json tic = WaitFrame(t, "in", "?tic");
  // The defaults differ, 0 and -1, so two events without a session cannot pass as equal.
  EXPECT_EQ(tic.value("session", 0), second.value("session", -1));
  EXPECT_FALSE(tic.value("crypt", true));
  ASSERT_EQ(LobbyTransportSend(t, FourCC("news"), 0, "NAME=client.cfg", -1), 0);
  const Json news = WaitFrame(t, "in", "news");
  EXPECT_TRUE(news.value("crypt", false)) << "the far end reads it under the new keys";
  EXPECT_EQ(Next(t).command, FourCC("news"));
  peer_.Poll();
  for (const Json& e : peer_.events()) EXPECT_FALSE(FrameEvent("in", "bans")(e)) << e.dump();
}

// A frame queued after a loss under the crypt goes out behind the next "?tic", sealed for it.
TEST_F(LobbyTransportTest, FrameQueuedAfterALossFollowsTheNextTicket) {
  const uint16_t port = peer_.Listen("lobby");
  LobbyTransport* t = Make();
  const std::vector<uint8_t> ticket = peer_.Ticket();
  LobbyTransportSetTicket(t, ticket.data(), 84);
  const int first = ConnectTo(t, port);
  WaitFrame(t, "in", "?tic");
  EXPECT_TRUE(peer_.Request({{"op", "close"}, {"session", first}}).value("ok", false));
  EXPECT_TRUE(IsLost(Next(t)));
  // Queued in the clear while no connection exists, and sealed when the new attempt writes its
  // ticket.
  ASSERT_EQ(LobbyTransportSend(t, FourCC("skey"), 0, "NAME=x", -1), 0);
  EXPECT_TRUE(IsConnected(Next(t)));
  const Json tic = WaitFrame(t, "in", "?tic");
  EXPECT_NE(tic.value("session", 0), first);
  const Json skey = WaitFrame(t, "in", "skey");
  EXPECT_TRUE(skey.value("crypt", false));
  // 27 is 19 + 8: the tag was added although the frame was queued before the new keys were set.
  EXPECT_EQ(skey.value("length", 0), 27);
  EXPECT_EQ(Next(t).command, FourCC("skey"));
}

// The stand-in behind the SSL 3.0 proxy: the same frames over a secure connection.
TEST_F(LobbyTransportTest, SecureConnectionThroughTheProxy) {
#if !defined(AGFX_TEST_HOOKS)
  GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
  const std::string& certs = TestCertificateFolder();
  // The backend reads plain frames; the proxy ends the secure connection and passes its contents
  // on.
  const uint16_t backend = peer_.Listen("secure");
  // Port 0 lets the proxy choose its own, which it prints on its first line.
  PeerProcess proxy(
      Ssl3ServerCommand({"proxy=" + certs + "/server_sha1.p12@0>" + std::to_string(backend)}));
  const std::string listening = proxy.ReadLine(120);
  ASSERT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
  // "listening proxy " has 16 characters, so the number starts at index 16.
  const auto port = static_cast<uint16_t>(std::stoi(listening.substr(16)));
  // Connecting has to wait for this line, which comes after the port is announced.
  ASSERT_EQ(proxy.ReadLine(60), "ready");

  // By name, as the certificate names it; the address is learned from the connection.
  LobbyTransport* t = Make();
  ASSERT_EQ(LobbyTransportConnect(t, "localhost", 0, port), 0);
  LobbyTransportSecure(t, 1);
  const bool connected = IsConnected(Next(t, 60));
  // The streamed part is evaluated only when the assertion fails, so a passing run never waits for
  // the proxy's next line.
  ASSERT_TRUE(connected) << proxy.ReadLine(1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("addr")), kLoopback);
  ASSERT_EQ(LobbyTransportSend(t, FourCC("@tic"), 0, "RC4+MD5-V2", -1), 0);
  const Json in = WaitFrame(t, "in", "@tic");
  EXPECT_TRUE(in.value("ssl", false));
  const Got reply = Next(t);
  EXPECT_EQ(reply.command, FourCC("@tic"));
  EXPECT_EQ(reply.status, 0u);
  // The payload is binary and may hold zeros, so its size is checked and the bytes are passed on
  // by pointer, not as text.
  EXPECT_EQ(reply.payload.size(), 84u);
  // The ticket it issued opens the lobby's crypt on the next attempt.
  LobbyTransportSetTicket(t, reinterpret_cast<const uint8_t*>(reply.payload.data()), 84);
  // The connection in use stays outside the crypt: setting a ticket does not change it midway.
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 0);
}

}  // namespace
}  // namespace lobby_transport_test
