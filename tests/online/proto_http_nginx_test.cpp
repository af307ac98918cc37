// The HTTP client against nginx (Debian's package), run in this program's private network
// namespace as one foreground process on 127.0.0.1:80 with its files in a temporary folder.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/services/proto_http.h"
#include "online/sockets/socket_layer.h"
#include "http_client_fixture.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

// The peer takes its commands line by line; hex keeps the line breaks of an HTTP answer from
// splitting one.
std::string ToHex(const std::string& text) { return online_test::Hex(text.data(), text.size()); }

// The temporary stream is closed at the end of the statement, so the content is on file before the
// caller goes on, for instance to set the file's time.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, which lets callers poll a log before it
// exists.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Owns the temporary folder and the process that works in it. The constructor returns even if the
// port did not open, so a test checks started() before its first request.
class Nginx {
 public:
  explicit Nginx(int upstreamPort) {
    char folder[] = "/tmp/agfx_nginx_XXXXXX";
    // mkdtemp writes the name it chose into its argument, hence the local array instead of a
    // literal.
    folder_ = mkdtemp(folder);
    mkdir((folder_ + "/www").c_str(), 0755);
    mkdir((folder_ + "/tmp").c_str(), 0755);
    const std::string& d = folder_;
    // Without daemon or master there is a single process for PeerProcess to end. The log starts
    // with the connection's number, by which the test tells a reused connection from a new one.
    // The redirections form a chain, r4 to r3 to r2 to r1 to /final, with one absolute address
    // among them.
    WriteFile(d + "/nginx.conf",
              "user root root;\ndaemon off;\nmaster_process off;\nworker_processes 1;\n"
              "error_log " + d + "/error.log;\npid " + d + "/nginx.pid;\n"
              "events { worker_connections 64; }\n"
              "http {\n"
              "  log_format conn '$connection $request_method $uri $status';\n"
              "  access_log " + d + "/access.log conn;\n"
              "  client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
              "  fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp;\n"
              "  scgi_temp_path " + d + "/tmp;\n"
              "  default_type application/octet-stream;\n"
              "  server {\n"
              "    listen 127.0.0.1:80;\n"
              "    root " + d + "/www;\n"
              "    location = /r1 { return 301 /final; }\n"
              "    location = /r2 { return 301 /r1; }\n"
              "    location = /r3 { return 301 http://127.0.0.1/r2; }\n"
              "    location = /r4 { return 301 /r3; }\n"
              "    location = /final { return 200 \"landed\"; }\n"
              "    location = /once { keepalive_requests 1; return 200 \"once\"; }\n"
              "    location /chunked { proxy_pass http://127.0.0.1:" + std::to_string(upstreamPort) +
                  "; proxy_buffering off; }\n"
              "  }\n"
              "}\n");
    // The -e option names the error log before the configuration is read, so that a mistake in it
    // also ends up where ErrorLog looks.
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"});
    started_ = WaitForTcpPort(80, 20000);
  }
  ~Nginx() {
    // Ended by hand, because members are destroyed after this body and the folder would otherwise
    // go while nginx still writes to it.
    process_.reset();  // SIGTERM
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  bool started() const { return started_; }
  const std::string& folder() const { return folder_; }
  // The access log's lines: "CONNECTION METHOD URI STATUS".
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(folder_ + "/access.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  std::string ErrorLog() { return ReadFile(folder_ + "/error.log"); }

 private:
  std::string folder_;
  std::unique_ptr<PeerProcess> process_;
  bool started_ = false;
};

// A tiny upstream that answers an HTTP/1.0 body without a length, which nginx, not
// buffering, passes on in chunks.
class Upstream {
 public:
  Upstream() : process_({"/usr/bin/python3", RepositoryRoot() + "/tests/online/peers/http_peer.py"}) {
    // The peer reports "port N" once it is up; the digits start at index 5. Without such a line
    // the port stays 0.
    const std::string line = process_.ReadLine(60);
    port_ = line.rfind("port ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
  }
  int port() const { return port_; }
  // Sent whole: nginx still chunks a body without a length, and byte-at-a-time answers (one
  // chunk each) would make the test as slow as the machine is.
  void Answer(const std::string& body) {
    // Since the answer has no length, closing the connection is what ends its body. The line read
    // back afterwards makes the call wait for the peer before the test sends its request.
    process_.WriteLine("answer " + ToHex("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body) +
                       " close");
    process_.ReadLine(60);
  }

 private:
  PeerProcess process_;
  int port_ = 0;
};

class ProtoHttpNginx : public HttpClientTest {
 protected:
  // Drives the client until ProtoHttpRecvAll gives something other than 0, which means not
  // finished yet: a positive value is the body's length, a negative one a failure. Failure and
  // timeout both return an empty string; `result` tells them apart, being 0 after a timeout.
  std::string Body(int32_t* result = nullptr) {
    std::vector<char> buffer(1 << 20);
    int32_t got = 0;
    WaitUntil([&] {
      ProtoHttpUpdate(http_);
      got = ProtoHttpRecvAll(http_, buffer.data(), static_cast<int32_t>(buffer.size()));
      return got != 0;
    }, 60.0);
    if (result != nullptr) *result = got;
    return got > 0 ? std::string(buffer.data(), static_cast<size_t>(got)) : std::string();
  }
};

TEST_F(ProtoHttpNginx, BodiesDatesHeadRedirectionsChunksAndCloses) {
  Upstream upstream;
  Nginx nginx(upstream.port());
  ASSERT_TRUE(nginx.started()) << nginx.ErrorLog();

  // A body many times the 4096-byte buffer, with the file's time as Last-Modified.
  std::string big(100000, ' ');
  // Steps of 7 through 26 letters (A, H, O, ...) visit all of them before repeating, so bytes lost
  // or moved at a buffer's edge show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + (i * 7) % 26);
  const std::string file = nginx.folder() + "/www/big.bin";
  WriteFile(file, big);
  // Access and modification time; the second becomes Last-Modified and must come back unchanged
  // from the "date" status.
  const utimbuf times{1797334205, 1797334205};
  ASSERT_EQ(utime(file.c_str(), &times), 0);

  ASSERT_EQ(ProtoHttpGet(http_, "http://127.0.0.1/big.bin", 0), 0);
  EXPECT_EQ(Body(), big);
  EXPECT_EQ(static_cast<uint32_t>(ProtoHttpStatus(http_, FourCC("date"), nullptr, 0)), 1797334205u);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("body"), nullptr, 0), 100000);

  // The last argument 1 makes it a HEAD request. No body follows, so the test waits for "done"
  // instead of using Body, while "body" still reports the length from the header.
  ASSERT_EQ(ProtoHttpGet(http_, "http://127.0.0.1/big.bin", 1), 0);
  WaitUntil([&] {
    ProtoHttpUpdate(http_);
    return ProtoHttpStatus(http_, FourCC("done"), nullptr, 0) != 0;
  });
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("done"), nullptr, 0), 1);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("body"), nullptr, 0), 100000);
  char probe[4];
  EXPECT_EQ(ProtoHttpRecv(http_, probe, 1, sizeof probe), -4);

  // /rN takes N redirections to reach /final. Three are followed; r4 fails at the answer of r1, so
  // /final is not asked for a fourth time.
  for (int hops = 1; hops <= 4; ++hops) {
    SCOPED_TRACE(hops);
    const std::string address = "http://127.0.0.1/r" + std::to_string(hops);
    ASSERT_EQ(ProtoHttpGet(http_, address.c_str(), 0), 0);
    int32_t result = 0;
    const std::string body = Body(&result);
    if (hops < 4) {
      EXPECT_EQ(body, "landed");
    } else {
      EXPECT_EQ(result, -2) << "a fourth redirection fails";
    }
  }

  std::string streamed;
  // 13890 bytes, again more than the client's buffer, so the chunks have to be taken apart over
  // several fills.
  for (int i = 0; i < 3000; ++i) streamed += std::to_string(i) + ",";
  upstream.Answer(streamed);
  ASSERT_EQ(ProtoHttpGet(http_, "http://127.0.0.1/chunked/any", 0), 0);
  EXPECT_EQ(Body(), streamed);
  EXPECT_EQ(http_->chunked, 1) << "nginx sent it in chunks";

  // nginx closes after this one ("Connection: close"); the next request opens a new one.
  ASSERT_EQ(ProtoHttpGet(http_, "http://127.0.0.1/once", 0), 0);
  EXPECT_EQ(Body(), "once");
  ASSERT_EQ(ProtoHttpGet(http_, "http://127.0.0.1/final", 0), 0);
  EXPECT_EQ(Body(), "landed");

  // Connection numbers, as nginx logged them.
  ASSERT_TRUE(WaitUntil([&] { return nginx.Log().size() >= 18; }));
  const std::vector<std::string> log = nginx.Log();
  auto connection = [&](size_t i) { return log[i].substr(0, log[i].find(' ')); };
  EXPECT_EQ(log[0].substr(log[0].find(' ')), " GET /big.bin 200");
  EXPECT_EQ(log[1].substr(log[1].find(' ')), " HEAD /big.bin 200");
  // Every first request of a connection says "Connection: Close", which nginx honours.
  EXPECT_NE(connection(0), connection(1));
  // /once and /final were the last two requests, so they are found from the end of the log.
  const size_t once = log.size() - 2;
  EXPECT_EQ(log[once].substr(log[once].find(' ')), " GET /once 200");
  EXPECT_NE(connection(once), connection(once + 1)) << "a new connection after nginx's close";
}

}  // namespace
