// The address demangler client against the stand-in's demangler (tools/standin/demangler.py):
// lookups, probe groups that land in the stand-in's UDP sinks, reports, and the ways a lookup
// fails. The answer reader is also tried on its own with texts the stand-in would not write.

#include "online/services/proto_mangle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/services/proto_http.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"

namespace proto_mangle_test {
namespace {

using online_test::FromHex;
using online_test::ManualClock;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

// Comes back in the Cookie header, where the tests expect it after "sessionID=".
constexpr const char* kSession = "Alice-Bob-game-0000002a";

// Matches lookups and reports alike, since both reach the service as requests. The default covers
// events that lack the field.
bool IsRequest(const Json& e) { return e.value("event", "") == "mangle_request"; }

class ProtoMangleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    port_ = peer_.Request({{"op", "mangle_listen"}, {"port", 0}}).value("port", 0);
    ASSERT_GT(port_, 0);
    mangle_ = ProtoMangleCreate("127.0.0.1", port_, "agfx-game", "");
    ASSERT_NE(mangle_, nullptr);
  }
  void TearDown() override {
    // The client goes first because it may still hold one of the game sockets closed after it; the
    // socket layer goes last, as the client works on top of it.
    ProtoMangleDestroy(mangle_);
    for (int fd : systemSockets_) close(fd);
    SocketDestroy(0);
  }

  // Sets the answers for the coming lookups, handed out one per request, and the HTTP code that
  // reports will get. An ASSERT in a helper leaves only the helper, so the test itself runs on
  // after a failure here.
  void Script(Json answers, int reportCode = 200) {
    ASSERT_TRUE(peer_.Request({{"op", "mangle_script"}, {"answers", answers}, {"report_code", reportCode}})
                    .value("ok", false));
  }
  // Each call opens another UDP port, so a probe can be matched to its group by the sink it
  // reached.
  uint16_t Sink() { return peer_.Request({{"op", "mangle_sink"}}).value("port", uint16_t{0}); }

  // Updates until the client has an outcome; its result and address.
  int32_t Finish(uint32_t* address = nullptr, int32_t* port = nullptr) {
    int32_t result = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          peer_.Poll();
          ProtoMangleUpdate(mangle_);
          result = ProtoMangleComplete(mangle_, address, port);
          return result != 0;
        },
        20));
    return result;
  }
  Json NextRequest() {
    // The client moves only when updated, so it is pumped while waiting. The event found is
    // removed, and a later count by Taken does not include it.
    return peer_.WaitEvent(IsRequest, [this] { ProtoMangleUpdate(mangle_); });
  }
  std::vector<Json> Taken(const std::function<bool(const Json&)>& match) {
    // Polls once and does not wait. Datagrams may still be on their way, so the tests call this
    // repeatedly and add up the results.
    peer_.Poll();
    std::vector<Json> taken;
    Json e;
    while (peer_.TakeEvent(match, &e)) taken.push_back(e);
    return taken;
  }
  // A system datagram socket bound to a free port, as the game's socket would be.
  int GameSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    // The port is left at 0, so bind picks a free one and getsockname below reads back which.
    any.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    *port = ntohs(any.sin_port);
    // TearDown closes what is listed here. A test that closes the socket itself must clear the
    // list, or the same descriptor number would be closed twice.
    systemSockets_.push_back(fd);
    return fd;
  }

  StandInPeer peer_;
  uint16_t port_ = 0;
  ProtoMangleRef* mangle_ = nullptr;
  std::vector<int> systemSockets_;
};

// Holds two views of one datagram: sourceIp and sourcePort are what its text claims, fromPort is
// the port the sink saw it come from.
struct Probe {
  std::string sourceIp;
  int sourcePort;
  std::string tag;
  int number;
  int fromPort;
};

// The probe text as the service reads it, which must end in its zero byte.
Probe ReadProbe(const Json& e) {
  const std::vector<uint8_t> data = FromHex(e.value("data", ""));
  EXPECT_FALSE(data.empty());
  EXPECT_EQ(data.back(), 0) << "the zero byte goes with the text";
  const std::string text(data.begin(), data.end() - (data.empty() ? 0 : 1));
  std::map<std::string, std::string> fields;
  size_t at = 0;
  // Splits the text into key=value lines. For "tag=one\r\n" the break is found at 7, the field
  // "tag" becomes "one" and the next line starts at 9. The last line needs its CR LF as well,
  // otherwise the check fails and the loop stops.
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << text;
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    at = end + 2;
  }
  // Together with the four keys read below, a count of four rules out both a missing and an extra
  // field.
  EXPECT_EQ(fields.size(), 4u) << text;
  return {fields["sourceIP"], std::stoi(fields["sourcePort"]), fields["tag"], std::stoi(fields["sendCount"]),
          e.value("from_port", 0)};
}

TEST_F(ProtoMangleTest, LookupGivesThePeerAddress) {
  Script({{{"kind", "success"}, {"peer_ip", "10.1.2.3"}, {"peer_port", 4567}}});
  // 'idle' is 1 with nothing running, 0 from the connect until the outcome is collected, then 1
  // again.
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 1);
  ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 0);
  const Json request = NextRequest();
  EXPECT_EQ(request.value("method", ""), "GET");
  EXPECT_EQ(request.value("path", ""), "getPeerAddress");
  EXPECT_EQ(request.value("cookie", ""), std::string("sessionID=") + kSession);
  const Json query = request["query"];
  EXPECT_EQ(query.value("myPort", ""), "3658");
  EXPECT_EQ(query.value("version", ""), "1.0");
  // The service is told the machine's local address, in the same text form the probes use.
  EXPECT_EQ(query.value("myIP", ""), SocketInAddrToText(SocketGetLocalAddr()));
  uint32_t address = 0;
  int32_t port = 0;
  EXPECT_EQ(Finish(&address, &port), 1);
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(port, 4567);
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 1);
  EXPECT_EQ(ProtoMangleComplete(mangle_, nullptr, nullptr), -1) << "nothing runs any more";
}

// Answers that end the lookup in failure; the client is idle again after it said so once.
TEST_F(ProtoMangleTest, FailedLookups) {
  // "omit" leaves the named line out of an otherwise good answer, and "raw" sends the text as it
  // stands. The oversized answer begins with three valid lines of 42 bytes in all and grows to
  // 1142 with the filler, so its size alone makes it fail.
  const struct {
    const char* name;
    Json answer;
  } cases[] = {
      {"failure", {{"kind", "failure"}}},
      {"no peerIP", {{"kind", "success"}, {"peer_port", 4567}, {"omit", {"peerIP"}}}},
      {"no peerPort", {{"kind", "success"}, {"peer_ip", "10.1.2.3"}, {"omit", {"peerPort"}}}},
      {"port 0", {{"kind", "success"}, {"peer_ip", "10.1.2.3"}, {"peer_port", 0}}},
      {"bad address", {{"kind", "raw"}, {"text", "status=success\npeerIP=ten\npeerPort=5\n"}}},
      {"unknown status", {{"kind", "raw"}, {"text", "status=maybe\n"}}},
      {"no status", {{"kind", "raw"}, {"text", "peerIP=10.1.2.3\npeerPort=5\n"}}},
      {"empty body", {{"kind", "raw"}, {"text", ""}}},
      {"over 1024 bytes", {{"kind", "raw"}, {"text", "status=success\npeerIP=10.1.2.3\npeerPort=5\n" + std::string(1100, 'x')}}},
  };
  // All cases run on the same client, so each failure must also leave it ready for the next
  // lookup.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({c.answer});
    ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
    EXPECT_EQ(Finish(), -1);
    EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 1);
  }
}

// Two groups: each probe reaches its sink, numbered from 0, from the port its text names; the
// group aimed at the game's own port leaves from the imported game socket; then the lookup is
// asked again and succeeds.
TEST_F(ProtoMangleTest, ProbeGroupsReachTheSinksThenTheLookupRepeats) {
  uint16_t gamePort = 0;
  const int game = GameSocket(&gamePort);
  // The three groups cover the ways a source port can be given: the game's own, none at all and an
  // explicit 0. The last two both take a port from the client's counter.
  const uint16_t first = Sink();
  const uint16_t second = Sink();
  const uint16_t third = Sink();
  Script({{{"kind", "probe"},
           {"groups",
            {{{"target_port", first}, {"tag", "one"}, {"count", 2}, {"source_port", gamePort}},
             {{"target_port", second}, {"tag", "two"}, {"count", 3}},
             {{"target_port", third}, {"tag", "three"}, {"count", 31}, {"source_port", 0}}}}},
          {{"kind", "success"}, {"peer_ip", "10.0.0.9"}, {"peer_port", 6001}}});
  ASSERT_EQ(ProtoMangleConnectSocket(mangle_, game, kSession), 0);
  const Json request = NextRequest();
  // No port was passed in; the client has read it from the socket it was given.
  EXPECT_EQ(request["query"].value("myPort", ""), std::to_string(gamePort));
  uint32_t address = 0;
  int32_t port = 0;
  ASSERT_EQ(Finish(&address, &port), 1);
  EXPECT_EQ(address, 0x0A000009u);
  EXPECT_EQ(port, 6001);
  EXPECT_EQ(Taken(IsRequest).size(), 1u) << "one request after the probes";

  std::map<int, std::vector<Probe>> bySink;
  ASSERT_TRUE(WaitUntil([&] {
    for (const Json& e : Taken([](const Json& e) { return e.value("event", "") == "probe"; })) {
      bySink[e.value("sink", 0)].push_back(ReadProbe(e));
    }
    return bySink[first].size() + bySink[second].size() + bySink[third].size() == 36;
  }));
  const struct {
    uint16_t sink;
    const char* tag;
    size_t count;
  } expected[] = {{first, "one", 2}, {second, "two", 3}, {third, "three", 31}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.tag);
    const std::vector<Probe>& probes = bySink[e.sink];
    ASSERT_EQ(probes.size(), e.count);
    for (size_t n = 0; n < probes.size(); ++n) {
      EXPECT_EQ(probes[n].tag, e.tag);
      // The number has to match the place in the order of arrival, so a lost, repeated or swapped
      // probe shows here.
      EXPECT_EQ(probes[n].number, static_cast<int>(n));
      EXPECT_EQ(probes[n].sourcePort, probes[n].fromPort) << "the text names the port it left from";
      EXPECT_EQ(probes[n].sourceIp, SocketInAddrToText(SocketGetLocalAddr()));
    }
  }
  EXPECT_EQ(bySink[first][0].fromPort, gamePort) << "from the game's own socket";
  EXPECT_NE(bySink[second][0].fromPort, gamePort);
  // The counter starts between 2000 and 9999, as the HostMustFit test checks; the upper bound of
  // 10001 is two above the highest start.
  EXPECT_GE(bySink[second][0].fromPort, 2001);
  EXPECT_LE(bySink[second][0].fromPort, 10001);
  EXPECT_EQ(bySink[third][0].fromPort, bySink[second][0].fromPort + 2) << "the counter moves by 2";
}

// The caller's socket is let go before it closes ('sock'): probes aimed at the own port then
// leave from a socket of the client's own, bound to that port once it is free.
TEST_F(ProtoMangleTest, ACallersSocketLetGoIsReplacedByOneOfItsOwn) {
  uint16_t gamePort = 0;
  const int game = GameSocket(&gamePort);
  const uint16_t sink = Sink();
  Script({{{"kind", "probe"}, {"groups", {{{"target_port", sink}, {"tag", "own"}, {"count", 2}, {"source_port", gamePort}}}}},
          {{"kind", "success"}, {"peer_ip", "10.0.0.9"}, {"peer_port", 6001}}});
  ASSERT_EQ(ProtoMangleConnectSocket(mangle_, game, kSession), 0);
  // Has to come before the close. Afterwards the descriptor number may belong to another socket,
  // and the client would send its probes there.
  EXPECT_EQ(ProtoMangleControl(mangle_, FourCC("sock"), 0, nullptr), 0);
  close(game);  // as the link that owned it does
  // The socket is already closed, so TearDown must not close that number again.
  systemSockets_.clear();
  // The updates begin here, with the game's socket already gone, so its port is free by the time
  // the client deals with the probe answer.
  ASSERT_EQ(Finish(), 1);
  std::vector<Probe> probes;
  ASSERT_TRUE(WaitUntil([&] {
    for (const Json& e : Taken([](const Json& e) { return e.value("event", "") == "probe"; })) probes.push_back(ReadProbe(e));
    return probes.size() == 2;
  }));
  for (const Probe& probe : probes) {
    EXPECT_EQ(probe.fromPort, gamePort);
    EXPECT_EQ(probe.sourcePort, gamePort);
  }
}

// Groups that end the probing: nothing is sent from them, and the lookup is asked again at once.
TEST_F(ProtoMangleTest, InvalidGroupsEndTheProbing) {
  const uint16_t sink = Sink();
  // Valid on its own and shared by all but the last case, so each of those has just its tag, count
  // or index to fail on.
  const std::string target = "targetIP-0=127.0.0.1\ntargetPort-0=" + std::to_string(sink) + "\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"send count 1", target + "tag-0=a\nsendCount-0=1\n"},
      {"send count 32", target + "tag-0=a\nsendCount-0=32\n"},
      {"mixed indexes", target + "tag-1=a\nsendCount-0=2\n"},
      {"no tag", target + "sendCount-0=2\n"},
      {"no group", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({{{"kind", "raw"}, {"text", "status=probe\n" + c.text}},
            {{"kind", "success"}, {"peer_ip", "10.0.0.9"}, {"peer_port", 6001}}});
    ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
    EXPECT_EQ(Finish(), 1);
    // One request got the probe answer and one the success. The probe events are left alone here,
    // so a datagram sent by mistake would still be counted at the end of the test.
    EXPECT_EQ(Taken(IsRequest).size(), 2u);
  }
  // A good group after them shows the sink was reachable all along.
  Script({{{"kind", "raw"}, {"text", "status=probe\n" + target + "tag-0=a\nsendCount-0=2\n"}},
          {{"kind", "failure"}}});
  ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
  EXPECT_EQ(Finish(), -1);
  std::vector<Json> probes;
  ASSERT_TRUE(WaitUntil([&] {
    for (const Json& e : Taken([](const Json& e) { return e.value("event", "") == "probe"; })) probes.push_back(e);
    return probes.size() >= 2;
  }));
  // Exactly the two of the good group; a probe from an invalid group above would have raised the
  // number.
  EXPECT_EQ(probes.size(), 2u);
}

TEST_F(ProtoMangleTest, Reports) {
  // Outcome 0 is reported as connected and 1 as failed. A latency of -1 leaves the field out,
  // while 0 is a real value and is sent. The line feed in front of "&latency" is part of the
  // expected text. myPort is 6001, the port from the lookup's answer, and not the 3658 given to
  // ProtoMangleConnect.
  const struct {
    const char* name;
    int32_t outcome;
    int32_t latency;
    int reportCode;
    const char* body;
    int32_t result;
  } cases[] = {
      {"connected with latency", 0, 25, 200,
       "myIP=%s&myPort=6001&version=1.0&status=connected&gameFeatureID=agfx-game\n&latency=25", 1},
      {"connected, latency 0", 0, 0, 200,
       "myIP=%s&myPort=6001&version=1.0&status=connected&gameFeatureID=agfx-game\n&latency=0", 1},
      {"failed without latency", 1, -1, 200,
       "myIP=%s&myPort=6001&version=1.0&status=failed&gameFeatureID=agfx-game\n", 1},
      {"refused", 0, -1, 500,
       "myIP=%s&myPort=6001&version=1.0&status=connected&gameFeatureID=agfx-game\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({{{"kind", "success"}, {"peer_ip", "10.0.0.9"}, {"peer_port", 6001}}}, c.reportCode);
    // A lookup has to come first, since the report takes its session and port from it.
    ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
    ASSERT_EQ(Finish(), 1);
    // Drops the lookup's own request, which would otherwise be the next one found in place of the
    // report.
    Taken(IsRequest);
    ASSERT_EQ(ProtoMangleReport(mangle_, c.outcome, c.latency), 0);
    EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 0) << "a report holds the slot";
    const Json report = NextRequest();
    EXPECT_EQ(report.value("method", ""), "POST");
    EXPECT_EQ(report.value("path", ""), "connectionStatus");
    EXPECT_EQ(report.value("cookie", ""), std::string("sessionID=") + kSession);
    EXPECT_EQ(report["headers"].value("content-type", ""), "application/x-www-form-urlencoded");
    char body[256];
    snprintf(body, sizeof body, c.body, SocketInAddrToText(SocketGetLocalAddr()));
    EXPECT_EQ(report.value("body", ""), body);
    // The service's HTTP code decides the result, so the report answered with 500 ends in -1.
    EXPECT_EQ(Finish(), c.result);
  }
  // An outcome other than 0 or 1 is turned down at once and leaves the client idle.
  EXPECT_EQ(ProtoMangleReport(mangle_, 2, -1), -1);
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("idle"), nullptr, 0), 1);
}

// A session text with a control byte would become part of the header lines: nothing is sent
// and the lookup fails, as a failed one does.
TEST_F(ProtoMangleTest, ControlByteInTheSessionIsNeverSent) {
  Script({{{"kind", "success"}, {"peer_ip", "10.0.0.9"}, {"peer_port", 6001}}});
  for (const char* session : {"Alice\r\nX-Evil: 1", "Alice\nBob", "Alice\x01", "Alice\x7f", "\t"}) {
    // dump() writes the control bytes as escapes, which keeps the trace readable.
    SCOPED_TRACE(Json(session).dump());
    // The refusal shows twice, in the connect's result and in ProtoMangleComplete, so a caller
    // that only polls learns of it too.
    EXPECT_EQ(ProtoMangleConnect(mangle_, 3658, session), -1);
    EXPECT_EQ(ProtoMangleComplete(mangle_, nullptr, nullptr), -1);
  }
  // A good lookup afterwards is the only request the service saw.
  ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, "Alice Smith-Bob-game-0000002a"), 0);
  EXPECT_EQ(Finish(), 1);
  const std::vector<Json> requests = Taken(IsRequest);
  // Counts over the whole test, so a request from one of the refused sessions would show up here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value("cookie", ""), "sessionID=Alice Smith-Bob-game-0000002a") << "blanks stay";
}

// A service that never answers: the HTTP time-out ends the lookup, and 'time' says so.
TEST_F(ProtoMangleTest, SilenceTimesOut) {
  // Time stands still unless the test moves it, so the time-out cannot pass by accident on a slow
  // machine.
  ManualClock clock;
  clock.SetMilliseconds(1000);
  Script({{{"kind", "silent"}}});
  ASSERT_EQ(ProtoMangleControl(mangle_, FourCC("time"), 5000, nullptr), 0);
  // A selector the client does not know gives -1, here and for the status call at the end.
  EXPECT_EQ(ProtoMangleControl(mangle_, FourCC("what"), 0, nullptr), -1);
  ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
  // Makes sure the request has reached the service, so that what follows is really a wait for the
  // answer.
  NextRequest();
  for (int i = 0; i < 20; ++i) ProtoMangleUpdate(mangle_);
  EXPECT_EQ(ProtoMangleComplete(mangle_, nullptr, nullptr), 0) << "still waiting before the time-out";
  // 5001 milliseconds after the start at 1000, just past the limit of 5000.
  clock.SetMilliseconds(6001);
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("time"), nullptr, 0), 1);
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("what"), nullptr, 0), -1);
}

// A service that only ever asks for probes: the lookup fails once the time-out has passed
// since it began, though every single exchange was quick.
TEST_F(ProtoMangleTest, EndlessProbingEnds) {
  ManualClock clock;
  clock.SetMilliseconds(1000);
  const uint16_t sink = Sink();
  // The single answer serves all requests of this test, so each lookup leads to two probes and
  // another lookup.
  Script({{{"kind", "probe"}, {"groups", {{{"target_port", sink}, {"count", 2}}}}}});
  ASSERT_EQ(ProtoMangleControl(mangle_, FourCC("time"), 5000, nullptr), 0);
  ASSERT_EQ(ProtoMangleConnect(mangle_, 3658, kSession), 0);
  NextRequest();
  NextRequest();
  // Moving the clock here separates the two limits. An exchange begun at 3000 may last until 8000,
  // while the lookup as a whole, begun at 1000, has to end at 6000.
  clock.SetMilliseconds(3000);
  // One request at a time: the second one seen from now on was asked at 3000.
  NextRequest();
  NextRequest();
  EXPECT_EQ(ProtoMangleComplete(mangle_, nullptr, nullptr), 0);
  // Exactly 5000 after the lookup began, which is already enough to end it.
  clock.SetMilliseconds(6000);
  EXPECT_EQ(Finish(), -1);
  // The lookup's own limit ended it, so 'time', which speaks for the HTTP exchange, stays 0.
  EXPECT_EQ(ProtoMangleStatus(mangle_, FourCC("time"), nullptr, 0), 0) << "no exchange timed out";
}

// Runs without the fixture and so sets up the socket layer itself. A host of 47 characters is
// accepted and one of 48 refused, not cut short.
TEST(ProtoMangleCreate, HostMustFit) {
  ASSERT_EQ(SocketCreate(2), 0);
  const std::string fits(47, 'h');
  ProtoMangleRef* ref = ProtoMangleCreate(fits.c_str(), 3658, "agfx", "");
  ASSERT_NE(ref, nullptr);
  // The values a new client has before any 'time' control changes them.
  EXPECT_EQ(ref->http->timeout, 60000);
  EXPECT_EQ(ref->http->keepCount, 1);
  // The start varies within this range, so the test checks bounds and not a fixed port.
  EXPECT_GE(ref->nextSourcePort, 2000);
  EXPECT_LT(ref->nextSourcePort, 10000);
  ProtoMangleDestroy(ref);
  EXPECT_EQ(ProtoMangleCreate((fits + "h").c_str(), 3658, "agfx", ""), nullptr);
  EXPECT_EQ(ProtoMangleCreate(nullptr, 3658, "agfx", ""), nullptr);
  SocketDestroy(0);
}

// ---- the answer reader on its own

TEST(ProtoMangleAnswer, Status) {
  // The key must start a line and the value must match in full: "xstatus" and "succes" are both
  // unknown. The status may stand on a later line, and its line end may be LF, CR LF or missing.
  const struct {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"status=success\n", kMangleAnswerSuccess},  {"status=probe\r\n", kMangleAnswerProbe},
      {"status=failure", kMangleAnswerFailure},    {"a=b\nstatus=success\n", kMangleAnswerSuccess},
      {"status=succes\n", kMangleAnswerUnknown},   {"xstatus=success\n", kMangleAnswerUnknown},
      {"status success\n", kMangleAnswerUnknown},  {"", kMangleAnswerUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ProtoMangleReadStatus(c.text), c.kind) << c.text;
}

TEST(ProtoMangleAnswer, ValuesAreBoundedAndEndAtTheLine) {
  char out[kProtoMangleValueSize];
  const std::string longValue = "peerIP=" + std::string(100, '7') + "\n";
  ASSERT_TRUE(ProtoMangleFindValue(longValue.c_str(), static_cast<int32_t>(longValue.size()), "peerIP", out, sizeof out));
  // A value that is too long is still found but cut to 31 characters, which leaves room for the
  // closing zero.
  EXPECT_EQ(std::string(out), std::string(31, '7'));
  const char text[] = "peerIP=1.2.3.4\r\npeerPort=99";
  // The length passed leaves out the literal's zero byte. The CR before the line feed is not part
  // of the value, and the last value ends with the text itself.
  ASSERT_TRUE(ProtoMangleFindValue(text, sizeof text - 1, "peerIP", out, sizeof out));
  EXPECT_STREQ(out, "1.2.3.4");
  ASSERT_TRUE(ProtoMangleFindValue(text, sizeof text - 1, "peerPort", out, sizeof out));
  EXPECT_STREQ(out, "99");
  // The length bounds the search even without a terminator inside it.
  EXPECT_FALSE(ProtoMangleFindValue(text, 10, "peerPort", out, sizeof out));
  // "peer" begins both keys but is neither of them; a key counts only when matched up to its
  // equals sign.
  EXPECT_FALSE(ProtoMangleFindValue(text, sizeof text - 1, "peer", out, sizeof out));
}

TEST(ProtoMangleAnswer, Groups) {
  // The index may be any number as long as all keys of a group share it, as the row with 3 shows.
  // A missing source port reads as 0, and a status line in front is passed over. In the last row
  // the blank line ends the group before its sendCount, which leaves it incomplete.
  const struct {
    const char* name;
    const char* text;
    int32_t valid;
    uint32_t address;
    uint16_t port;
    uint16_t source;
    int32_t count;
  } cases[] = {
      {"minimal", "targetIP-3=10.0.0.1\ntargetPort-3=9\ntag-3=t\nsendCount-3=2\n", 1, 0x0A000001, 9, 0, 2},
      {"source port", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=31\nsourcePort-0=700\n", 1,
       0x01020304, 9, 700, 31},
      {"status line first", "status=probe\ntargetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=5\n", 1,
       0x01020304, 9, 0, 5},
      {"zero address", "targetIP-0=0.0.0.0\ntargetPort-0=9\ntag-0=t\nsendCount-0=2\n", 0, 0, 0, 0, 0},
      {"port 0", "targetIP-0=1.2.3.4\ntargetPort-0=0\ntag-0=t\nsendCount-0=2\n", 0, 0, 0, 0, 0},
      {"port too big", "targetIP-0=1.2.3.4\ntargetPort-0=65536\ntag-0=t\nsendCount-0=2\n", 0, 0, 0, 0, 0},
      {"empty tag", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=\nsendCount-0=2\n", 0, 0, 0, 0, 0},
      {"count 1", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=1\n", 0, 0, 0, 0, 0},
      {"count 32", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=32\n", 0, 0, 0, 0, 0},
      {"count not a number", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=2x\n", 0, 0, 0, 0, 0},
      {"mixed index", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\nsendCount-0=2\nsourcePort-1=5\n", 0, 0, 0, 0, 0},
      {"no index", "targetIP=1.2.3.4\ntargetPort=9\ntag=t\nsendCount=2\n", 0, 0, 0, 0, 0},
      {"key past the blank line", "targetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=t\n\nsendCount-0=2\n", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoMangleProbeGroup group;
    const char* next = nullptr;
    ASSERT_EQ(ProtoMangleReadGroup(c.text, &group, &next), c.valid);
    // The zeros in the rows of refused groups are fillers; nothing is checked in a group that was
    // not accepted.
    if (c.valid != 1) continue;
    EXPECT_EQ(group.targetAddress, c.address);
    EXPECT_EQ(group.targetPort, c.port);
    EXPECT_EQ(group.sourcePort, c.source);
    EXPECT_EQ(group.sendCount, c.count);
    EXPECT_STREQ(group.tag, "t");
    // These texts hold a single group, so there is nowhere to go on reading.
    EXPECT_EQ(next, nullptr);
  }
}

TEST(ProtoMangleAnswer, GroupsFollowEachOther) {
  const std::string longTag(100, 'g');
  // One group ends with an empty CR LF line and the other with a bare line feed; both count as
  // blank lines.
  const std::string text = "status=probe\ntargetIP-0=1.2.3.4\ntargetPort-0=9\ntag-0=a\nsendCount-0=2\n\r\n"
                           "targetIP-1=1.2.3.5\ntargetPort-1=10\ntag-1=" + longTag + "\nsendCount-1=3\n\n";
  ProtoMangleProbeGroup group;
  const char* next = nullptr;
  ASSERT_EQ(ProtoMangleReadGroup(text.c_str(), &group, &next), 1);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(group.tag, "a");
  // `next` points into `text`, so the string has to outlive the reading. It is passed by value as
  // the start and then overwritten with the place after this group, which lets a caller loop until
  // it is null.
  ASSERT_EQ(ProtoMangleReadGroup(next, &group, &next), 1);
  EXPECT_EQ(group.targetAddress, 0x01020305u);
  EXPECT_EQ(std::string(group.tag), longTag.substr(0, 63)) << "the tag holds 63 characters";
  EXPECT_EQ(next, nullptr) << "nothing follows the last blank line";
}

}  // namespace
}  // namespace proto_mangle_test
