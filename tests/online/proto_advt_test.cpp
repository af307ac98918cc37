// LAN advertising: what goes out is read at the socket layer's send hook; the services of
// other hosts come from plain system sockets, among them one at 10.0.0.7 on the loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/services/proto_advt.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"

using namespace online_test;

namespace proto_advt_test {
namespace {

using Bytes = std::vector<uint8_t>;

// One captured datagram with its destination. Both are copies, so a test can look at them long
// after the send hook has returned.
struct Sent {
  Bytes packet;
  sockaddr_in to;
};

// Shared between the test and the send hook, which may also run in the layer's own periodic pass,
// so each access takes the mutex. Entries are appended and not removed: an index read through
// Count stays valid for At, and the counts in the tests are totals since SetUp, the query sent by
// the module's creation included.
struct SendLog {
  std::mutex mutex;
  std::vector<Sent> sent;
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return sent.size();
  }
  // Returns a copy, since a reference into the vector could dangle once a later send makes it
  // grow. An index past the end throws instead of reading stray memory.
  Sent At(size_t i) {
    std::lock_guard<std::mutex> guard(mutex);
    return sent.at(i);
  }
};

// Takes every send of the module, so that nothing leaves and nothing comes back to it.
int32_t TakeSends(SocketRecord*, int32_t, const void* buffer, int32_t length, const sockaddr* to, void* user) {
  auto* log = static_cast<SendLog*>(user);
  Sent sent;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  sent.packet.assign(bytes, bytes + length);
  // The destination is read as an IPv4 address, which is what the broadcast checks need.
  std::memcpy(&sent.to, to, sizeof sent.to);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->sent.push_back(sent);
  // The count a socket send would give for a datagram taken whole.
  return length;
}

// Builds a packet by hand, so the tests pin the layout independently of the module: signature at
// 0, interval in seconds at 3, stamp at 4, kind at 8 (32 bytes), name at 40 (32), description at
// 72 (192), endpoints at 264 (120), which ends at 384. The zero fill terminates shorter texts; a
// text as long as its field gets no terminator.
Bytes Packet(const std::string& kind, const std::string& name, const std::string& description,
             const std::string& endpoints, uint8_t interval = 30, uint32_t stamp = 77) {
  Bytes packet(kProtoAdvtPacketSize, 0);
  std::memcpy(packet.data(), "gTB", 3);
  packet[3] = interval;
  // High byte first: the default stamp 77 becomes 0, 0, 0, 77.
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(stamp >> (24 - 8 * i));
  std::memcpy(&packet[8], kind.data(), std::min<size_t>(kind.size(), 32));
  std::memcpy(&packet[40], name.data(), std::min<size_t>(name.size(), 32));
  std::memcpy(&packet[72], description.data(), std::min<size_t>(description.size(), 192));
  std::memcpy(&packet[264], endpoints.data(), std::min<size_t>(endpoints.size(), 120));
  return packet;
}

// Reads a text up to its first zero or the end of its field, whichever comes first, so a field
// without a terminator does not run into the next one.
std::string Field(const Bytes& packet, int offset, int size) {
  return std::string(reinterpret_cast<const char*>(&packet[static_cast<size_t>(offset)]),
                     strnlen(reinterpret_cast<const char*>(&packet[static_cast<size_t>(offset)]), static_cast<size_t>(size)));
}

class ProtoAdvtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A second host's address on the loopback of this private namespace.
    ASSERT_EQ(std::system("ip addr replace 10.0.0.7/32 dev lo"), 0);
    // The clock is set before a module exists, because an announcement is stamped with the time it
    // is made; the first test expects exactly this value in the packet.
    clock_.SetMilliseconds(now_);
    ASSERT_EQ(SocketCreate(2), 0);
    // Must be in place before Create, which sends a query at once; the tests count that query as
    // the log's first entry.
    SocketControl(nullptr, FourCC("sdcb"), 0, reinterpret_cast<void*>(&TakeSends), &log_);
  }
  void TearDown() override {
    // The module goes first, while the hook and the socket layer it uses are still there. The hook
    // is then removed because it points to log_, which ends with the fixture. A test that has
    // destroyed the module itself sets module_ to null to skip this.
    if (module_ != nullptr) ProtoAdvtDestroy(module_);
    SocketControl(nullptr, FourCC("sdcb"), 0, nullptr, nullptr);
    SocketDestroy(0);
  }
  void Create(int32_t slots = 8) {
    module_ = ProtoAdvtCreate(slots);
    ASSERT_NE(module_, nullptr);
  }
  // Moves the manual clock alone; no real time passes. What falls due is sent or expired by a
  // later update.
  void Advance(uint32_t milliseconds) { clock_.SetMilliseconds(now_ += milliseconds); }

  // Sends the bytes to port 9999 from `address`.
  static void From(const char* address, const Bytes& packet) {
    // A plain system socket bypasses the layer's send hook, so the packet really travels over the
    // loopback to the module. Binding it to `address` with port 0 sets the sender the module sees
    // and leaves the port to the system.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    const sockaddr_in to = Loopback(kProtoAdvtPort);
    ASSERT_EQ(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
    close(fd);
  }

  std::string Query(const char* kind, const char* filter, int32_t size = 2000, int32_t* lines = nullptr) {
    // The filling makes sure that the ending zero comes from the query and not from a fresh
    // buffer; the returned string stops at that zero.
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    const int32_t count = ProtoAdvtQuery(module_, kind, filter, buffer.data(), size, 0);
    if (lines != nullptr) *lines = count;
    return std::string(buffer.data());
  }

  // Sends a marker service after the packets under test and waits until it is seen: packets
  // of one socket arrive in order, so everything before it has been read.
  void Settle(const char* address = "127.0.0.1") {
    // A new number for each marker, so that one still listed from an earlier call cannot end the
    // wait too soon. The separate kind keeps markers out of the lists under test, but each takes a
    // slot in the module's table.
    const std::string name = "marker" + std::to_string(++markers_);
    From(address, Packet("mark", name, "", "ABC:1"));
    ASSERT_TRUE(WaitUntil([&] {
      ProtoAdvtUpdate(module_);
      return Query("mark", "").find(name) != std::string::npos;
    }));
  }

  // The layer's own periodic pass may hold the module's lock when the test calls the update,
  // which then does nothing: a send the test expects is waited for.
  bool UpdateUntilSent(size_t count) {
    // Waits for at least `count` sends in total, so it would also pass with too many; callers that
    // need the exact number compare Count afterwards.
    return WaitUntil([&] {
      ProtoAdvtUpdate(module_);
      return log_.Count() >= count;
    });
  }

  uint64_t now_ = 1000000;
  ManualClock clock_;
  SendLog log_;
  ProtoAdvtState* module_ = nullptr;
  int markers_ = 0;
};

TEST_F(ProtoAdvtTest, AnnouncementsAreClampedCheckedAndBroadcast) {
  Create();
  ASSERT_EQ(log_.Count(), 1u) << "create asks who is there";
  const Sent query = log_.At(0);
  EXPECT_EQ(query.packet.size(), 384u);
  EXPECT_EQ(Field(query.packet, 8, 32), "?");
  EXPECT_EQ(ntohl(query.to.sin_addr.s_addr), 0xFFFFFFFFu);
  EXPECT_EQ(ntohs(query.to.sin_port), 9999);

  // 0 selects the default of 30 seconds; other values are brought into 2 to 250, so 1 and -5 give
  // 2, and 251 gives 250.
  struct Case {
    int32_t interval;
    uint8_t sent;
  } const intervals[] = {{0, 30}, {1, 2}, {2, 2}, {7, 7}, {250, 250}, {251, 250}, {-5, 2}};
  for (const Case& c : intervals) {
    // A name of its own for each interval makes each call a new announcement; a repeated name
    // would keep the interval it had first.
    const std::string name = "n" + std::to_string(c.interval);
    ASSERT_EQ(ProtoAdvtAnnounce(module_, "kind", name.c_str(), "d", "UDP:~1:1", c.interval), 0);
    // A new announcement is sent within the call. The clock stands still, so no repeat of an
    // earlier one, due after 250 ms, can become the last entry.
    const Sent sent = log_.At(log_.Count() - 1);
    EXPECT_EQ(sent.packet[3], c.sent) << c.interval;
    EXPECT_EQ(Field(sent.packet, 0, 3), "gTB");
    EXPECT_EQ(Field(sent.packet, 40, 32), name);
    EXPECT_EQ(Field(sent.packet, 264, 120), "UDP:~1:1");
    // Put together high byte first: 1000000 is 0x000F4240, sent as 00 0F 42 40.
    const uint32_t stamp = (sent.packet[4] << 24) | (sent.packet[5] << 16) | (sent.packet[6] << 8) | sent.packet[7];
    EXPECT_EQ(stamp, 1000000u);
  }
  // The result tells which argument was refused: -1 the kind, -2 the name, -3 the description, -4
  // the endpoints. The count taken before the loop shows that a refused announcement sends
  // nothing.
  struct Refusal {
    const char* kind;
    const char* name;
    const char* description;
    const char* endpoints;
    int32_t result;
  } const refusals[] = {
      {"", "n", "d", "e", -1}, {nullptr, "n", "d", "e", -1}, {"k", "", "d", "e", -2},
      {"k", "n", nullptr, "e", -3}, {"k", "n", "d", nullptr, -4},
  };
  const size_t before = log_.Count();
  for (const Refusal& r : refusals) {
    EXPECT_EQ(ProtoAdvtAnnounce(module_, r.kind, r.name, r.description, r.endpoints, 5), r.result);
  }
  EXPECT_EQ(log_.Count(), before);
}

TEST_F(ProtoAdvtTest, ASecondUserSharesTheModuleAndAnotherProgramsPortRefusesIt) {
  Create();
  // The second create hands back the same module whatever its slot count, and adds a user; it
  // takes two destroys to end it.
  EXPECT_EQ(ProtoAdvtCreate(4), module_);
  ProtoAdvtDestroy(module_);  // one user remains
  // With nothing announced, -1 means that nothing matched; the call itself shows that the module
  // outlived the first destroy.
  EXPECT_EQ(ProtoAdvtCancel(module_, nullptr, nullptr), -1);
  ProtoAdvtDestroy(module_);
  module_ = nullptr;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kProtoAdvtPort);
  // This bind needs the port to be free, so it also shows that the last destroy closed the
  // module's socket.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  EXPECT_EQ(ProtoAdvtCreate(8), nullptr);
  close(fd);
}

TEST_F(ProtoAdvtTest, RefreshKeepsTheStampAndCancelSendsAWithdrawal) {
  Create();
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "RqUtil", "game", "d", "UDP:~1:1024", 10), 0);
  Advance(250);
  ASSERT_TRUE(UpdateUntilSent(3));
  ASSERT_EQ(log_.Count(), 3u) << "query, the first send, the send 250 ms later";
  // The early repeat has gone out, and the next send is due a full interval of 10 s later, so 1 ms
  // brings nothing.
  Advance(1);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(log_.Count(), 3u);
  // Kind and name are compared without regard to case, so this finds the existing announcement
  // instead of adding a second one.
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "rqutil", "GAME", "d", "UDP:~1:1024", 10), 0);  // same text
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(log_.Count(), 3u) << "nothing changed, nothing sent";
  // Changed endpoints go out with the next update instead of waiting for the interval. The new
  // interval of 99 is ignored, and the stamp compared below stays that of the first send.
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "RqUtil", "game", "d", "UDP:~1:2048", 99), 0);
  ASSERT_TRUE(UpdateUntilSent(4));
  ASSERT_EQ(log_.Count(), 4u);
  const Sent refreshed = log_.At(3);
  EXPECT_EQ(Field(refreshed.packet, 264, 120), "UDP:~1:2048");
  EXPECT_EQ(refreshed.packet[3], 10) << "the interval stays";
  const Sent first = log_.At(1);
  EXPECT_EQ(Bytes(refreshed.packet.begin() + 4, refreshed.packet.begin() + 8),
            Bytes(first.packet.begin() + 4, first.packet.begin() + 8));
  EXPECT_EQ(ProtoAdvtCancel(module_, "RQUTIL", "game"), 0);
  EXPECT_EQ(ProtoAdvtCancel(module_, "RqUtil", "game"), -1);
  ASSERT_TRUE(UpdateUntilSent(5));
  ASSERT_EQ(log_.Count(), 5u);
  EXPECT_EQ(Field(log_.At(4).packet, 40, 32), "game");
  EXPECT_EQ(Field(log_.At(4).packet, 264, 120), "") << "a withdrawal has no endpoints";
  // Six of the announcement's 10 s intervals, in which a surviving entry would have been sent
  // again.
  Advance(60000);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(log_.Count(), 5u) << "withdrawn for good";
}

TEST_F(ProtoAdvtTest, AQueryBringsEveryAnnouncementWithinASecond) {
  Create();
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "k", "a", "d", "UDP:~1:1", 0), 0);
  ASSERT_EQ(ProtoAdvtAnnounce(module_, "k", "b", "d", "UDP:~1:2", 0), 0);
  Advance(250);
  ASSERT_TRUE(UpdateUntilSent(5)) << "the query and each announcement twice";
  const size_t before = log_.Count();
  From("10.0.0.7", Packet("?", "", "", "", 0, 0));
  // The marker shows that the query has been read while the clock stood still, so the second until
  // the answer is counted from a known time: nothing at 999 ms, both at 1000 ms.
  Settle("10.0.0.7");
  Advance(999);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(log_.Count(), before);
  Advance(1);
  ASSERT_TRUE(UpdateUntilSent(before + 2));
  EXPECT_EQ(log_.Count(), before + 2) << "both announcements, 29 s early";
}

TEST_F(ProtoAdvtTest, ServicesListWithTheSendersAddressAndFilters) {
  Create();
  From("10.0.0.7", Packet("RqUtil", "game", "Hosted", "TCP:~1:1024\tUDP:~1:1024"));
  // In a listing, ~1 gives way to the sender's address, while an endpoint that names an address
  // keeps it. The ~2, XY and IPX entries must not show up under the filters below.
  From("127.0.0.1", Packet("rqutil", "other", "Two", "UDP:~2:5\tXY:1\tUDP:1.2.3.4:9\tIPX~1:3"));
  Settle();
  struct Case {
    const char* kind;
    const char* filter;
    const char* text;
    int32_t lines;
  } const cases[] = {
      {"RqUtil", "UDP", "game\tHosted\tUDP:10.0.0.7:1024\nother\tTwo\tUDP:1.2.3.4:9\n", 2},
      {"RQUTIL", "TCPUDP", "game\tHosted\tTCP:10.0.0.7:1024\ngame\tHosted\tUDP:10.0.0.7:1024\nother\tTwo\tUDP:1.2.3.4:9\n", 3},
      {"RqUtil", "tcp", "", 0},  // the type's case matters
      {"nothing", "", "", 0},
  };
  for (const Case& c : cases) {
    int32_t lines = 0;
    EXPECT_EQ(Query(c.kind, c.filter, 2000, &lines), c.text) << c.kind << " " << c.filter;
    EXPECT_EQ(lines, c.lines);
  }
  int32_t lines = 0;
  // The first line takes 30 bytes and the second 24, too much for 40, so "...\n" marks the cut and
  // is not counted as a line. In 10 bytes the mark alone fits; 4 cannot hold even that with its
  // ending zero, hence -1.
  EXPECT_EQ(Query("RqUtil", "UDP", 40, &lines), "game\tHosted\tUDP:10.0.0.7:1024\n...\n");
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(Query("RqUtil", "UDP", 10, &lines), "...\n");
  char small[4];
  EXPECT_EQ(ProtoAdvtQuery(module_, "RqUtil", "", small, sizeof small, 0), -1);
  uint32_t local = 0;
  // The address is in host order: 0x0A000007 is 10.0.0.7. A service not found gives back the last
  // argument, here 5.
  EXPECT_EQ(ProtoAdvtLocate(module_, "rqutil", "GAME", &local, 5), 0x0A000007u);
  EXPECT_NE(local, 0u);
  EXPECT_EQ(ProtoAdvtLocate(module_, "rqutil", "absent", nullptr, 5), 5u);
}

TEST_F(ProtoAdvtTest, OnlyWellFormedPacketsCountAndTextsStayInTheirFields) {
  Create();
  Bytes shortPacket = Packet("k", "short", "", "UDP:1");
  shortPacket.pop_back();
  Bytes longPacket = Packet("k", "long", "", "UDP:1");
  longPacket.push_back(0);
  Bytes foreign = Packet("k", "foreign", "", "UDP:1");
  foreign[2] = 'X';
  // Filled with N, so that name, description and endpoints have no terminator. The kind gets one
  // by hand to be found as "k".
  Bytes unterminated(kProtoAdvtPacketSize, 'N');
  std::memcpy(unterminated.data(), "gTB", 3);
  unterminated[3] = 30;
  std::memcpy(&unterminated[8], "k\0", 2);
  std::memcpy(&unterminated[264], "UDP:1", 5);  // then N up to the end of the packet
  for (const Bytes& packet : {shortPacket, longPacket, foreign, Packet("k", "", "", "UDP:1"), unterminated}) {
    From("127.0.0.1", packet);
  }
  Settle();
  const std::string listed = Query("k", "");
  // Of the five packets this one is listed; those of 383 and 385 bytes, with a foreign signature
  // or without a name are dropped. Each text is cut to its field less one byte: 31, 191 and 119,
  // the last being "UDP:1" and 114 N.
  EXPECT_EQ(listed, std::string(31, 'N') + "\t" + std::string(191, 'N') + "\tUDP:1" + std::string(119 - 5, 'N') + "\n");
}

TEST_F(ProtoAdvtTest, ServicesExpireAreWithdrawnAndAFullTableTakesNoMore) {
  Create(2);  // four slots at least
  for (int i = 0; i < 3; ++i) {
    From("10.0.0.7", Packet("k", "s" + std::to_string(i), "", "UDP:~1:1", 2, 100 + static_cast<uint32_t>(i)));
  }
  Settle("10.0.0.7");  // the marker takes the fourth slot
  From("10.0.0.7", Packet("k", "s9", "", "UDP:~1:1", 2, 109));  // no room
  From("10.0.0.7", Packet("k", "s0", "", "", 2, 100));          // withdrawn
  // The slot is freed after the pass has read what waited.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoAdvtUpdate(module_);
    return Query("k", "").find("s0") == std::string::npos;
  }));
  From("10.0.0.7", Packet("k", "s8", "", "UDP:~1:1", 2, 108));  // the freed slot
  ASSERT_TRUE(WaitUntil([&] {
    ProtoAdvtUpdate(module_);
    return Query("k", "").find("s8") != std::string::npos;
  }));
  // Lines follow the table's slots, not the names: s8 took the slot of s0 and so comes first. The
  // empty description leaves two tabs side by side.
  EXPECT_EQ(Query("k", ""), "s8\t\tUDP:10.0.0.7:1\ns1\t\tUDP:10.0.0.7:1\ns2\t\tUDP:10.0.0.7:1\n");
  uint32_t counter = 0;
  std::vector<AdvtSeenService> table(4);
  // The counter starts at 0, differs from the module's and is brought up to date by the call,
  // which returns the bytes copied. With an unchanged table the next call returns 0.
  EXPECT_EQ(ProtoAdvtSnapshot(module_, &counter, table.data(), static_cast<int32_t>(sizeof(AdvtSeenService) * 4)),
            static_cast<int32_t>(sizeof(AdvtSeenService) * 4));
  EXPECT_EQ(ProtoAdvtSnapshot(module_, &counter, table.data(), static_cast<int32_t>(sizeof(AdvtSeenService) * 4)), 0)
      << "nothing changed since";
  // Two intervals of 2 s and one second after they were last heard.
  Advance(4999);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(ProtoAdvtSnapshot(module_, &counter, table.data(), static_cast<int32_t>(sizeof(AdvtSeenService))), 0);
  Advance(1);
  ProtoAdvtUpdate(module_);
  EXPECT_EQ(Query("k", ""), "");
  EXPECT_NE(Query("mark", ""), "") << "the marker's 30 s interval keeps it";
  // Expiry counts as a change, so the same counter now brings a copy again: one entry, the marker
  // that is left.
  EXPECT_EQ(ProtoAdvtSnapshot(module_, &counter, table.data(), static_cast<int32_t>(sizeof(AdvtSeenService))),
            static_cast<int32_t>(sizeof(AdvtSeenService)));
}

}  // namespace
}  // namespace proto_advt_test
