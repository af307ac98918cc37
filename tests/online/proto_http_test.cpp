/*
 * Drives the HTTP client over loopback sockets against a Python server that runs as a child
 * process and follows a script. A test queues the server's answers, starts a request with
 * ProtoHttpGet or ProtoHttpPost, pumps ProtoHttpUpdate through Finish or Body until there is an
 * outcome, and then reads back what the server received. The queue acknowledgements and the
 * request reports come over the same pipe, so answers are queued before the first request starts.
 * The client http_ belongs to the fixture and lives through the whole test, so a kept connection
 * or a failure carries over into the next request. The last test puts an SSL proxy in front of the
 * same server.
 */
#include "online/services/proto_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/core/sdk_time.h"
#include "online/sockets/socket_layer.h"
#include "http_client_fixture.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace proto_http_test {
namespace {

using online_test::PeerProcess;
using online_test::WaitUntil;

// Hex keeps the CR LF pairs of a message from breaking up the line-based pipe to the server.
std::string ToHex(const std::string& text) { return online_test::Hex(text.data(), text.size()); }
std::string FromHex(const std::string& hex) {
  const std::vector<uint8_t> bytes = online_test::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The scripted server of tests/online/peers/http_peer.py.
class HttpPeer {
 public:
  // Blocks until the server has printed its port, up to 60 seconds. A first line "port 8080" gives
  // 8080 from the text after the fifth character; with another first line port_ stays 0.
  HttpPeer() : process_({"/usr/bin/python3", RepositoryRoot() + "/tests/online/peers/http_peer.py"}) {
    const std::string line = process_.ReadLine(60);
    port_ = line.rfind("port ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Sends one script line and takes the next line of output as its acknowledgement. A request
  // report still unread at that point would be taken instead and fail the check. The action
  // "answer" with the text "A" goes out as "answer 41 "; an empty answer leaves the hex field out.
  void Queue(const std::string& action, const std::string& answer = "",
             const std::string& flags = "") {
    process_.WriteLine(action + (answer.empty() ? "" : " " + ToHex(answer)) + " " + flags);
    EXPECT_EQ(process_.ReadLine(60), "queued");
  }
  struct Request {
    // Stays 0 when no request came, which is how a test shows that nothing more was sent.
    int connection = 0;
    std::string text;
  };
  // Parses a line such as "request 2 474554": the number starts at offset 8 and ends at the next
  // space, giving connection 2, and the hex after it decodes to "GET". Another line, or none in
  // time, gives the default Request. The client is not pumped here, so the request must already
  // have gone out.
  Request Next(double seconds = 10.0) {
    const std::string line = process_.ReadLine(seconds);
    Request request;
    if (line.rfind("request ", 0) != 0) return request;
    const size_t space = line.find(' ', 8);
    request.connection = std::stoi(line.substr(8, space - 8));
    request.text = FromHex(line.substr(space + 1));
    return request;
  }

 private:
  PeerProcess process_;
  int port_ = 0;
};

// Only the blank line is added after `extra`, so each header line passed in it has to bring its
// own CR LF.
std::string Ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

class ProtoHttp : public HttpClientTest {
 protected:
  // Polls until the request is done or failed: 1 or -1.
  int32_t Finish() {
    // Remains 0 if the 60 seconds run out, so a hang differs from both outcomes.
    int32_t done = 0;
    WaitUntil([&] {
      ProtoHttpUpdate(http_);
      return (done = ProtoHttpStatus(http_, FourCC("done"), nullptr, 0)) != 0;
    }, 60.0);
    return done;
  }
  // The whole body, polling as needed; empty with `result` set on failure.
  std::string Body(int32_t* result = nullptr, int32_t size = 65536) {
    // ProtoHttpRecvAll gives 0 while the body is still arriving, then its length or a negative
    // code. `size` goes to the client unchanged, which lets a test choose a buffer that is too
    // small.
    std::vector<char> buffer(static_cast<size_t>(size));
    int32_t got = 0;
    WaitUntil([&] {
      ProtoHttpUpdate(http_);
      got = ProtoHttpRecvAll(http_, buffer.data(), size);
      return got != 0;
    }, 60.0);
    if (result != nullptr) *result = got;
    return got > 0 ? std::string(buffer.data(), static_cast<size_t>(got)) : std::string();
  }

};

TEST_F(ProtoHttp, Http10BodyRunsToTheClose) {
  HttpPeer peer;
  std::string body(6000, 'x');
  // A running alphabet instead of one letter makes a lost or repeated piece of the body show up in
  // the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  // Without a Content-Length the end of the body is known just by the server closing, hence the
  // "close" flag.
  peer.Queue("answer", "HTTP/1.0 200 OK\r\nServer: test\r\n\r\n" + body, "close");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("").c_str(), 0), 0);
  EXPECT_EQ(Body(), body);
  // The header gave no length, so this is the number of bytes received.
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("body"), nullptr, 0), 6000);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("code"), nullptr, 0), 200);
  const HttpPeer::Request request = peer.Next();
  const std::string port = std::to_string(peer.port());
  // The whole request is compared, so the order of the header lines counts too. The address had no
  // path, and the client asks for "/".
  EXPECT_EQ(request.text, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nContent-Length: 0\r\nConnection: Close\r\n"
                              "User-Agent: Custom/1.1\r\nAccept: */*\r\n\r\n");
}

TEST_F(ProtoHttp, ByteAtATimeAnswerWithDateAndHeaderText) {
  HttpPeer peer;
  // Arriving in single bytes, the header is split at each possible place, including inside CR LF
  // and inside the date.
  peer.Queue("answer", Ok("slow body", "Last-Modified: Tue, 15 Dec 2026 11:30:05 GMT\r\n"),
             "bytewise");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/slow?q=1").c_str(), 0), 0);
  EXPECT_EQ(Body(), "slow body");
  // 15 December 2026 is day 20802 after 1 January 1970: 20802 * 86400 + 41405 seconds for 11:30:05
  // gives 1797334205.
  EXPECT_EQ(static_cast<uint32_t>(ProtoHttpStatus(http_, FourCC("date"), nullptr, 0)),
            1797334205u);
  char header[512];
  ASSERT_EQ(ProtoHttpStatus(http_, FourCC("htxt"), header, sizeof header), 0);
  EXPECT_EQ(std::string(header).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // 'head' gives the length of the same text that 'htxt' copies out.
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("head"), nullptr, 0),
            static_cast<int32_t>(std::string(header).size()));
  EXPECT_EQ(peer.Next().text.rfind("GET /slow?q=1 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ProtoHttp, AKeptConnectionIsReusedWithoutTheCloseLine) {
  HttpPeer peer;
  peer.Queue("answer", Ok("one"));  // ignores "Connection: Close"
  peer.Queue("answer", Ok("two"));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/1").c_str(), 0), 0);
  EXPECT_EQ(Body(), "one");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/2").c_str(), 0), 0);
  EXPECT_EQ(Body(), "two");
  const HttpPeer::Request first = peer.Next();
  const HttpPeer::Request second = peer.Next();
  // The first request asks for a close; once the server has kept the connection anyway, the second
  // has no Connection line at all.
  EXPECT_NE(first.text.find("Connection: Close\r\n"), std::string::npos);
  EXPECT_EQ(second.text.find("Connection"), std::string::npos);
  EXPECT_EQ(first.connection, 1);
  EXPECT_EQ(second.connection, 1);
}

TEST_F(ProtoHttp, AKeptConnectionTheServerClosedIsResentOnce) {
  HttpPeer peer;
  peer.Queue("answer", Ok("one"), "close");  // closes without saying so
  peer.Queue("answer", Ok("two"));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/1").c_str(), 0), 0);
  EXPECT_EQ(Body(), "one");
  EXPECT_EQ(peer.Next().connection, 1);
  // Reads below the HTTP client, straight from its secure socket, until the read turns negative.
  // The body was taken in full, so there is no answer data for the probe to swallow. Without this
  // wait the second request could start before the close is noticed.
  ASSERT_TRUE(WaitUntil([&] {  // the close has reached the client
    char probe;
    return ProtoSSLRecv(http_->ssl, &probe, 1) < 0;
  }));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/2").c_str(), 0), 0);
  EXPECT_EQ(Body(), "two");
  EXPECT_EQ(http_->resent, 1) << "sent on the kept connection first";
  // The server reports /2 once, on the new connection; the attempt on the closed one never reached
  // it as a request.
  const HttpPeer::Request resent = peer.Next();
  EXPECT_EQ(resent.connection, 2);
  EXPECT_EQ(resent.text.rfind("GET /2 ", 0), 0u);
}

TEST_F(ProtoHttp, AServerThatClosesEveryConnectionFailsAfterOneResend) {
  HttpPeer peer;
  peer.Queue("answer", Ok("one"), "close");
  // The first drop meets the resend on connection 2. The second is there for a third connection,
  // so a further retry would be seen and not just fail to connect.
  peer.Queue("drop");
  peer.Queue("drop");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/1").c_str(), 0), 0);
  EXPECT_EQ(Body(), "one");
  // Takes the report of /1 off the pipe so that the next one read is the resend.
  peer.Next();
  ASSERT_TRUE(WaitUntil([&] {
    char probe;
    return ProtoSSLRecv(http_->ssl, &probe, 1) < 0;
  }));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/2").c_str(), 0), 0);
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(peer.Next().connection, 2);
  EXPECT_EQ(peer.Next(0.5).connection, 0) << "no third connection";
}

TEST_F(ProtoHttp, ChunkedBodyWithTrailersLeavesTheConnectionClean) {
  HttpPeer peer;
  // Two chunks, "hello" with 5 bytes and " world" with 6 counting its leading blank. The size line
  // of the second has an extension that must be skipped, and a trailer line follows the zero
  // chunk.
  peer.Queue("answer",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n "
             "world\r\n0\r\nX-Trailer: yes\r\n\r\n");
  peer.Queue("answer", Ok("next"));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/c").c_str(), 0), 0);
  EXPECT_EQ(Body(), "hello world");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/n").c_str(), 0), 0);
  EXPECT_EQ(Body(), "next");
  peer.Next();
  EXPECT_EQ(peer.Next().connection, 1) << "the trailers were read, the connection kept";
}

TEST_F(ProtoHttp, MalformedAnswersFail) {
  struct Case {
    const char* name;
    std::string answer;
  };
  // The length 2147483648 and the chunk size 80000000 in hex are the same number, 2 to the 31st,
  // one more than a signed 32-bit value holds. The last two answers are well formed but cut short
  // by the close.
  const Case cases[] = {
      {"header larger than the buffer", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'h')},
      {"length over 31 bits", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc"},
      {"length without digits", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nabc"},
      {"not HTTP", "ICY 200 OK\r\n\r\nabc"},
      {"bad size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
      {"size over 31 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nab\r\n0\r\n\r\n"},
      {"chunk without CR LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n"},
      {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhel"},
      {"closed before the length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel"},
  };
  // The server is new for each case but http_ is not, so a failed answer must also leave the
  // client able to start again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer;
    peer.Queue("answer", c.answer, "close");
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/").c_str(), 0), 0);
    int32_t result = 0;
    EXPECT_EQ(Body(&result), "");
    EXPECT_EQ(result, -2);
    EXPECT_EQ(ProtoHttpStatus(http_, FourCC("done"), nullptr, 0), -1);
  }
}

TEST_F(ProtoHttp, NothingPastTheLengthIsHandedOut) {
  HttpPeer peer;
  // Five bytes are announced and ten sent. The remaining "EXTRA" must neither join this body nor
  // be read as the start of the next answer.
  peer.Queue("answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA");
  peer.Queue("answer", Ok("fresh"));
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/").c_str(), 0), 0);
  EXPECT_EQ(Body(), "hello");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/").c_str(), 0), 0);
  EXPECT_EQ(Body(), "fresh");
  peer.Next();
  EXPECT_EQ(peer.Next().connection, 2) << "the stray bytes ended the connection";
}

TEST_F(ProtoHttp, RedirectionsUpToThree) {
  // With 3 hops the client sends four requests, /start and /hop1 to /hop3. With 4 the fourth
  // redirection is refused, and the queued "landed" answer goes unused.
  for (int hops = 1; hops <= 4; ++hops) {
    SCOPED_TRACE(hops);
    HttpPeer peer;
    for (int i = 0; i < hops; ++i) {
      // Alternately relative and absolute targets.
      const std::string target = i % 2 == 0 ? "/hop" + std::to_string(i + 1)
                                            : peer.Url("/hop" + std::to_string(i + 1));
      peer.Queue("answer", "HTTP/1.1 301 Moved\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
    }
    peer.Queue("answer", Ok("landed"));
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/start").c_str(), 0), 0);
    int32_t result = 0;
    const std::string body = Body(&result);
    if (hops <= 3) {
      EXPECT_EQ(body, "landed");
      for (int i = 0; i <= hops; ++i) {
        const std::string path = i == 0 ? "/start" : "/hop" + std::to_string(i);
        EXPECT_EQ(peer.Next().text.rfind("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
      }
    } else {
      EXPECT_EQ(result, -2);
    }
  }
}

TEST_F(ProtoHttp, InjectionIsRefusedBeforeAnythingIsSent) {
  HttpPeer peer;
  const std::string base = peer.Url("");
  // Line breaks, blanks, a tab and a DEL byte in the path, then a host of 256 characters and a
  // port one above 65535.
  const std::string refused[] = {
      base + "/a\r\nX-Injected: 1",
      base + "/a\nX: 1",
      base + "/a b",
      base + "/a\tb",
      base + "/a\x7f",
      "http://" + std::string(256, 'h') + "/",
      "http://127.0.0.1:65536/",
  };
  for (const std::string& address : refused) {
    EXPECT_EQ(ProtoHttpGet(http_, address.c_str(), 0), -2) << address;
    EXPECT_EQ(ProtoHttpPost(http_, address.c_str(), "x", 1, 0), -2) << address;
  }
  struct AppendCase {
    std::string text;
    int32_t result;
  };
  // An accepted text consists of whole lines ended by CR LF, with no blank line and no CR or LF on
  // its own. The row of 254 letters comes to 256 bytes with its line end and is refused for its
  // length.
  const AppendCase appends[] = {
      {"X-One: 1\r\nX-Two: 2\r\n", 0}, {"X-One: 1", -1},       {"X-One: 1\r\n\r\n", -1},
      {"\r\n", -1},                    {"X\rY: 1\r\n", -1},     {"X\nY: 1\r\n", -1},
      {std::string(254, 'a') + "\r\n", -1}, {"X-Ok: 2\r\n", 0},
  };
  for (const AppendCase& c : appends) {
    EXPECT_EQ(ProtoHttpControl(http_, FourCC("apnd"), 0, 0, const_cast<char*>(c.text.c_str())),
              c.result)
        << c.text;
  }
  peer.Queue("answer", Ok("posted"));
  // The last argument picks PUT over POST, and the result 3 is the number of body bytes taken.
  ASSERT_EQ(ProtoHttpPost(http_, (base + "/p").c_str(), "abc", 3, 1), 3);
  EXPECT_EQ(Body(), "posted");
  const HttpPeer::Request request = peer.Next();
  // This is the first report the server made, so none of the refused addresses led to a request.
  // X-Ok replaced the X-One and X-Two lines accepted earlier, and the User-Agent and Accept lines
  // of a plain request are absent.
  EXPECT_EQ(request.text, "PUT /p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                              "\r\nContent-Length: 3\r\nConnection: Close\r\nX-Ok: 2\r\n\r\nabc");
}

TEST_F(ProtoHttp, RecvAllTakesABodyOfSizeLessOneAndNoMore) {
  struct Case {
    int32_t size;
    int32_t result;
  };
  // The body has 20 bytes. A size of 20 fails with -5 and 21 succeeds, since one byte of the size
  // is not available to the body.
  const Case cases[] = {{10, -5}, {20, -5}, {21, 20}, {64, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HttpPeer peer;
    peer.Queue("answer", Ok("0123456789abcdefghij"));
    peer.Queue("answer", Ok("0123456789abcdefghij"));
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/").c_str(), 0), 0);
    int32_t result = 0;
    Body(&result, c.size);
    EXPECT_EQ(result, c.result);
    // A second request starts its own total.
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/").c_str(), 0), 0);
    Body(&result, c.size);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ProtoHttp, HeadIsDoneAtTheHeader) {
  HttpPeer peer;
  // The length describes a body that a HEAD answer leaves out; a client waiting for 1234 bytes
  // would never finish.
  peer.Queue("answer", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/h").c_str(), 1), 0);
  EXPECT_EQ(Finish(), 1);
  char buffer[16];
  EXPECT_EQ(ProtoHttpRecv(http_, buffer, 1, sizeof buffer), -4);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("body"), nullptr, 0), 1234);
  EXPECT_EQ(peer.Next().text.rfind("HEAD /h HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ProtoHttp, SilenceTimesOut) {
  HttpPeer peer;
  peer.Queue("silent");
  ASSERT_EQ(ProtoHttpControl(http_, FourCC("time"), 2000, 0, nullptr), 0);
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/quiet").c_str(), 0), 0);
  // The request goes out and the client waits for an answer that never comes.
  ASSERT_TRUE(WaitUntil([&] {
    ProtoHttpUpdate(http_);
    return http_->state >= kHttpWaiting;
  }));
  // Next does not run the client, so the wait above has to see the request out first.
  EXPECT_EQ(peer.Next().text.rfind("GET /quiet", 0), 0u);
  EXPECT_EQ(Finish(), -1);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("time"), nullptr, 0), 1);
  // No status line ever arrived, so there is no code to give.
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("code"), nullptr, 0), -1);
}

}  // namespace
}  // namespace proto_http_test

namespace proto_http_test {
namespace {

// https through the SSL 3.0 proxy of tools/ssl3_server in front of the scripted server: the
// request reaches it whole and the body comes back through the secure connection.
TEST_F(ProtoHttp, SecureGetThroughTheProxy) {
#if !defined(AGFX_TEST_HOOKS)
  // GTEST_SKIP returns from the test, so neither the server nor the proxy is started.
  GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
  const std::string& certs = TestCertificateFolder();
  HttpPeer peer;
  const std::string body(5000, 'z');  // more than one record and more than the buffer
  peer.Queue("answer", Ok(body));
  // The proxy is told the server's port on its command line, so the server has to be up first.
  PeerProcess proxy(
      Ssl3ServerCommand({"proxy=" + certs + "/server_sha1.p12@0>" + std::to_string(peer.port())}));
  const std::string listening = proxy.ReadLine(120);
  ASSERT_EQ(listening.rfind("listening proxy ", 0), 0u) << listening;
  // "listening proxy " is 16 characters long, and the port follows it.
  const std::string port = listening.substr(16);
  ASSERT_EQ(proxy.ReadLine(60), "ready");

  ASSERT_EQ(ProtoHttpGet(http_, ("https://localhost:" + port + "/secure").c_str(), 0), 0);
  int32_t result = 0;
  // The proxy's next line is read just when the check fails, because gtest evaluates the streamed
  // text only then.
  EXPECT_EQ(Body(&result), body) << result << " " << proxy.ReadLine(1);
  EXPECT_EQ(ProtoHttpStatus(http_, FourCC("code"), nullptr, 0), 200);
  const HttpPeer::Request request = peer.Next();
  // The Host line names the proxy's port and not the server's, which shows the request came
  // through unchanged.
  EXPECT_EQ(request.text.rfind("GET /secure HTTP/1.1\r\nHost: localhost:" + port + "\r\n", 0), 0u)
      << request.text;
}

}  // namespace
}  // namespace proto_http_test
