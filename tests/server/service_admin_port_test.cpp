// The admin port and its status page, fetched by curl and checked by xmllint, and by plain
// socket clients that misbehave, on the injected clock.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/time_source.h"
#include "online/core/online_hooks.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "server/online/service_admin_port.h"
#include "server/online/service_status_page.h"
#include "system/memory_manager.h"

namespace service_admin_port_test {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int64_t kMs = 1000000;

std::string Body(const std::string& page) {
  const size_t at = page.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : page.substr(at + 4);
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string WriteTemp(const std::string& text) {
  char name[] = "/tmp/agfx-status-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return name;
}

// xmllint's reading of an XPath expression over the document, or "!" when it refuses it.
std::string XPath(const std::string& document, const std::string& expression) {
  const std::string file = WriteTemp(document);
  int status = 0;
  std::string out = RunCommand("xmllint --noout " + file + " 2>&1", &status);
  if (status != 0 || !out.empty()) {
    std::remove(file.c_str());
    return "!";
  }
  out = RunCommand("xmllint --xpath '" + expression + "' " + file + " 2>/dev/null", &status);
  std::remove(file.c_str());
  // Newer xmllint ends a string result with a line feed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const char* const kOnlyServer[] = {"host name"};

class StatusPageTest : public ::testing::Test {
 protected:
  StatusPageTest() { SetTimeSource(&clock_); }
  ~StatusPageTest() override { SetTimeSource(nullptr); }
  void At(int64_t milliseconds) { clock_.Set(milliseconds * kMs); }

  ManualTimeSource clock_{1000 * kMs};
  ServiceStatusPage page_;
};

TEST_F(StatusPageTest, TheDocumentNamesTheServerAndEveryPlayerEscaped) {
  const char* names[] = {"Srv <&>", "a<b>&\"c'", "ctl\x01\x1f\x7fz", "plain"};
  ASSERT_GT(page_.ReportStatus("agfx & co", "1.0 <beta>", 3658, 3718, 3688, "Playing \"x\"", 33, 4, names), 0);
  const std::string page = page_.Page();
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-type: text/xml\r\n", 0), 0u);
  const std::string body = Body(page);
  EXPECT_EQ(XPath(body, "string(/status/app)"), "agfx & co");
  EXPECT_EQ(XPath(body, "string(/status/version)"), "1.0 <beta>");
  EXPECT_EQ(XPath(body, "string(/status/message)"), "Playing \"x\"");
  EXPECT_EQ(XPath(body, "string(/status/host)"), "Srv <&>");
  EXPECT_EQ(XPath(body, "string(/status/player0)"), "a<b>&\"c'");
  EXPECT_EQ(XPath(body, "string(/status/player1)"), "ctlz");
  EXPECT_EQ(XPath(body, "string(/status/player2)"), "plain");
  EXPECT_EQ(XPath(body, "string(/status/max_players)"), "32");
  EXPECT_EQ(XPath(body, "string(/status/players)"), "3");
  EXPECT_EQ(XPath(body, "string(/status/linkport)"), "3658");
  EXPECT_EQ(XPath(body, "string(/status/pingport)"), "3688");
  EXPECT_EQ(XPath(body, "string(/status/adminport)"), "3718");
}

TEST_F(StatusPageTest, OnlyTheServerGivesNoPlayersAndUptimeCountsFromTheFirstReport) {
  At(5000000);
  page_.ReportStatus("agfx", "1", 1, 2, 3, "Starting", 33, 1, kOnlyServer);
  std::string body = Body(page_.Page());
  EXPECT_EQ(XPath(body, "string(/status/players)"), "0");
  EXPECT_EQ(XPath(body, "count(/status/*[starts-with(name(), \"player\") and name() != \"players\"])"), "0");
  EXPECT_EQ(XPath(body, "string(/status/uptime)"), "0 days 0:00:00");
  At(5000000 + 86400000 + 3600000 + 60000 + 1999);
  page_.ReportStatus("agfx", "1", 1, 2, 3, "Playing", 33, 1, kOnlyServer);
  EXPECT_EQ(XPath(Body(page_.Page()), "string(/status/uptime)"), "1 days 1:01:01");
}

TEST_F(StatusPageTest, UptimeGoesOnAcrossTheTickWrap) {
  At(0xFFFFF000);  // 4096 ms before the 32-bit tick wraps
  page_.ReportStatus("agfx", "1", 1, 2, 3, "m", 33, 1, kOnlyServer);
  At(0x100000000LL + 61000 - 4096);
  page_.ReportStatus("agfx", "1", 1, 2, 3, "m", 33, 1, kOnlyServer);
  EXPECT_EQ(XPath(Body(page_.Page()), "string(/status/uptime)"), "0 days 0:01:01");
}

TEST_F(StatusPageTest, AListThatDoesNotFitLeavesAWholeDocumentWithoutPlayers) {
  // 32 names of 31 characters that escape to six times their length.
  const std::string wide(31, '&');
  std::vector<const char*> names(33, wide.c_str());
  ASSERT_GT(page_.ReportStatus("agfx", "1", 1, 2, 3, "m", 33, 33, names.data()), 0);
  const std::string page = page_.Page();
  EXPECT_LT(page.size(), static_cast<size_t>(kStatusPageSize));
  const std::string body = Body(page);
  EXPECT_EQ(XPath(body, "string(/status/players)"), "32");
  EXPECT_EQ(XPath(body, "count(/status/player0)"), "0");

  // Eight such names fit.
  ASSERT_GT(page_.ReportStatus("agfx", "1", 1, 2, 3, "m", 33, 9, names.data()), 0);
  EXPECT_EQ(XPath(Body(page_.Page()), "string(/status/player7)"), wide);
}

TEST_F(StatusPageTest, OnlyRequestsStartingWithGetAreAnswered) {
  page_.ReportStatus("agfx", "1", 1, 2, 3, "m", 33, 1, kOnlyServer);
  char response[kAdminResponseSize];
  struct Case {
    const char* request;
    bool answered;
  };
  for (const Case& c : {Case{"GET / HTTP/1.0\r\n\r\n", true}, Case{"GETX", true}, Case{"GET", false},
                        Case{"get /", false}, Case{"POST /", false}, Case{" GET /", false}}) {
    SCOPED_TRACE(c.request);
    response[0] = 'x';
    const bool answered = page_.HandleRequest(c.request, static_cast<int32_t>(std::strlen(c.request)),
                                              response, sizeof response);
    EXPECT_EQ(answered, c.answered);
    if (answered) {
      EXPECT_STREQ(response, page_.Page());
    }
  }
  // Before the first report the answer is empty.
  ServiceStatusPage fresh;
  EXPECT_TRUE(fresh.HandleRequest("GET /", 5, response, sizeof response));
  EXPECT_STREQ(response, "");
}

// ---- the port

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLoopback);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void Send(const std::string& text) { ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
  // What arrived, without waiting; `ended` once the server closed (reset: `reset`).
  std::string Take(bool* ended = nullptr, bool* reset = nullptr) {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        out.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 && ended != nullptr) *ended = true;
      if (got < 0 && errno == ECONNRESET && reset != nullptr) *reset = true;
      return out;
    }
  }
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  // The error the connection met, 0 for none. A reset after the server's end of the page
  // shows only here: reads go on giving the end.
  int SocketError() const {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class AdminPortTest : public StatusPageTest {
 protected:
  void SetUp() override {
    // The socket layer allocates through the server's own online hooks.
    MemoryManager_Startup();
    saved_ = GetOnlineHookTable();
    OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    ASSERT_EQ(SocketCreate(2), 0);
    ASSERT_TRUE(port_.Listen(kLoopback, 0));
    number_ = port_.Port();
    ASSERT_NE(number_, 0);
    page_.ReportStatus("agfx", "1.0", 3658, number_, 3688, "Playing", 33, 2, names_);
  }
  void TearDown() override {
    StopUpdating();
    port_.Close();
    SocketDestroy(0);
    InstallOnlineHookTable(&saved_);
  }
  // Updates until the condition holds, at most a generous real-time while.
  bool UpdateUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
      port_.Update();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void UpdateFor(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      port_.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void KeepUpdating() {
    updating_ = true;
    updater_ = std::thread([this] {
      while (updating_) {
        port_.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopUpdating() {
    updating_ = false;
    if (updater_.joinable()) updater_.join();
  }

  OnlineHookTable saved_{};
  const char* names_[2] = {"the server", "Ann <&>"};
  ServiceAdminPort port_;
  uint16_t number_ = 0;
  std::atomic<bool> updating_{false};
  std::thread updater_;
};

TEST_F(AdminPortTest, CurlFetchesThePageAndXmllintReadsIt) {
  port_.SetHandler(&page_);
  KeepUpdating();
  int status = 0;
  const std::string fetched =
      RunCommand("curl -s --max-time 60 http://127.0.0.1:" + std::to_string(number_) + "/status", &status);
  StopUpdating();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fetched, Body(page_.Page()));
  EXPECT_EQ(XPath(fetched, "string(/status/player0)"), "Ann <&>");
}

TEST_F(AdminPortTest, WithoutAHandlerAGetIsAnsweredNotFound) {
  Client client(number_);
  ASSERT_TRUE(client.connected());
  client.Send("GET / HTTP/1.0\r\n\r\n");
  std::string got;
  bool ended = false;
  ASSERT_TRUE(UpdateUntil([&] {
    got += client.Take(&ended);
    return ended;
  }));
  EXPECT_EQ(got, kAdminNotFoundText);
}

TEST_F(AdminPortTest, ARequestLineMustComeWithinTwoSecondsAndAnyConnectionEndsAfterTen) {
  port_.SetHandler(&page_);
  Client silent(number_);
  Client trickle(number_);
  Client post(number_);   // a whole request line, not a GET: never answered
  Client late(number_);   // its line end comes just in time
  ASSERT_TRUE(UpdateUntil([&] { return port_.ConnectionCount() == 4; }));
  trickle.Send("P");
  post.Send("POST / HTTP/1.0\r\n\r\n");
  late.Send("POST /");
  UpdateFor(20);
  At(1000 + 1000);
  trickle.Send("O");
  UpdateFor(20);
  At(1000 + 2000);
  late.Send("\r\n");
  UpdateFor(20);
  EXPECT_EQ(port_.ConnectionCount(), 4);
  At(1000 + 2001);
  bool ended[4] = {false, false, false, false};
  ASSERT_TRUE(UpdateUntil([&] {
    silent.Take(&ended[0]);
    trickle.Take(&ended[1]);
    return ended[0] && ended[1];
  }));
  EXPECT_EQ(port_.ConnectionCount(), 2);
  At(1000 + 10000);
  UpdateFor(20);
  EXPECT_EQ(post.Take(&ended[2]), "");
  EXPECT_FALSE(ended[2]);
  EXPECT_EQ(port_.ConnectionCount(), 2);
  At(1000 + 10001);
  ASSERT_TRUE(UpdateUntil([&] {
    EXPECT_EQ(post.Take(&ended[2]), "");
    late.Take(&ended[3]);
    return ended[2] && ended[3];
  }));
  EXPECT_EQ(port_.ConnectionCount(), 0);
}

TEST_F(AdminPortTest, AGetSentByteByByteGetsTheWholePageWithoutAReset) {
  port_.SetHandler(&page_);
  Client client(number_);
  const std::string request = "GET /status HTTP/1.0\r\nHost: x\r\n\r\n";
  std::string got;
  for (char c : request) {
    client.Send(std::string(1, c));
    UpdateFor(3);
    got += client.Take();
  }
  bool ended = false;
  bool reset = false;
  ASSERT_TRUE(UpdateUntil([&] {
    got += client.Take(&ended, &reset);
    return ended || reset;
  }));
  EXPECT_FALSE(reset);
  EXPECT_EQ(got, page_.Page());
}

// Five connections that never finish a request cannot keep an operator from the page: a new
// one takes the place of the oldest of them. The clock stands still, so no time limit helps.
TEST_F(AdminPortTest, FiveUnfinishedRequestsDoNotKeepCurlFromThePage) {
  struct AdminPortHolderCase {
    const char* what;
    std::string sent;
  };
  const AdminPortHolderCase cases[] = {
      {"idle", ""},
      {"a byte and no line end", "P"},
      {"a whole request line that is no GET", "POST / HTTP/1.0\r\n"},
  };
  port_.SetHandler(&page_);
  for (const AdminPortHolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < kAdminPortConnections; ++i) {
      holders.push_back(std::make_unique<Client>(number_));
      // One at a time, so that the list's order is the order of the clients.
      ASSERT_TRUE(UpdateUntil([&] { return port_.ConnectionCount() == i + 1; }));
      if (!c.sent.empty()) holders.back()->Send(c.sent);
    }
    UpdateFor(20);
    ASSERT_EQ(port_.ConnectionCount(), kAdminPortConnections);
    KeepUpdating();
    int status = 0;
    const std::string fetched = RunCommand(
        "curl -s --max-time 60 http://127.0.0.1:" + std::to_string(number_) + "/", &status);
    StopUpdating();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fetched, Body(page_.Page()));
    // The oldest holder made the room; the other four still hold theirs.
    bool ended = false;
    bool reset = false;
    ASSERT_TRUE(UpdateUntil([&] {
      holders[0]->Take(&ended, &reset);
      return ended || reset;
    }));
    for (int i = 1; i < kAdminPortConnections; ++i) {
      bool otherEnded = false;
      holders[static_cast<size_t>(i)]->Take(&otherEnded);
      EXPECT_FALSE(otherEnded) << i;
    }
    EXPECT_TRUE(UpdateUntil([&] { return port_.ConnectionCount() == kAdminPortConnections - 1; }));
    holders.clear();
    ASSERT_TRUE(UpdateUntil([&] { return port_.ConnectionCount() == 0; }));
  }
}

// Connections that took their answer and then neither read nor close cannot keep an operator
// from the page: an answered connection leaves its place at once, and beside the five it is
// closed within a short bound, its page written. The clock stands still until the end, so no
// time limit helps curl.
TEST_F(AdminPortTest, AnsweredConnectionsThatNeitherReadNorCloseDoNotKeepCurlFromThePage) {
  constexpr int kHolders = 10;
  constexpr int kFetches = 12;
  static_assert(kHolders > kAdminPortConnections, "more holders than places");
  port_.SetHandler(&page_);
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < kHolders; ++i) {
    // One at a time, each while the port is updated: the listen backlog holds only five.
    holders.push_back(std::make_unique<Client>(number_));
    ASSERT_TRUE(holders.back()->connected());
    holders.back()->Send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(UpdateUntil([&] { return port_.AnsweredCount() == i + 1; }));
  }
  EXPECT_EQ(port_.ConnectionCount(), 0) << "answered ones hold no place";
  KeepUpdating();
  for (int fetch = 0; fetch < kFetches; ++fetch) {
    SCOPED_TRACE(fetch);
    int status = 0;
    const std::string fetched = RunCommand(
        "curl -s --max-time 60 http://127.0.0.1:" + std::to_string(number_) + "/", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fetched, Body(page_.Page()));
  }
  StopUpdating();
  EXPECT_LE(port_.AnsweredCount(), kAdminAnsweredConnections);
  // The bound runs out: every holder is closed, and each had its whole page.
  At(1000 + kAdminAnswerLimitMs + 1);
  ASSERT_TRUE(UpdateUntil([&] { return port_.AnsweredCount() == 0; }));
  for (int i = 0; i < kHolders; ++i) {
    bool ended = false;
    bool reset = false;
    std::string got;
    ASSERT_TRUE(UpdateUntil([&] {
      got += holders[static_cast<size_t>(i)]->Take(&ended, &reset);
      return ended || reset;
    })) << i;
    EXPECT_FALSE(reset) << i;
    EXPECT_EQ(got, page_.Page()) << i;
  }
}

// More answered connections than are kept: the oldest is closed to make room, after its page
// went out.
TEST_F(AdminPortTest, TheOldestAnsweredConnectionMakesRoomForAnotherAnswer) {
  port_.SetHandler(&page_);
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i <= kAdminAnsweredConnections; ++i) {
    holders.push_back(std::make_unique<Client>(number_));
    holders.back()->Send("GET / HTTP/1.0\r\n\r\n");
    // One at a time, so that the answers come in the clients' order.
    ASSERT_TRUE(UpdateUntil([&] { return port_.AnsweredCount() == std::min(i + 1, kAdminAnsweredConnections); }));
  }
  ASSERT_TRUE(UpdateUntil([&] { return port_.ConnectionCount() == 0; }));
  EXPECT_EQ(port_.AnsweredCount(), kAdminAnsweredConnections);
  // Each has its page. The first one's connection is gone on the server's side (what it sends
  // now is refused with a reset); the second one's is still read.
  for (auto& holder : holders) EXPECT_EQ(holder->Take(), page_.Page());
  holders[0]->Send("x");
  holders[1]->Send("x");
  EXPECT_TRUE(UpdateUntil([&] { return holders[0]->SocketError() != 0; }));
  UpdateFor(20);
  EXPECT_EQ(holders[1]->SocketError(), 0);
  holders.clear();
  EXPECT_TRUE(UpdateUntil([&] { return port_.AnsweredCount() == 0; }));
}

TEST_F(AdminPortTest, ARestartedPortBindsAgainWhileOldConnectionsWait) {
  port_.SetHandler(&page_);
  {
    Client client(number_);
    client.Send("GET /\r\n\r\n");
    bool ended = false;
    ASSERT_TRUE(UpdateUntil([&] {
      client.Take(&ended);
      return ended;
    }));
  }
  // The server closed first, so its side of that connection is in TIME_WAIT.
  const uint16_t number = number_;
  port_.Close();
  EXPECT_TRUE(port_.Listen(kLoopback, number));
}

}  // namespace
}  // namespace service_admin_port_test
