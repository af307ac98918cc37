// The SSL client against a scripted peer on the loopback (the test program runs in a private
// network namespace):
// connection set-up, plain connections, the ClientHello on the wire, and every way a server
// can break the handshake. The Java peer tests cover complete handshakes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/ssl/proto_ssl.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace proto_ssl_test {
namespace {

// Checks the client's states and wire bytes by answering it from a listening socket driven in the
// same thread. The byte builders nest as the protocol does: a body goes into Handshake, messages
// are joined, and the result goes into Record. A handshake test connects, accepts, reads the
// ClientHello, writes a prepared reply and updates the client until its state shows the outcome.
// Client and peer must take turns, so the peer's waits are short and repeated. The limit below
// counts such turns of about 1 ms, which makes 10000 roughly ten seconds.
constexpr int kTimeoutMs = 10000;

// A listening socket on 127.0.0.1 and the one connection it accepts, driven from the test's
// thread between the client's updates.
class ScriptedPeer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. Listening
  // starts here, so a client can connect before Accept is called.
  ScriptedPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedPeer() {
    Close();
    close(listener_);
  }

  int port() const { return port_; }

  // Accepts the client while updating it.
  bool Accept(ProtoSSLRef* client) {
    // The client is updated before each wait because it may still have to start its connect.
    // Waiting longer than 1 ms in poll would hold up the client, which runs on this same thread.
    for (int waited = 0; waited < kTimeoutMs; ++waited) {
      ProtoSSLUpdate(client);
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        connection_ = accept(listener_, nullptr, nullptr);
        return connection_ >= 0;
      }
    }
    return false;
  }

  // Reads exactly `count` bytes while updating the client.
  std::vector<uint8_t> Read(ProtoSSLRef* client, size_t count) {
    // The result is shorter than `count` when the peer closes, an error occurs or the turns run
    // out, so callers check the size.
    std::vector<uint8_t> bytes;
    for (int waited = 0; waited < kTimeoutMs && bytes.size() < count; ++waited) {
      ProtoSSLUpdate(client);
      pollfd p = {connection_, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        uint8_t chunk[4096];
        // Asking for no more than is still missing leaves the bytes of a following record in the
        // socket for the next call.
        const ssize_t got = recv(connection_, chunk, std::min(sizeof(chunk), count - bytes.size()), 0);
        if (got <= 0) {
          break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
      }
    }
    return bytes;
  }

  // The body length stands big-endian in header bytes 3 and 4: 00 2f means 47 more bytes, 52 in
  // all. An incomplete header is returned as it is.
  std::vector<uint8_t> ReadRecord(ProtoSSLRef* client) {
    std::vector<uint8_t> record = Read(client, 5);
    if (record.size() == 5) {
      const std::vector<uint8_t> body = Read(client, record[3] << 8 | record[4]);
      record.insert(record.end(), body.begin(), body.end());
    }
    return record;
  }

  void Write(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // The client may already have closed after refusing an earlier part of the reply. Without
      // MSG_NOSIGNAL, such a send could end the whole test program with SIGPIPE.
      const ssize_t sent = send(connection_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) {
        return;
      }
      // One send may take just a part of the bytes, so the next one continues behind it.
      at += static_cast<size_t>(sent);
    }
  }

  void Close() {
    if (connection_ >= 0) {
      close(connection_);
      // Resetting the handle lets the destructor call this again after a test has closed the
      // connection, without closing a reused descriptor number.
      connection_ = -1;
    }
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

// Puts the five-byte record header before an unencrypted body. The length has 16 bits: 18432 bytes
// become 48 00. A `minor` of 1 marks the record as TLS 1.0 instead of SSL 3.0.
std::vector<uint8_t> Record(uint8_t type, const std::vector<uint8_t>& body, uint8_t minor = 0) {
  std::vector<uint8_t> record = {type, 3, minor, static_cast<uint8_t>(body.size() >> 8),
                                 static_cast<uint8_t>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// Puts the message type and a 24-bit big-endian length before the body, so a 43-byte body gets the
// length 00 00 2b. The record header is separate and comes from Record.
std::vector<uint8_t> Handshake(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> message = {type, static_cast<uint8_t>(body.size() >> 16),
                                  static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// The body has 2 + 32 + 1 + 4 + 2 + 1 = 42 bytes, which makes a message of 46 with its header. The
// cuts in the broken-handshake cases rely on that size. The last zero selects no compression.
std::vector<uint8_t> ServerHello(uint8_t suiteLow, uint8_t minor = 0) {
  std::vector<uint8_t> body = {3, minor};
  body.insert(body.end(), 32, 0x5A);     // server random
  body.push_back(4);                      // a session id of four bytes
  body.insert(body.end(), {1, 2, 3, 4});
  body.insert(body.end(), {0x00, suiteLow, 0x00});
  return Handshake(2, body);
}

// Works at two levels: messages joined before Record share one record, while finished records
// joined afterwards follow each other on the wire.
std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  // An end beyond the data means "the rest": cutting a 46-byte message from 40 to 100 gives its
  // last 6 bytes. `from` is not limited, so it must lie within the data.
  to = std::min(to, bytes.size());
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Splits even the four-byte message header, so the client must collect the length itself piece by
// piece. A 46-byte message becomes 46 records, or 276 bytes on the wire.
std::vector<uint8_t> OneByteRecords(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (uint8_t b : bytes) {
    const std::vector<uint8_t> one = Record(22, {b});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

class ProtoSSLTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketCreate(2), 0);
    client_ = ProtoSSLCreate();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The client goes first because its socket belongs to the socket layer that the next call
    // shuts down.
    ProtoSSLDestroy(client_);
    SocketDestroy(0);
  }

  // Connects securely to the peer and takes the ClientHello off the wire.
  std::vector<uint8_t> StartHandshake(ScriptedPeer* peer, const std::string& host = "127.0.0.1") {
    // The checks here are not fatal, since gtest's ASSERT macros need a void function. After a
    // failure the returned record is short or empty, so callers check its size.
    EXPECT_EQ(ProtoSSLConnect(client_, 1, (host + ":" + std::to_string(peer->port())).c_str(), 0, 0), 0);
    EXPECT_TRUE(peer->Accept(client_));
    return peer->ReadRecord(client_);
  }

  // Updates until the state leaves `state`, within a limit meant only to end a hung test.
  int32_t UpdateWhile(int32_t state) {
    // Returns at once, without an update, if the client is already in another state. When time
    // runs out, the unchanged state is returned and the caller's comparison fails.
    UpdateUntil([&] { return client_->state != state; });
    return client_->state;
  }

  // The condition is tested before the first update and once more at the end, so a change made by
  // the last update still counts. The limit is real time here, not a number of turns.
  template <typename Condition>
  bool UpdateUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ProtoSSLUpdate(client_);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
  }

  // The client has taken the whole server flight sent so far without leaving state 21.
  bool FlightTaken() const {
    // Leaving the waiting state also counts as taken, so that a failure ends the wait early;
    // callers check the state afterwards. The flight test is needed because both counts can be
    // zero before anything has arrived. Together, the zero counts mean that neither a partial
    // record nor a partial message is held.
    const SSLSecureState* s = client_->secure;
    return client_->state != kSSLAwaitServerHello ||
           (s->flight != kSSLFlightNone && s->receiveCount == 0 && s->handshakeLength == 0);
  }

  ProtoSSLRef* client_ = nullptr;
};

TEST_F(ProtoSSLTest, ConnectTakesHostPortAndDefaults) {
  // The port in the text wins over the default port 99.
  EXPECT_EQ(ProtoSSLConnect(client_, 0, "10.1.2.3:4567", 0, 99), 0);
  EXPECT_EQ(client_->state, kSSLAddressKnown) << "a dotted address needs no lookup";
  EXPECT_STREQ(client_->hostName, "10.1.2.3");
  EXPECT_EQ(ntohs(client_->peerAddress.sin_port), 4567);
  EXPECT_EQ(ntohl(client_->peerAddress.sin_addr.s_addr), 0x0A010203u);

  EXPECT_EQ(ProtoSSLConnect(client_, 0, "some.host", 0x7F000001, 8080), 0);
  EXPECT_EQ(client_->state, kSSLAddressKnown) << "the default address stands in for a name";
  EXPECT_EQ(ntohs(client_->peerAddress.sin_port), 8080);
  EXPECT_EQ(ntohl(client_->peerAddress.sin_addr.s_addr), 0x7F000001u);

  // The name is cut to 255 characters, yet the port behind it is still found: the result is port
  // 1, not the default 2.
  const std::string longName(300, 'h');
  EXPECT_EQ(ProtoSSLConnect(client_, 0, (longName + ":1").c_str(), 0, 2), 0);
  EXPECT_EQ(std::string(client_->hostName), longName.substr(0, 255));
  EXPECT_EQ(ntohs(client_->peerAddress.sin_port), 1);
  EXPECT_EQ(client_->state, kSSLResolving);

  // Connecting again replaces an attempt that is still resolving. The top-level domain "invalid"
  // is reserved, so this lookup has to fail.
  EXPECT_EQ(ProtoSSLConnect(client_, 0, "no-such-host.invalid:80", 0, 0), 0);
  EXPECT_EQ(UpdateWhile(kSSLResolving), kSSLLookupFailed);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), -1);

  EXPECT_EQ(ProtoSSLConnect(client_, 0, nullptr, 0x7F000001, 1), 0);  // nothing listens there
  EXPECT_STREQ(client_->hostName, "");
  // One update takes the client out of kSSLAddressKnown. Without it, UpdateWhile would see a state
  // other than kSSLConnecting and return immediately.
  ProtoSSLUpdate(client_);
  EXPECT_EQ(UpdateWhile(kSSLConnecting), kSSLConnectFailed);
  EXPECT_TRUE(client_->closed);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), -1);
}

TEST_F(ProtoSSLTest, PlainConnectionPassesBytesStraightThrough) {
  ScriptedPeer peer;
  ASSERT_EQ(ProtoSSLConnect(client_, 0, ("127.0.0.1:" + std::to_string(peer.port())).c_str(), 0, 0), 0);
  EXPECT_EQ(client_->secure, nullptr);
  ASSERT_TRUE(peer.Accept(client_));
  EXPECT_EQ(UpdateWhile(kSSLConnecting), kSSLPlainEstablished);
  EXPECT_FALSE(client_->closed);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), 1);

  // A length of -1 has the client measure the NUL-terminated string itself.
  EXPECT_EQ(ProtoSSLSend(client_, "abc", -1), 3);
  EXPECT_EQ(peer.Read(client_, 3), std::vector<uint8_t>({'a', 'b', 'c'}));
  char buffer[8];
  EXPECT_EQ(ProtoSSLRecv(client_, buffer, sizeof(buffer)), 0) << "nothing yet";
  peer.Write({'x', 'y', 'z'});
  int32_t got = 0;
  // Written bytes take a moment to reach the client, so 0 means "try again" here and does not end
  // the loop.
  for (int n = 0; n < kTimeoutMs && got == 0; ++n) {
    got = ProtoSSLRecv(client_, buffer, sizeof(buffer));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(got, 3);
  // The buffer was not cleared, so this comparison also needs the NUL that the client writes after
  // the data when there is room.
  EXPECT_STREQ(buffer, "xyz");
  peer.Close();
  // `got` is still 3 on entry. Receiving may return 0 until the client notices the close, and then
  // has to return -1.
  for (int n = 0; n < kTimeoutMs && got >= 0; ++n) {
    got = ProtoSSLRecv(client_, buffer, sizeof(buffer));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, -1) << "the peer closed";
}

TEST_F(ProtoSSLTest, StatusSelectors) {
  void* socket = nullptr;
  // Asking for the socket succeeds even before a connection exists; the answer is then a null
  // pointer.
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("sock"), &socket, sizeof(socket)), 0);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), -1) << "no socket";
  ScriptedPeer peer;
  ASSERT_EQ(ProtoSSLConnect(client_, 1, ("127.0.0.1:" + std::to_string(peer.port())).c_str(), 0, 0), 0);
  // The socket comes back whole: the buffer must be pointer-sized.
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("sock"), &socket, sizeof(socket)), 0);
  EXPECT_EQ(socket, client_->socket);
  // Four bytes cannot hold a pointer on a 64-bit build, and the call must refuse rather than cut
  // the pointer short.
  uint32_t narrow = 0;
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("sock"), &narrow, sizeof(narrow)), -1);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("sock"), nullptr, sizeof(socket)), -1);
  ASSERT_TRUE(peer.Accept(client_));
  UpdateWhile(kSSLConnecting);
  EXPECT_EQ(client_->state, kSSLAwaitServerHello);
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), 0) << "TCP up, handshake running";
  sockaddr_in address = {};
  EXPECT_EQ(ProtoSSLStat(client_, FourCC("peer"), &address, sizeof(address)), 0);
  EXPECT_EQ(ntohs(address.sin_port), peer.port());
  char buffer[4];
  // The result is -1 and not 0, because 0 would tell the caller that the connection is usable but
  // busy.
  EXPECT_EQ(ProtoSSLSend(client_, "x", 1), -1) << "not before the handshake ends";
  EXPECT_EQ(ProtoSSLRecv(client_, buffer, sizeof(buffer)), -1);
}

TEST_F(ProtoSSLTest, ClientHelloOffersTheTwoSuitesInOrder) {
  ScriptedPeer peer;
  const std::vector<uint8_t> hello = StartHandshake(&peer);
  // That is the record header, the message header and the body. The body's 43 bytes are version 2,
  // random 32, session id length 1, suite list 2 + 4, and compression list 2.
  ASSERT_EQ(hello.size(), 5u + 4 + 43);
  EXPECT_EQ(online_test::Hex(hello.data(), 11), "16030000" "2f" "0100002b" "0300");
  // Offset 43 lies just behind the random. An empty session id comes first, then four bytes of
  // suites with 0005 (SHA) before 0004 (MD5), then one compression method, null.
  EXPECT_EQ(online_test::Hex(hello.data() + 43, 9), "00" "0004" "0005" "0004" "0100");
  // Keys are derived from the stored random, so it must be the one the server saw.
  EXPECT_EQ(std::vector<uint8_t>(hello.begin() + 11, hello.begin() + 43),
            std::vector<uint8_t>(client_->secure->clientRandom, client_->secure->clientRandom + 32));

  // A second connection has a new client random.
  ScriptedPeer again;
  ProtoSSLDisconnect(client_);
  const std::vector<uint8_t> second = StartHandshake(&again);
  ASSERT_EQ(second.size(), hello.size());
  EXPECT_NE(std::vector<uint8_t>(second.begin() + 11, second.begin() + 43),
            std::vector<uint8_t>(hello.begin() + 11, hello.begin() + 43));
}

TEST_F(ProtoSSLTest, BrokenHandshakesEndInTheirFailureState) {
  const std::vector<uint8_t> certificate = ReadFileBytes(TestCertificateFolder() + "/server_sha1.der");
  const uint32_t n = static_cast<uint32_t>(certificate.size());
  // Both length fields are passed in separately from the real data, so that a case can make them
  // disagree. Consistent values are n for the certificate and n + 3 for the list, which includes
  // the certificate's own three-byte length.
  auto certificateMessage = [&](uint32_t listLength, uint32_t firstLength, size_t filler = 0) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(listLength >> 16), static_cast<uint8_t>(listLength >> 8),
                                 static_cast<uint8_t>(listLength), static_cast<uint8_t>(firstLength >> 16),
                                 static_cast<uint8_t>(firstLength >> 8), static_cast<uint8_t>(firstLength)};
    body.insert(body.end(), certificate.begin(), certificate.end());
    body.insert(body.end(), filler, 0);  // further certificates are not read
    return Handshake(11, body);
  };
  // A certificate list that makes its record the largest allowed.
  const size_t filler = 18432 - ServerHello(5).size() - certificateMessage(0, 0).size();

  // An expected state of kSSLAwaitServerHello marks a reply that is valid but unfinished: the
  // client must take it and go on waiting.
  struct BrokenCase {
    const char* what;
    std::vector<uint8_t> reply;
    int32_t state;
    bool closeAfterwards;
  };
  const BrokenCase cases[] = {
      {"unknown suite", Record(22, ServerHello(0x03)), kSSLProtocolError, false},
      {"ServerHello of TLS 1.0", Record(22, ServerHello(0x05, 1)), kSSLProtocolError, false},
      {"record of TLS 1.0", Record(22, ServerHello(0x05), 1), kSSLProtocolError, false},
      {"record type 24", Record(24, ServerHello(0x05)), kSSLProtocolError, false},
      {"fatal alert", Record(21, {2, 40}), kSSLProtocolError, false},
      {"warning other than close notify", Record(21, {1, 100}), kSSLProtocolError, false},
      {"short ServerHello", Record(22, Handshake(2, {3, 0, 1, 2})), kSSLProtocolError, false},
      {"HelloRequest", Record(22, Handshake(0, {})), kSSLProtocolError, false},
      {"application data", Record(23, {1, 2, 3}), kSSLProtocolError, false},
      {"CertificateRequest", Record(22, Join({ServerHello(5), Handshake(13, {0})})),
       kSSLProtocolError, false},
      {"ServerHelloDone without a certificate", Record(22, Join({ServerHello(5), Handshake(14, {})})),
       kSSLProtocolError, false},
      {"ServerKeyExchange not of kind 1", Record(22, Join({ServerHello(5), Handshake(12, {2})})),
       kSSLProtocolError, false},
      {"message longer than any reassembly allows", Record(22, {2, 1, 0, 0, 3, 0}), kSSLProtocolError, false},
      {"Certificate before ServerHello", Record(22, certificateMessage(n + 3, n)), kSSLProtocolError, false},
      {"second ServerHello", Record(22, Join({ServerHello(5), ServerHello(4)})), kSSLProtocolError, false},
      {"ServerKeyExchange before the certificate", Record(22, Join({ServerHello(5), Handshake(12, {1})})),
       kSSLProtocolError, false},
      {"ChangeCipherSpec inside the flight", Join({Record(22, ServerHello(5)), Record(20, {1})}),
       kSSLProtocolError, false},
      {"ServerHello cut in three records",
       Join({Record(22, Cut(ServerHello(5), 0, 3)), Record(22, Cut(ServerHello(5), 3, 40)),
             Record(22, Cut(ServerHello(5), 40, 100))}),
       kSSLAwaitServerHello, false},
      {"ServerHello of one-byte records", OneByteRecords(ServerHello(5)), kSSLAwaitServerHello, false},
      {"ServerHello cut where the next message starts",
       Join({Record(22, Join({ServerHello(5), Cut(certificateMessage(n + 3, n), 0, 2)})),
             Record(22, Cut(certificateMessage(n + 3, n), 2, n + 10))}),
       kSSLCertificateRejected, false},
      {"record longer than the buffer", {22, 3, 0, 0x48, 0x01}, kSSLProtocolError, false},
      {"largest record is taken",
       Record(22, Join({ServerHello(5), certificateMessage(n + 3 + filler, n, filler)})),
       kSSLCertificateRejected, false},
      {"peer leaves during the handshake", Record(22, ServerHello(5)), kSSLProtocolError, true},
      {"first certificate longer than its list", Record(22, Join({ServerHello(5), certificateMessage(n + 2, n)})),
       kSSLProtocolError, false},
      {"certificate for another host", Record(22, Join({ServerHello(5), certificateMessage(n + 3, n)})),
       kSSLCertificateRejected, false},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    // Reading the whole ClientHello first makes sure that the client is waiting for the reply
    // before any of it is written.
    ASSERT_EQ(StartHandshake(&peer).size(), 52u);
    ASSERT_EQ(client_->state, kSSLAwaitServerHello);
    peer.Write(c.reply);
    if (c.closeAfterwards) {
      // The close must come after the ServerHello has been taken, so that the failure seen below
      // is due to the close alone.
      EXPECT_TRUE(UpdateUntil([&] { return FlightTaken(); }));
      EXPECT_EQ(client_->state, kSSLAwaitServerHello) << "a ServerHello alone is no fault";
      peer.Close();
    }
    const bool stays = c.state == kSSLAwaitServerHello;
    if (stays) {
      // UpdateWhile would not do for these cases: it would run until its time limit, because the
      // state is meant to stay.
      EXPECT_TRUE(UpdateUntil([&] { return FlightTaken(); }));
      EXPECT_EQ(client_->state, c.state);
    } else {
      EXPECT_EQ(UpdateWhile(kSSLAwaitServerHello), c.state);
    }
    if (stays) {
      // A chosen suite proves that the ServerHello was read as a whole message and not merely
      // stored.
      EXPECT_NE(client_->secure->suite, nullptr);
      EXPECT_EQ(client_->secure->receiveCount, 0) << "the whole record was read and taken";
    }
    // This relies on the failure states being numbered from kSSLLookupFailed upwards.
    if (c.state >= kSSLLookupFailed) {
      EXPECT_EQ(ProtoSSLStat(client_, FourCC("stat"), nullptr, 0), -1);
    }
    // The same client serves each case, so it has to be idle again before the next peer is set up.
    ProtoSSLDisconnect(client_);
  }
}

TEST_F(ProtoSSLTest, ListenAndAcceptGivePlainConnections) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(ProtoSSLBind(client_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(ProtoSSLListen(client_, 2), 0);
  sockaddr_in bound = {};
  // Port 0 was bound, so the port to connect to is known only by asking for the bound address.
  ASSERT_EQ(ProtoSSLStat(client_, FourCC("bind"), &bound, sizeof(bound)), 0);

  EXPECT_EQ(ProtoSSLAccept(client_, 0, nullptr, nullptr), nullptr) << "nobody is waiting";
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This blocking connect returns before anyone accepts, because the system completes it from the
  // listen queue.
  ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)), 0);
  sockaddr_in local = {};
  socklen_t localSize = sizeof(local);
  getsockname(other, reinterpret_cast<sockaddr*>(&local), &localSize);
  // The refused call must leave the waiting connection in the queue, since the loop below still
  // has to get it.
  EXPECT_EQ(ProtoSSLAccept(client_, 1, nullptr, nullptr), nullptr) << "the flag must be 0";

  ProtoSSLRef* accepted = nullptr;
  sockaddr_in from = {};
  int32_t fromLength = sizeof(from);
  // Accepting does not block and gives null while nothing is ready, so it is repeated.
  for (int n = 0; n < kTimeoutMs && accepted == nullptr; ++n) {
    accepted = ProtoSSLAccept(client_, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->state, kSSLPlainEstablished);
  // The client end's own port identifies the connection. Both values are in network byte order and
  // can be compared directly.
  EXPECT_EQ(accepted->peerAddress.sin_port, local.sin_port);
  EXPECT_EQ(from.sin_port, local.sin_port);
  EXPECT_EQ(ProtoSSLSend(accepted, "hi", 2), 2);
  char buffer[4] = {};
  EXPECT_EQ(recv(other, buffer, sizeof(buffer), 0), 2);
  // The accepted connection is an object of its own, which the fixture does not know, so it is
  // destroyed here before the socket layer stops.
  ProtoSSLDestroy(accepted);
  close(other);
}

}  // namespace
}  // namespace proto_ssl_test
