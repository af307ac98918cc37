// LAN advertising between two hosts: this program's namespace (10.0.0.1) and a second one
// (10.0.0.7) made by tools/netns/pair, joined by a veth pair that routes 255.255.255.255.
// The other host runs tests/online/peers/advt_peer.py, written from the packet format alone.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/links/net_game_util.h"
#include "online/services/proto_advt.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

using namespace online_test;
using Json = nlohmann::json;

namespace proto_advt_lan_test {
namespace {

constexpr uint32_t kOurs = 0x0A000001;    // 10.0.0.1
constexpr uint32_t kOther = 0x0A000007;   // 10.0.0.7

std::string PeerScript() { return RepositoryRoot() + "/tests/online/peers/advt_peer.py"; }

class AdvtPeer {
 public:
  // On the other host when `holder` names its namespace's holder, else on this one.
  explicit AdvtPeer(const std::string& holder)
      : process_(holder.empty() ? std::vector<std::string>{"/usr/bin/python3", PeerScript()}
                                : std::vector<std::string>{"nsenter", "-t", holder, "-n",
                                                           "/usr/bin/python3", PeerScript()}) {
    const std::string line = process_.ReadLine(30.0);
    bound_ = !line.empty() && Json::parse(line).value("bound", false);
  }
  bool bound() const { return bound_; }
  Json Do(const Json& request) {
    process_.WriteLine(request.dump());
    const std::string line = process_.ReadLine(30.0);
    return line.empty() ? Json::object() : Json::parse(line);
  }
  void Advert(const std::string& kind, const std::string& name, const std::string& description,
              const std::string& endpoints, int interval = 30, uint32_t stamp = 5) {
    ASSERT_EQ(Do({{"op", "advert"}, {"kind", kind}, {"name", name}, {"description", description},
                  {"endpoints", endpoints}, {"interval", interval}, {"stamp", stamp}})
                  .value("sent", 0),
              kProtoAdvtPacketSize);
  }
  void Raw(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(Do({{"op", "raw"}, {"hex", Hex(bytes.data(), bytes.size())}}).value("sent", 0),
              static_cast<int>(bytes.size()));
  }
  // The next datagram from this program's host (the peer's own broadcasts come back to it);
  // an empty object when none came within the limit.
  Json FromUs(double seconds = 10.0) {
    for (;;) {
      Json got = Do({{"op", "recv"}, {"seconds", seconds}});
      if (got.contains("none") || got.empty()) return Json::object();
      if (got.value("from", "") != "10.0.0.7") return got;
    }
  }

 private:
  PeerProcess process_;
  bool bound_ = false;
};

std::vector<uint8_t> Packet(const std::string& kind, const std::string& name, const std::string& endpoints,
                            size_t size = kProtoAdvtPacketSize) {
  std::vector<uint8_t> packet(size, 0);
  std::memcpy(packet.data(), "gTB", 3);
  packet[3] = 30;
  packet[7] = 9;
  std::memcpy(&packet[8], kind.data(), kind.size());
  std::memcpy(&packet[40], name.data(), name.size());
  std::memcpy(&packet[264], endpoints.data(), endpoints.size());
  return packet;
}

class ProtoAdvtLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/agfx_pair_XXXXXX";
    folder_ = mkdtemp(folder);
    ASSERT_EQ(std::system((RepositoryRoot() + "/tools/netns/pair " + folder_).c_str()), 0);
    std::ifstream(folder_ + "/holder.pid") >> holder_;
    clock_.SetMilliseconds(now_);
    ASSERT_EQ(SocketCreate(2), 0);
    other_ = std::make_unique<AdvtPeer>(holder_);
    ASSERT_TRUE(other_->bound());
  }
  void TearDown() override {
    if (module_ != nullptr) ProtoAdvtDestroy(module_);
    SocketDestroy(0);
    other_.reset();
    std::system(("kill " + holder_ + "; ip link del pair0 2>/dev/null; rm -rf '" + folder_ + "'").c_str());
  }
  void Create(int32_t slots = 8) {
    module_ = ProtoAdvtCreate(slots);
    ASSERT_NE(module_, nullptr);
  }
  void Advance(uint32_t milliseconds) { clock_.SetMilliseconds(now_ += milliseconds); }

  std::string Query(const char* kind, int32_t includeOwn = 0) {
    std::vector<char> buffer(4000, 'x');
    ProtoAdvtQuery(module_, kind, "", buffer.data(), static_cast<int32_t>(buffer.size()), includeOwn);
    return std::string(buffer.data());
  }
  // The other host's marker service, sent after the packets under test and waited for:
  // packets of one socket arrive in order, so everything before it has been read.
  void Settle() {
    const std::string name = "marker" + std::to_string(++markers_);
    other_->Advert("mark", name, "", "UDP:~1:1");
    ASSERT_TRUE(WaitUntil([&] {
      ProtoAdvtUpdate(module_);
      return Query("mark").find(name) != std::string::npos;
    }, 30.0));
  }

  std::string folder_;
  std::string holder_;
  uint64_t now_ = 2000000;
  ManualClock clock_;
  std::unique_ptr<AdvtPeer> other_;
  ProtoAdvtState* module_ = nullptr;
  int markers_ = 0;
};

TEST_F(ProtoAdvtLanTest, OurAnnouncementsReachTheOtherHostClampedAndAreWithdrawn) {
  Create();
  const Json query = other_->FromUs();
  ASSERT_EQ(query.value("kind", "-"), "?") << "create asks who is there: " << query.dump();
  EXPECT_EQ(query.value("from", ""), "10.0.0.1");
  EXPECT_EQ(query.value("port", 0), 9999);

  struct Case {
    int32_t interval;
    int sent;
  } const cases[] = {{0, 30}, {1, 2}, {251, 250}, {40, 40}};
  for (const Case& c : cases) {
    const std::string name = "game" + std::to_string(c.interval);
    ASSERT_EQ(ProtoAdvtAnnounce(module_, "RqUtil", name.c_str(), "Hosted", "UDP:~1:1024", c.interval), 0);
    const Json got = other_->FromUs();
    EXPECT_EQ(got.value("length", 0), 384);
    EXPECT_EQ(got.value("name", ""), name);
    EXPECT_EQ(got.value("interval", -1), c.sent) << c.interval;
    EXPECT_EQ(got.value("endpoints", ""), "UDP:~1:1024");
    EXPECT_EQ(got.value("stamp", 0u), static_cast<uint32_t>(now_));
  }
  // Our own packets come back to us: they are listed only on request, with our address.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoAdvtUpdate(module_);
    return Query("RqUtil", 1).find("game40\tHosted\tUDP:10.0.0.1:1024\n") != std::string::npos;
  }, 30.0));
  EXPECT_EQ(Query("RqUtil"), "");
  EXPECT_EQ(ProtoAdvtLocate(module_, "RqUtil", "game40", nullptr, 3), 3u);

  ASSERT_EQ(ProtoAdvtCancel(module_, "rqutil", "GAME40"), 0);
  ProtoAdvtUpdate(module_);
  const Json withdrawal = other_->FromUs();
  EXPECT_EQ(withdrawal.value("name", ""), "game40");
  EXPECT_EQ(withdrawal.value("endpoints", "-"), "") << "a withdrawal has no endpoints";
}

TEST_F(ProtoAdvtLanTest, TheOtherHostsQueryIsAnsweredWithinASecond) {
  Create();
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "k", "a", "d", "UDP:~1:1", 0), 0);
  Advance(250);
  ProtoAdvtUpdate(module_);
  ASSERT_EQ(other_->FromUs().value("kind", ""), "?");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(other_->FromUs().value("name", ""), "a") << "at once, 250 ms later";
  ASSERT_EQ(other_->Do({{"op", "query"}}).value("sent", 0), 384);
  Settle();
  Advance(999);
  ProtoAdvtUpdate(module_);
  Advance(1);
  ProtoAdvtUpdate(module_);
  // The first packet from us after the query is the answer: its send was due at +1000 ms,
  // 29 s early, and nothing went out at +999 ms.
  EXPECT_EQ(other_->FromUs().value("name", ""), "a");
  EXPECT_TRUE(other_->FromUs(0.2).empty()) << "one answer";
}

TEST_F(ProtoAdvtLanTest, TheOtherHostsServicesAreListedExpireAndAreWithdrawn) {
  Create();
  other_->Advert("RqUtil", "game", "Hosted", "UDP:~1:1024\tTCP:~1:1025", 2);
  other_->Advert("RqUtil", "gone", "Soon", "UDP:~1:2000", 30);
  Settle();
  EXPECT_EQ(Query("rqutil"), "game\tHosted\tUDP:10.0.0.7:1024\ngame\tHosted\tTCP:10.0.0.7:1025\n"
                             "gone\tSoon\tUDP:10.0.0.7:2000\n");
  uint32_t local = 0;
  EXPECT_EQ(ProtoAdvtLocate(module_, "RqUtil", "game", &local, 0), kOther);
  EXPECT_EQ(local, kOurs) << "our address toward the other host";

  other_->Advert("RqUtil", "gone", "Soon", "", 30);  // its withdrawal
  Settle();
  EXPECT_EQ(Query("RqUtil").find("gone"), std::string::npos);

  // Two intervals of 2 s and one second after it was last heard.
  Advance(4999);
  ProtoAdvtUpdate(module_);
  EXPECT_NE(Query("RqUtil").find("game"), std::string::npos);
  Advance(1);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(Query("RqUtil"), "");
  EXPECT_EQ(ProtoAdvtLocate(module_, "RqUtil", "game", nullptr, 0), 0u);
}

TEST_F(ProtoAdvtLanTest, AFullTableAndMalformedPacketsTakeNothing) {
  Create(2);  // four slots at least
  for (int i = 0; i < 3; ++i) other_->Advert("k", "s" + std::to_string(i), "", "UDP:~1:1", 30, 100 + i);
  Settle();  // the marker takes the fourth slot
  other_->Advert("k", "s3", "", "UDP:~1:1", 30, 103);  // no room
  for (int i = 0; i < 3; ++i) other_->Advert("k", "s" + std::to_string(i), "", "", 30, 100 + i);  // withdrawn
  ASSERT_TRUE(WaitUntil([&] {
    ProtoAdvtUpdate(module_);
    return Query("k").empty();
  }, 30.0)) << Query("k");

  // Three free slots: the cut and the long packet take none, the unterminated one a slot
  // with its texts cut within their fields, and a new marker the next.
  other_->Raw(Packet("k", "short", "UDP:~1:2", 383));
  other_->Raw(Packet("k", "long", "UDP:~1:2", 385));
  std::vector<uint8_t> unterminated(kProtoAdvtPacketSize, 'N');
  std::memcpy(unterminated.data(), "gTB", 3);
  unterminated[3] = 30;
  std::memcpy(&unterminated[8], "k\0", 2);
  std::memcpy(&unterminated[264], "UDP:~1:3", 8);  // then N up to the end of the packet
  other_->Raw(unterminated);
  Settle();
  EXPECT_EQ(Query("k"), std::string(31, 'N') + "\t" + std::string(191, 'N') + "\tUDP:10.0.0.7:3" +
                            std::string(119 - 8, 'N') + "\n");
}

TEST_F(ProtoAdvtLanTest, ASecondProgramOnOneHostHasNoAdverts) {
  {
    AdvtPeer first("");  // another program of this host holds the port
    ASSERT_TRUE(first.bound());
    EXPECT_EQ(ProtoAdvtCreate(8), nullptr);
  }
  Create();
  AdvtPeer second("");
  EXPECT_FALSE(second.bound()) << "ours holds it now";
  // The other host has its own port 9999 and hears us.
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "k", "here", "", "UDP:~1:7", 5), 0);
  Json got;
  do {
    got = other_->FromUs();
  } while (!got.empty() && got.value("kind", "") == "?");
  EXPECT_EQ(got.value("name", ""), "here");
}

// A hosting ConnApi announces its game through the net game utility: the kind is the game
// name, the name the persona, with the utility's endpoints; its end withdraws it.
TEST_F(ProtoAdvtLanTest, AHostingConnApiAnnouncesItsGameAndWithdrawsItAtItsEnd) {
  const ConnApiModules none{};
  ConnApiSetModules(&none);
  ConnApiRef* api = ConnApiCreate(3658, 4, nullptr, nullptr);
  ASSERT_NE(api, nullptr);
  ConnApiOnline(api, "agfx-game", "Persona", nullptr);
  Json got;
  do {
    got = other_->FromUs();
  } while (!got.empty() && got.value("kind", "") == "?");
  EXPECT_EQ(got.value("kind", ""), "agfx-game");
  EXPECT_EQ(got.value("name", ""), "Persona");
  EXPECT_EQ(got.value("endpoints", ""), kNetGameUtilEndpoints);
  ConnApiDestroy(api);
  ConnApiSetModules(nullptr);
  got = other_->FromUs();
  EXPECT_EQ(got.value("name", ""), "Persona");
  EXPECT_EQ(got.value("endpoints", "-"), "") << "withdrawn";
}

// Port 9999 held by another server of this host: the game is hosted all the same, unheard.
TEST_F(ProtoAdvtLanTest, ASecondServerOnOneHostHostsItsGameWithoutAdverts) {
  AdvtPeer first("");
  ASSERT_TRUE(first.bound());
  const ConnApiModules none{};
  ConnApiSetModules(&none);
  ConnApiRef* api = ConnApiCreate(3658, 4, nullptr, nullptr);
  ASSERT_NE(api, nullptr);
  ConnApiControl(api, FourCC("auto"), 0, 0, nullptr);
  ConnApiOnline(api, "agfx-game", "Second", nullptr);
  ConnApiClientInfo members[2] = {};
  std::strcpy(members[0].persona, "Second");
  members[0].publicAddress = members[0].privateAddress = kOurs;
  std::strcpy(members[1].persona, "joiner");
  members[1].publicAddress = members[1].privateAddress = kOther;
  ConnApiHost(api, members, 2, 77);
  ConnApiUpdate(api);
  EXPECT_EQ(ConnApiStatus(api, FourCC("ingm"), nullptr, 0), 1);
  ASSERT_EQ(ConnApiGetClientList(api)->count, 2);
  EXPECT_EQ(ConnApiGetClientList(api)->clients[1].gameStatus, CONNAPI_STATUS_CONN) << "its link is tried";
  // Nothing of ours on the LAN; the game link's own datagrams go to another port.
  const Json got = other_->FromUs(0.5);
  EXPECT_TRUE(got.empty()) << got.dump();
  ConnApiDestroy(api);
  ConnApiSetModules(nullptr);
}

}  // namespace
}  // namespace proto_advt_lan_test
