/*
 * Tests the UPnP port mapping client against a scripted gateway process, and its two parsers
 * against text handed to them directly. A test starts work through ProtoUpnpControl, carries it on
 * by calling ProtoUpnpUpdate, and follows it through ProtoUpnpStatus. The gateway prints each
 * request it receives, and the tests compare those lines, in order, with the expected sequence.
 * The client is one shared, counted state, and the address map that leads searches to the gateway
 * is set for the whole socket layer, so both are undone after use.
 */
#include "online/services/proto_upnp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/core/sdk_string.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace proto_upnp_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::WaitUntil;

// The peer prints SOAP bodies as hex, so a line break inside a body cannot split the line that
// carries it.
std::string FromHex(const std::string& hex) {
  const std::vector<uint8_t> bytes = online_test::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The scripted gateway of tests/online/peers/upnp_gateway.py; the search address is mapped
// to its SSDP port on the loopback.
class Gateway {
 public:
  explicit Gateway(const std::vector<std::string>& options) : process_(Command(options)) {
    // Blocks for up to 60 seconds until the peer announces its ports; without them the address map
    // could not be filled in.
    std::istringstream words(process_.ReadLine(60));
    std::string tag;
    words >> tag >> ssdpPort_ >> httpPort_;
    SocketAddressMapEntry map{0xEFFFFFFAu, 0xFFFFFFFFu, 0x7F000001u, 1900,
                              static_cast<uint16_t>(ssdpPort_)};
    SocketControl(nullptr, FourCC("xmap"), 1, &map, nullptr);
  }
  // The map belongs to no single socket and would outlive this object. The body runs before
  // process_ is destroyed, so the redirection ends before the peer does.
  ~Gateway() { SocketControl(nullptr, FourCC("xmap"), 0, nullptr, nullptr); }
  int httpPort() const { return httpPort_; }
  std::string NextLine(double seconds) { return process_.ReadLine(seconds); }
  // What it received, one entry per line: "ssdp 132", "get /desc.xml", "soap ACTION".
  std::vector<std::string> Seen(std::vector<std::string>* bodies = nullptr) {
    std::vector<std::string> seen;
    // A second without output counts as the end. Lines are consumed as they are read, so a second
    // call returns just what came later.
    for (std::string line = process_.ReadLine(1.0); !line.empty(); line = process_.ReadLine(1.0)) {
      if (line.rfind("soap ", 0) == 0) {
        // Position 5 is just past "soap ", so the space found is the one after the action. For
        // "soap AddPortMapping 3c75" the body is "<u" and the entry kept is "soap AddPortMapping".
        const size_t space = line.find(' ', 5);
        if (bodies != nullptr) bodies->push_back(FromHex(line.substr(space + 1)));
        line = line.substr(0, space);
      }
      seen.push_back(line);
    }
    return seen;
  }

 private:
  static std::vector<std::string> Command(const std::vector<std::string>& options) {
    std::vector<std::string> command{"/usr/bin/python3",
                                     RepositoryRoot() + "/tests/online/peers/upnp_gateway.py"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }
  PeerProcess process_;
  int ssdpPort_ = 0;
  int httpPort_ = 0;
};

class ProtoUpnp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    upnp_ = ProtoUpnpCreate();
    ASSERT_NE(upnp_, nullptr);
  }
  // The client goes before the socket layer it works on. The null reference shows that this was
  // its last user, so no state is carried into the next test.
  void TearDown() override {
    ProtoUpnpDestroy(upnp_);
    EXPECT_EQ(ProtoUpnpGetRef(), nullptr);
    SocketDestroy(0);
  }
  // Runs the macro to its end.
  bool RunMacro(uint32_t macro) {
    // A refused start returns false at once. A true result says that the macro ended, not that a
    // mapping was made: a macro whose add fails ends the same way, so tests read the "stat" bits
    // for the outcome.
    if (ProtoUpnpControl(upnp_, FourCC("macr"), macro, 0, nullptr) != 0) return false;
    return WaitUntil([&] {
      ProtoUpnpUpdate(upnp_);
      return ProtoUpnpStatus(upnp_, FourCC("macr"), nullptr, 0) == 0 &&
             ProtoUpnpStatus(upnp_, FourCC("idle"), nullptr, 0) == 1;
    }, 60.0);
  }
  // Returns the text of the first element with this name. A missing element gives "<absent>",
  // which keeps it apart from one that is present but empty, such as NewRemoteHost.
  static std::string Argument(const std::string& body, const std::string& name) {
    const size_t open = body.find("<" + name + ">");
    if (open == std::string::npos) return "<absent>";
    // The 2 covers the angle brackets: for NewEnabled, 10 letters long, the value begins 12
    // characters after the opening one.
    const size_t start = open + name.size() + 2;
    return body.substr(start, body.find("</" + name + ">") - start);
  }

  ProtoUpnpState* upnp_ = nullptr;
};

TEST_F(ProtoUpnp, AnExistingMappingIsDeletedThenAdded) {
  Gateway gateway({"--mapped", "--notify"});
  ASSERT_TRUE(RunMacro(FourCC("addp")));
  std::vector<std::string> bodies;
  // The order matters: the old entry is read and deleted before the new one is added, and the
  // external address is asked for first.
  const std::vector<std::string> expected = {
      "ssdp 132", "get /desc.xml", "soap GetExternalIPAddress", "soap GetSpecificPortMappingEntry",
      "soap DeletePortMapping", "soap AddPortMapping"};
  EXPECT_EQ(gateway.Seen(&bodies), expected);
  const uint32_t status = static_cast<uint32_t>(ProtoUpnpStatus(upnp_, FourCC("stat"), nullptr, 0));
  EXPECT_EQ(status, kUpnpAnswered | kUpnpDescribed | kUpnpExternalKnown | kUpnpMapped);
  EXPECT_EQ(upnp_->externalAddress, 0xC6336407u);
  char text[128];
  ProtoUpnpStatus(upnp_, FourCC("dnam"), text, sizeof text);
  EXPECT_STREQ(text, "Scripted & Co WAN 2") << "the WAN device below a device with its own list";
  ProtoUpnpStatus(upnp_, FourCC("durn"), text, sizeof text);
  EXPECT_STREQ(text, "uuid:wan-connection");
  // Four SOAP requests give four bodies in the same order as the lines, so index 2 is the delete
  // and index 3 the add.
  ASSERT_EQ(bodies.size(), 4u);
  const std::string& add = bodies[3];
  EXPECT_EQ(Argument(add, "NewExternalPort"), "3658");
  EXPECT_EQ(Argument(add, "NewInternalPort"), "3658");
  EXPECT_EQ(Argument(add, "NewProtocol"), "UDP");
  EXPECT_EQ(Argument(add, "NewRemoteHost"), "");
  EXPECT_EQ(Argument(add, "NewPortMappingDescription"), "Tamber Tunnel");
  // No lease was set in this test, so this is the client's default: 14400 seconds, or four hours.
  EXPECT_EQ(Argument(add, "NewLeaseDuration"), "14400");
  EXPECT_EQ(Argument(add, "NewEnabled"), "1");
  EXPECT_NE(add.find("<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"),
            std::string::npos);
  // A delete names the mapping by remote host, external port and protocol, so the internal client
  // has no place in it.
  EXPECT_EQ(Argument(bodies[2], "NewInternalClient"), "<absent>");
}

TEST_F(ProtoUpnp, AddErrorsRetryAtMostOnceEach) {
  // The fail text lists the gateway's replies to successive calls of one action, with 200 for
  // success. The other fields are the number of adds expected, the lease in the last of them, and
  // whether the mapping stands at the end.
  struct Case {
    const char* fail;
    int adds;
    const char* lastLease;
    bool mapped;
  };
  // Error 725 means the gateway takes permanent leases only, so the second add asks for lease 0;
  // the general failure 501 leads to the same retry. Error 726 concerns the remote host, so the
  // lease stays at 14400. Error 716 is not retried. The rows with repeated errors show that a
  // second refusal ends the attempts.
  const Case cases[] = {
      {"AddPortMapping=725,200", 2, "0", true},
      {"AddPortMapping=725,725", 2, "0", false},
      {"AddPortMapping=726,200", 2, "14400", true},
      {"AddPortMapping=726,726,726", 2, "14400", false},
      {"AddPortMapping=716", 1, "14400", false},
      {"AddPortMapping=501,501,501", 2, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // All rows share one client, and a retry may have changed its lease or remote host, so both
    // are set again before each row. A row expecting no mapping after one that had it also shows
    // that the mapped bit does not linger.
    ProtoUpnpControl(upnp_, FourCC("ldur"), 14400, 0, nullptr);
    ProtoUpnpControl(upnp_, FourCC("host"), -1, 0, nullptr);
    Gateway gateway({"--fail", c.fail});
    ASSERT_TRUE(RunMacro(FourCC("addp")));
    std::vector<std::string> bodies;
    const std::vector<std::string> seen = gateway.Seen(&bodies);
    int adds = 0;
    std::string lastBody;
    // The soap index advances on every SOAP line, not just on adds, because bodies holds one entry
    // for each. With the external address at 0 and the entry query at 1, the first add is body 2
    // and its retry body 3.
    for (size_t i = 0, soap = 0; i < seen.size(); ++i) {
      if (seen[i].rfind("soap ", 0) != 0) continue;
      if (seen[i] == "soap AddPortMapping") {
        ++adds;
        lastBody = bodies[soap];
      }
      ++soap;
    }
    EXPECT_EQ(adds, c.adds);
    EXPECT_EQ(Argument(lastBody, "NewLeaseDuration"), c.lastLease);
    const bool mapped = (ProtoUpnpStatus(upnp_, FourCC("stat"), nullptr, 0) & kUpnpMapped) != 0;
    EXPECT_EQ(mapped, c.mapped);
  }
}

TEST_F(ProtoUpnp, ARefusedDeleteLetsTheAddRunOnce) {
  // The gateway is ready to refuse three deletes, but one is expected: the refusal is not retried
  // and does not stop the macro from going on to the add.
  Gateway gateway({"--mapped", "--fail", "DeletePortMapping=606,606,606"});
  ASSERT_TRUE(RunMacro(FourCC("addp")));
  const std::vector<std::string> expected = {
      "ssdp 132", "get /desc.xml", "soap GetExternalIPAddress", "soap GetSpecificPortMappingEntry",
      "soap DeletePortMapping", "soap AddPortMapping"};
  EXPECT_EQ(gateway.Seen(), expected);
}

TEST_F(ProtoUpnp, WithoutAWanServiceNoSoapIsSent) {
  Gateway gateway({"--no-wan-type"});
  ASSERT_TRUE(RunMacro(FourCC("addp")));
  EXPECT_EQ(gateway.Seen(), (std::vector<std::string>{"ssdp 132", "get /desc.xml"}));
  // The description was fetched, but without a usable service it does not count as described, and
  // a command that needs the service is refused at once.
  EXPECT_EQ(ProtoUpnpStatus(upnp_, FourCC("stat"), nullptr, 0) & kUpnpDescribed, 0);
  EXPECT_EQ(ProtoUpnpControl(upnp_, FourCC("gadr"), 0, 0, nullptr), -1);
}

TEST_F(ProtoUpnp, AnAnswerNamingAnotherHostIsIgnoredUntilAbort) {
  Gateway gateway({"--location-host", "127.0.0.2"});
  ASSERT_EQ(ProtoUpnpControl(upnp_, FourCC("macr"), FourCC("addp"), 0, nullptr), 0);
  // The answer comes and is passed over: the search goes on.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoUpnpUpdate(upnp_);
    return (ProtoUpnpStatus(upnp_, FourCC("stat"), nullptr, 0) & kUpnpAnswered) != 0;
  }));
  // One more pump gives the client the chance to act on the answer, so the checks below would
  // notice if it had been accepted.
  ProtoUpnpUpdate(upnp_);
  EXPECT_EQ(ProtoUpnpStatus(upnp_, FourCC("disc"), nullptr, 0), 0);
  EXPECT_EQ(ProtoUpnpStatus(upnp_, FourCC("idle"), nullptr, 0), 0);
  EXPECT_EQ(ProtoUpnpControl(upnp_, FourCC("desc"), 0, 0, nullptr), -1) << "busy";
  EXPECT_EQ(ProtoUpnpControl(upnp_, FourCC("abrt"), 0, 0, nullptr), 0);
  EXPECT_EQ(ProtoUpnpStatus(upnp_, FourCC("idle"), nullptr, 0), 1);
  // The abort makes the client idle immediately; the macro is checked after one further update.
  ProtoUpnpUpdate(upnp_);
  EXPECT_EQ(ProtoUpnpStatus(upnp_, FourCC("macr"), nullptr, 0), 0);
  // There is no "get" line, so the description was not requested from this gateway.
  EXPECT_EQ(gateway.Seen(), (std::vector<std::string>{"ssdp 132"}));
}

TEST_F(ProtoUpnp, AFaultWithoutBodyEndsTheCommand) {
  Gateway gateway({"--fail", "GetExternalIPAddress=bare"});
  ASSERT_TRUE(RunMacro(FourCC("addp")));
  // The failed address query ends by itself and the macro moves on. There is no delete, because
  // this gateway holds no earlier mapping.
  const std::vector<std::string> expected = {
      "ssdp 132", "get /desc.xml", "soap GetExternalIPAddress", "soap GetSpecificPortMappingEntry",
      "soap AddPortMapping"};
  EXPECT_EQ(gateway.Seen(), expected);
  const uint32_t status = static_cast<uint32_t>(ProtoUpnpStatus(upnp_, FourCC("stat"), nullptr, 0));
  EXPECT_EQ(status & kUpnpExternalKnown, 0u);
  EXPECT_NE(status & kUpnpMapped, 0u);
}

TEST_F(ProtoUpnp, UsersAreCounted) {
  ProtoUpnpState* again = ProtoUpnpCreate();
  EXPECT_EQ(again, upnp_);
  // Both calls return the same state, so each needs its own destroy: the one below drops the
  // count, and TearDown releases the last user.
  EXPECT_EQ(upnp_->users, 2);
  ProtoUpnpDestroy(again);
  EXPECT_EQ(ProtoUpnpGetRef(), upnp_);
}

// The answer and description parsers on their own: what is refused.
TEST_F(ProtoUpnp, SearchAnswersNameTheirSender) {
  struct Case {
    std::string answer;
    int32_t result;
  };
  const std::string type = "ST: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n";
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n" + type + "Location: http://127.0.0.1:5000/d.xml\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\n" + type + "LOCATION:http://127.0.0.1/d.xml\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\n" + type + "Location: http://127.0.0.2:5000/d.xml\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n" + type + "Location: http://localhost:5000/d.xml\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n" + type + "Location: http://127.0.0.1.evil:5000/\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n" + type + "X-Location: http://127.0.0.1:5000/d.xml\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n" + type + "Location: http://127.0.0.1/" + std::string(120, 'a') +
           "\r\n\r\n", -1},
      {"NOTIFY * HTTP/1.1\r\n" + type + "Location: http://127.0.0.1:5000/d.xml\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLocation: http://127.0.0.1/d.xml\r\n\r\n", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProtoUpnpParseSearchAnswer(upnp_, c.answer.c_str(), 0x7F000001u), c.result) << c.answer;
  }
  // The second row was accepted after the first, so the first is parsed again before the stored
  // URLs are read.
  ASSERT_EQ(ProtoUpnpParseSearchAnswer(upnp_, cases[0].answer.c_str(), 0x7F000001u), 0);
  EXPECT_STREQ(upnp_->baseUrl, "http://127.0.0.1:5000");
  EXPECT_STREQ(upnp_->location, "http://127.0.0.1:5000/d.xml");
}

TEST_F(ProtoUpnp, DescriptionUrlsMustStayOnTheGateway) {
  // A relative control URL is completed from the base URL, and an absolute one is compared with
  // the gateway's address, so an answer has to be accepted before a description is parsed.
  ASSERT_EQ(ProtoUpnpParseSearchAnswer(
                upnp_,
                "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n"
                "Location: http://127.0.0.1:5000/d.xml\r\n\r\n",
                0x7F000001u),
            0);
  struct Case {
    const char* name;
    std::string controlUrl;
    std::string serviceType;
    int32_t services;
    const char* control;
  };
  // The service type is later written inside a quoted attribute of the request, which a decoded
  // quote would close early. The type with a line break is refused as well.
  const Case cases[] = {
      {"relative", "/ctl", "urn:x:service:WANIPConnection:1", 1, "http://127.0.0.1:5000/ctl"},
      {"absolute on the gateway", "http://127.0.0.1:5000/c", "urn:x:service:WANIPConnection:1", 1,
       "http://127.0.0.1:5000/c"},
      {"another host", "http://192.0.2.50/c", "urn:x:service:WANIPConnection:1", 0, ""},
      {"a quote in the type", "/ctl", "urn:x:service:WANIP&quot;Connection:1", 0, ""},
      {"a line break in the type", "/ctl", "urn:x:service:WAN&#10;IPConnection:1", 0, ""},
      {"not a connection service", "/ctl", "urn:x:service:Layer3Forwarding:1", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills the buffer the parser reads, in place of a download.
    SdkSnprintf(upnp_->response, sizeof upnp_->response,
                "<root><device><deviceType>urn:x:device:WANConnectionDevice:1</deviceType>"
                "<serviceList><service><serviceType>%s</serviceType><controlURL>%s</controlURL>"
                "<SCPDURL>/s.xml</SCPDURL></service></serviceList></device></root>",
                c.serviceType.c_str(), c.controlUrl.c_str());
    EXPECT_EQ(ProtoUpnpParseDescription(upnp_), c.services > 0 ? 0 : -1);
    // The rows reuse one state, so a count of 0 after a row that found a service shows that
    // parsing starts its list afresh.
    EXPECT_EQ(upnp_->serviceCount, c.services);
    if (c.services > 0) {
      EXPECT_STREQ(upnp_->services[0].controlUrl, c.control);
    }
  }
}

}  // namespace
}  // namespace proto_upnp_test

namespace proto_upnp_test {
namespace {

// The search runs on the library tick, here driven by hand from just below its 32-bit wrap.
class ProtoUpnpSearchTiming : public ProtoUpnp {
 protected:
  static constexpr uint64_t kStart = (uint64_t{1} << 32) - 7000;  // ms; the tick wraps at +7000
  // As a member it is constructed before SetUp makes the client and outlives TearDown, so the
  // manual clock covers the client's whole life.
  ManualClock clock_;
};

TEST_F(ProtoUpnpSearchTiming, OneSearchPerIntervalAcrossTheWrapAndAfterAPause) {
  // With no answer coming back the search stays open, so it repeats for the length of the table.
  Gateway gateway({"--silent"});
  clock_.SetMilliseconds(kStart);
  ASSERT_EQ(ProtoUpnpControl(upnp_, FourCC("disc"), 0, 0, nullptr), 0);
  // This is 180123 ms after the start and 150123 ms after the third search, so ten intervals of
  // 15000 ms have passed.
  const uint64_t pause = kStart + 30000 + 10 * 15000 + 123;
  struct Step {
    uint64_t at;  // ms on the clock
    int searches; // searches sent by then, in all
  };
  // At kStart + 7001 the 32-bit tick is 1, far below its starting value of 4294960296. The
  // unsigned difference is still 7001, less than 15000, so no search is due; comparing the ticks
  // directly would give a wrong answer there.
  const Step steps[] = {
      {kStart, 1},                      // the first goes out at once
      {kStart + 6999, 1},
      {kStart + 7001, 1},               // past the wrap
      {kStart + 14999, 1},
      {kStart + 15000, 2},
      {kStart + 29999, 2},
      {kStart + 30000, 3},
      {pause, 4},                       // a long gap: one search, not the ten missed
      {pause + 14999, 4},
      {pause + 15000, 5},
  };
  int seen = 0;
  for (const Step& step : steps) {
    clock_.SetMilliseconds(step.at);
    // Repeated updates at one clock value must not send a second search.
    for (int i = 0; i < 3; ++i) ProtoUpnpUpdate(upnp_);
    // Waits just for lines the table expects, because the peer prints them in real time while the
    // clock stands still. A step that expects no new search reads nothing, which leaves a surplus
    // line for the later checks.
    while (seen < step.searches) {
      const std::string line = gateway.NextLine(30.0);
      ASSERT_EQ(line, "ssdp 132") << "at " << step.at - kStart << " ms";
      ++seen;
    }
  }
  // Anything sent beyond the table shows here, whenever the peer printed it.
  EXPECT_EQ(gateway.Seen(), std::vector<std::string>{});
}

}  // namespace
}  // namespace proto_upnp_test
