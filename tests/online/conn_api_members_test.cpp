// ConnApi hosting and joining real members: the scripted client's Members on 127.0.0.2 and up
// (tests/online/peers/conn_member.py), ConnApi on 127.0.0.1 through the socket layer's
// local-address override, all in the test program's private network namespace. The library
// clock stands still unless a test moves it, so no time-out depends on the machine's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "online/links/comm_module.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/links/net_game_link.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/standin_peer.h"

namespace conn_api_members_test {
namespace {

using online_test::ManualClock;
using online_test::PeerProcess;
using online_test::StandInPeer;
using online_test::WaitUntil;
using Json = nlohmann::json;

constexpr uint16_t kPort = 23658;
constexpr uint32_t kSelf = 0x7F000001;

std::string Dotted(uint32_t address) { return SocketInAddrToText(address); }

struct Event {
  int32_t index, type, from, to;
};

class ConnApiMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(1000000);
    ASSERT_EQ(SocketCreate(2), 0);
    SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(kSelf), nullptr, nullptr);
    NetConnIdleReset();
    ConnApiSetModules(nullptr);
    NetGameUtilSetConstructors(nullptr);
  }
  void TearDown() override {
    if (api_ != nullptr) ConnApiDestroy(api_);
    members_.reset();
    SocketControl(nullptr, FourCC("ladr"), 0, nullptr, nullptr);
    ConnApiSetMangleHost(nullptr);
    NetConnIdleReset();
    SocketDestroy(0);
  }

  static void OnEvent(ConnApiRef* api, const ConnApiCbInfo* e, void*self) {
    auto* test = static_cast<ConnApiMembersTest*>(self);
    test->events_.push_back({e->clientIndex, e->type, e->oldStatus, e->newStatus});
    // Inside the callback the record still stands at the reported place.
    test->namesAtEvents_.push_back(ConnApiGetClientList(api)->clients[e->clientIndex].info.persona);
  }

  void Make(int32_t max, const char* persona) {
    api_ = ConnApiCreate(kPort, max, OnEvent, this);
    ASSERT_NE(api_, nullptr);
    // The server has no voice.
    ConnApiControl(api_, FourCC("vset"), 0, 0, nullptr);
    ConnApiControl(api_, FourCC("auto"), 0, 0, nullptr);
    uint8_t block[kConnApiBlockSize] = {};
    ConnApiOnline(api_, "game", persona, block);
    members_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "python3", std::string(AGFX_SOURCE_DIR) + "/tests/online/peers/conn_member.py"});
  }

  std::string Ask(const std::string& line, double seconds = 60) {
    members_->WriteLine(line);
    return members_->ReadLine(seconds);
  }

  const ConnApiClient& Client(int i) { return ConnApiGetClientList(api_)->clients[i]; }
  int32_t Count() { return ConnApiGetClientList(api_)->count; }

  // Moves the library clock on; arrivals are stamped with it.
  void Advance(uint32_t milliseconds) {
    now_ += milliseconds;
    clock_.SetMilliseconds(1000000 + now_);
  }

  // Update passes until the condition holds. A datagram that reaches a UDP comm socket while
  // its lock is busy waits for the library's timed pass, so the clock moves on in 100 ms steps
  // whenever half a second of real time brings nothing, at most `steps` times: far inside the
  // 10000 ms connect and 15000 ms silence limits.
  bool PassUntil(const std::function<bool()>& condition, int steps = 40) {
    for (int step = 0; step <= steps; ++step) {
      if (step > 0) Advance(100);
      if (WaitUntil([&] {
            ConnApiUpdate(api_);
            return condition();
          }, 0.5)) {
        return true;
      }
    }
    return false;
  }

  // A member's next packet, as the peer answers it; "none" when none came.
  std::string MemberReceives(const std::string& name, int steps = 40) {
    std::string answer = "none";
    PassUntil([&] {
      answer = Ask("recv " + name + " 0.1");
      return answer != "none";
    }, steps);
    return answer;
  }

  bool AllActive(int from, int to) {
    for (int i = from; i <= to; ++i) {
      if (Client(i).gameStatus != CONNAPI_STATUS_ACTV) return false;
    }
    return true;
  }

  // A packet of `kind` over client i's link.
  void SendTo(int i, uint8_t kind, const std::string& text) {
    std::vector<uint8_t> buffer(kNetGamePacketHead + text.size() + kNetGameRecordSlack + 4, 0);
    auto* packet = reinterpret_cast<NetGamePacket*>(buffer.data());
    packet->length = static_cast<uint16_t>(text.size());
    packet->kind = kind;
    std::memcpy(packet->payload, text.data(), text.size());
    ASSERT_GT(NetGameLinkSend(Client(i).link, packet, 1), 0) << i;
  }

  // The next packet from client i, as "kind text"; empty when none came.
  std::string ReceiveFrom(int i) {
    std::vector<uint8_t> buffer(2048);
    int32_t got = 0;
    PassUntil([&] {
      got = NetGameLinkRecv(Client(i).link, buffer.data(), 1, static_cast<int32_t>(buffer.size()));
      return got > 0;
    });
    if (got <= 0) return "";
    const auto* packet = reinterpret_cast<const NetGamePacket*>(buffer.data());
    return std::to_string(packet->kind) + " " +
           std::string(reinterpret_cast<const char*>(packet->payload), packet->length);
  }

  static std::string Hex(const std::string& text) {
    return online_test::Hex(text.data(), text.size());
  }

  // Hosts `members` Members on 127.0.0.2 and up; with `oneRouter` every public address is the
  // host's, so only the private ones reach.
  void HostMembers(int members, bool oneRouter = false) {
    Make(members + 1, "host");
    const uint32_t hostPublic = oneRouter ? 0x0A000001 : kSelf;
    std::vector<ConnApiClientInfo> list(members + 1);
    for (int i = 0; i <= members; ++i) {
      ConnApiClientInfo& info = list[i];
      info = ConnApiClientInfo{};
      info.privateAddress = kSelf + i;
      info.publicAddress = oneRouter ? hostPublic : kSelf + i;
      std::snprintf(info.persona, sizeof info.persona, i == 0 ? "host" : "member %d", i);
    }
    for (int i = 1; i <= members; ++i) {
      std::ostringstream line;
      line << "join m" << i << " " << Dotted(kSelf + i) << " " << kPort << " " << Dotted(kSelf)
           << " " << kPort << " " << Dotted(hostPublic) << " " << Dotted(kSelf) << " "
           << Dotted(list[i].publicAddress) << " " << Dotted(list[i].privateAddress);
      const std::string answer = Ask(line.str());
      ASSERT_EQ(answer.rfind("ok m" + std::to_string(i) + " ", 0), 0u) << answer;
    }
    ConnApiHost(api_, list.data(), members + 1, 0x5E55);
  }

  // What a running clock does once the host holds a member's packet: it passes the host's
  // acknowledgement delay (100 ms), and a datagram carrying the acknowledgement goes out. A
  // member resends an unacknowledged packet every 100 ms of its own real time; against a
  // clock that stands still, 32 of them filled the host's socket until the kernel dropped
  // what came (the members' one-time disconnects among it).
  void Acknowledge(int i) {
    CommModule* module = NetGameLinkModule(Client(i).link);
    ASSERT_NE(module, nullptr) << i;
    const uint32_t sent = module->packetsSent.load();
    Advance(101);
    EXPECT_TRUE(PassUntil([&] { return module->packetsSent.load() != sent; })) << i;
  }

  void ExchangeWithAll(int members) {
    for (int i = 1; i <= members; ++i) {
      const std::string text = "to " + std::to_string(i);
      SendTo(i, 7, text);
      EXPECT_EQ(MemberReceives("m" + std::to_string(i)), "recv 7 " + Hex(text)) << i;
      const std::string back = "from " + std::to_string(i);
      EXPECT_EQ(Ask("send m" + std::to_string(i) + " 9 " + Hex(back)), "sent 1");
      EXPECT_EQ(ReceiveFrom(i), "9 " + back) << i;
      Acknowledge(i);
    }
  }

  // The events of client i in order, as "from>to" for game links.
  std::vector<std::string> GameEventsOf(int i) {
    std::vector<std::string> out;
    for (const Event& e : events_) {
      if (e.index == i && e.type == CONNAPI_CBTYPE_GAMEEVENT) {
        out.push_back(std::to_string(e.from) + ">" + std::to_string(e.to));
      }
    }
    return out;
  }

  ManualClock clock_;
  uint64_t now_ = 0;
  ConnApiRef* api_ = nullptr;
  std::unique_ptr<PeerProcess> members_;
  std::vector<Event> events_;
  std::vector<std::string> namesAtEvents_;
};

class ConnApiHostingTest : public ConnApiMembersTest, public ::testing::WithParamInterface<int> {};

// Every member reaches ACTV with packets both ways; half leave by closing their side, the
// rest are removed by the host with removal callbacks.
TEST_P(ConnApiHostingTest, MembersReachActvExchangePacketsAndLeave) {
  const int members = GetParam();
  HostMembers(members);
  ASSERT_TRUE(PassUntil([&] { return AllActive(1, members); }));
  for (int i = 1; i <= members; ++i) {
    EXPECT_EQ(GameEventsOf(i), (std::vector<std::string>{"0>1", "1>3"})) << i;
  }
  EXPECT_EQ(Client(0).gameStatus, CONNAPI_STATUS_INIT);  // itself
  ExchangeWithAll(members);

  // The first half close: the module goes offline and the link ends.
  const int half = members / 2;
  for (int i = 1; i <= half; ++i) EXPECT_EQ(Ask("close m" + std::to_string(i)), "ok");
  ASSERT_TRUE(PassUntil([&] {
    for (int i = 1; i <= half; ++i) {
      if (Client(i).gameStatus != CONNAPI_STATUS_DISC) return false;
    }
    return true;
  }));
  for (int i = 1; i <= half; ++i) {
    EXPECT_EQ(GameEventsOf(i), (std::vector<std::string>{"0>1", "1>3", "3>5"})) << i;
  }
  for (int i = half + 1; i <= members; ++i) EXPECT_EQ(Client(i).gameStatus, CONNAPI_STATUS_ACTV);

  // The others are removed by name, the last first, with removal callbacks.
  ConnApiControl(api_, FourCC("rcbk"), 1, 0, nullptr);
  events_.clear();
  namesAtEvents_.clear();
  for (int i = members; i > half; --i) {
    ConnApiRemoveClient(api_, ("member " + std::to_string(i)).c_str(), 0);
  }
  ASSERT_EQ(static_cast<int>(events_.size()), members - half);
  for (size_t k = 0; k < events_.size(); ++k) {
    const int i = members - static_cast<int>(k);
    EXPECT_EQ(events_[k].index, i);
    EXPECT_EQ(events_[k].type, CONNAPI_CBTYPE_GAMEEVENT);
    EXPECT_EQ(events_[k].from, CONNAPI_STATUS_ACTV);
    EXPECT_EQ(events_[k].to, CONNAPI_STATUS_DISC);
    EXPECT_EQ(namesAtEvents_[k], "member " + std::to_string(i));
  }
  EXPECT_EQ(Count(), half + 1);
  // The closed ones are removed by index, without events since their links are down.
  events_.clear();
  while (Count() > 1) ConnApiRemoveClient(api_, nullptr, 1);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Members, ConnApiHostingTest, ::testing::Values(2, 32));

// The game socket is the one the members' records share on the host's game port: when the
// last of them ends it is closed and freed. A member that left took it with it, so a later
// member's lookup leaves from the game port itself (no link is up), reaches the stand-in's
// demangler, and the member then links on the address it learned.
TEST_F(ConnApiMembersTest, AfterAMemberLeftALaterMemberIsDemangledAndLinks) {
  StandInPeer standIn;
  ASSERT_EQ(standIn.Request({{"op", "mangle_listen"}, {"port", kConnApiManglePort}}).value("port", 0),
            kConnApiManglePort);
  ASSERT_TRUE(standIn.Request({{"op", "mangle_script"},
                               {"answers", Json::array({{{"kind", "success"}, {"peer_ip", "127.0.0.3"},
                                                         {"peer_port", kPort}}})}})
                  .is_object());
  ConnApiSetMangleHost("127.0.0.1");
  Make(3, "host");
  ASSERT_EQ(ConnApiStatus(api_, FourCC("mngl"), nullptr, 0), 1);
  constexpr uint32_t kUnreachable = 0x0A090909;  // 10.9.9.9: no route in the private network
  ConnApiClientInfo list[3] = {};
  const uint32_t addresses[3] = {kSelf, kSelf + 1, kUnreachable};
  for (int i = 0; i < 3; ++i) {
    list[i].publicAddress = list[i].privateAddress = addresses[i];
    std::snprintf(list[i].persona, sizeof list[i].persona, i == 0 ? "host" : "member %d", i);
  }
  std::ostringstream first;
  first << "join m1 " << Dotted(kSelf + 1) << " " << kPort << " " << Dotted(kSelf) << " " << kPort << " "
        << Dotted(kSelf) << " " << Dotted(kSelf) << " " << Dotted(kSelf + 1) << " " << Dotted(kSelf + 1);
  ASSERT_EQ(Ask(first.str()).rfind("ok m1 ", 0), 0u);
  ConnApiHost(api_, list, 3, 0x5E55);
  ASSERT_TRUE(PassUntil([&] { return Client(1).gameStatus == CONNAPI_STATUS_ACTV; }));
  ASSERT_EQ(Client(2).gameStatus, CONNAPI_STATUS_CONN);

  // Member 1 leaves and is removed; member 2's direct attempt then ends, and with it the last
  // record on the game port. The member sends its disconnect only once it has the host's
  // accept itself, which may come after the host counts the link up.
  ASSERT_EQ(Ask("wait m1 30", 40), "state 4");
  EXPECT_EQ(Ask("close m1"), "ok");
  ASSERT_TRUE(PassUntil([&] { return Client(1).gameStatus == CONNAPI_STATUS_DISC; }));
  ConnApiRemoveClient(api_, "member 1", 0);
  ASSERT_EQ(Count(), 2);
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, CONNAPI_STATUS_MNGL);
  const auto isRequest = [](const Json& e) { return e.is_object() && e.value("event", "") == "mangle_request"; };
  const Json lookup = standIn.WaitEvent(isRequest, [&] { ConnApiUpdate(api_); }, 30);
  ASSERT_TRUE(isRequest(lookup)) << "the lookup never started";
  EXPECT_EQ(lookup.value("path", ""), "getPeerAddress");
  EXPECT_EQ(lookup["query"].value("myPort", ""), std::to_string(kPort));
  EXPECT_NE(lookup.value("cookie", "").find("host-member 2-game-00005e55"), std::string::npos) << lookup.dump();
  ASSERT_TRUE(PassUntil([&] { return Client(1).gameStatus == CONNAPI_STATUS_CONN; }));
  EXPECT_EQ(Client(1).info.publicAddress, kSelf + 2);

  // Member 2 comes up at the learned address under the address name the lobby gave it.
  std::ostringstream second;
  second << "join m2 " << Dotted(kSelf + 2) << " " << kPort << " " << Dotted(kSelf) << " " << kPort << " "
         << Dotted(kSelf) << " " << Dotted(kSelf) << " " << Dotted(kUnreachable) << " " << Dotted(kUnreachable);
  ASSERT_EQ(Ask(second.str()).rfind("ok m2 ", 0), 0u);
  ASSERT_TRUE(PassUntil([&] { return Client(1).gameStatus == CONNAPI_STATUS_ACTV; }));
  const Json report = standIn.WaitEvent(isRequest, [&] { ConnApiUpdate(api_); }, 30);
  ASSERT_TRUE(isRequest(report)) << "no report came";
  EXPECT_EQ(report.value("path", ""), "connectionStatus");
  EXPECT_NE(report.value("body", "").find("status=connected"), std::string::npos) << report.dump();
  SendTo(1, 7, "after the lookup");
  EXPECT_EQ(MemberReceives("m2"), "recv 7 " + Hex("after the lookup"));
}

TEST_F(ConnApiMembersTest, MembersBehindTheHostsRouterAreReachedOnTheirPrivateAddresses) {
  HostMembers(2, true);
  ASSERT_TRUE(PassUntil([&] { return AllActive(1, 2); }));
  ExchangeWithAll(2);
}

TEST_F(ConnApiMembersTest, SilenceForLongerThanTheLinkTimeOutGivesDisc) {
  HostMembers(1);
  ASSERT_TRUE(PassUntil([&] { return AllActive(1, 1); }));
  // The member's last datagram carries a packet; once the host has it, nothing else of the
  // member's can still arrive (and be stamped with a later tick). The member sends only once
  // the host's accept reached it.
  ASSERT_EQ(Ask("wait m1 30"), "state 4");
  EXPECT_EQ(Ask("mute m1 9 " + Hex("last")), "ok");
  EXPECT_EQ(ReceiveFrom(1), "9 last");
  Advance(15001);
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).gameStatus, CONNAPI_STATUS_DISC);
  EXPECT_EQ(GameEventsOf(1), (std::vector<std::string>{"0>1", "1>3", "3>5"}));
}

TEST_F(ConnApiMembersTest, AJoinedConnApiLinksOnlyWithTheListeningHost) {
  Make(4, "me");
  const uint32_t host = kSelf + 1;
  ConnApiClientInfo list[3] = {};
  const uint32_t addresses[3] = {host, kSelf, kSelf + 2};
  const char* names[3] = {"the host", "me", "another"};
  for (int i = 0; i < 3; ++i) {
    list[i].publicAddress = list[i].privateAddress = addresses[i];
    std::strncpy(list[i].persona, names[i], sizeof list[i].persona - 1);
  }
  char hostName[32];
  char ownName[32];
  std::snprintf(hostName, sizeof hostName, "$%08x$%08x", host, host);
  std::snprintf(ownName, sizeof ownName, "$%08x$%08x", kSelf, kSelf);
  std::ostringstream line;
  line << "host h " << Dotted(host) << " " << kPort << " " << hostName << " " << ownName << " "
       << Dotted(kSelf) << " " << kPort;
  ASSERT_EQ(Ask(line.str()), "ok h");
  ConnApiConnect(api_, list, 3, 7);
  ASSERT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 1);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("host"), nullptr, 0), 0);
  // The connecting side's requests go out from the library's timed pass: the clock moves.
  ASSERT_TRUE(PassUntil([&] { return Client(0).gameStatus == CONNAPI_STATUS_ACTV; }));
  EXPECT_EQ(Client(2).gameStatus, CONNAPI_STATUS_INIT);
  EXPECT_EQ(Client(2).linkTypes, 0);  // voice off, and no game link to a member
  SendTo(0, 7, "to host");
  EXPECT_EQ(MemberReceives("h"), "recv 7 " + Hex("to host"));
  EXPECT_EQ(Ask("send h 9 " + Hex("to me")), "sent 1");
  EXPECT_EQ(ReceiveFrom(0), "9 to me");
}

}  // namespace
}  // namespace conn_api_members_test
