// The SSL client against real peers (the test program runs in a private network namespace):
// OpenJDK's SSL 3.0 server (tools/ssl3_server, one JVM for the test program's run) and
// GnuTLS's TLS-only gnutls-serv.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/ssl/proto_ssl.h"
#include "support/online_test_support.h"
#include "online/core/online_hooks.h"
#include "support/ssl_test_support.h"

namespace {

// Every wait below ends as soon as its condition holds; the limit only ends a hung test, and
// is generous because a sanitizer build on a busy machine may take many seconds per step.
constexpr int kPeerTimeoutMs = 120000;
constexpr double kJavaStartTimeoutSeconds = 120;

struct Listener {
  const char* name;
  const char* keyStore;
  const char* suites;  // nullptr: both RC4 suites
};

const Listener kListeners[] = {
    {"sha1", "server_sha1.p12", "SSL_RSA_WITH_RC4_128_SHA"},
    {"md5", "server_md5.p12", "SSL_RSA_WITH_RC4_128_MD5"},
    {"both", "server_sha1.p12", nullptr},
    {"e3", "server_e3.p12", nullptr},
    {"odd", "server_odd.p12", nullptr},
    {"unit", "server_other_unit.p12", nullptr},
    {"unknown", "server_unknown.p12", nullptr},
    {"forged", "server_forged_e3.p12", nullptr},
};

// Peers shared by all tests of this program: started on first use, stopped at exit.
struct Peers {
  std::string error;
  std::unique_ptr<online_test::PeerProcess> java;
  std::map<std::string, int> ports;
};

constexpr int kGnutlsPort = 4433;

// Made on first use; its children are stopped when the program ends.
std::unique_ptr<Peers> StartPeers() {
  auto p = std::make_unique<Peers>();
  const std::string folder = TestCertificateFolder();
  // The key stores are named relative to the certificate folder.
  std::vector<std::string> listeners;
  for (const Listener& l : kListeners) {
    listeners.push_back(std::string(l.name) + "=" + folder + "/" + l.keyStore +
                        (l.suites ? std::string(":") + l.suites : ""));
  }
  p->java = std::make_unique<online_test::PeerProcess>(Ssl3ServerCommand(listeners));
  std::string line;
  while (!(line = p->java->ReadLine(kJavaStartTimeoutSeconds)).empty() && line != "ready") {
    std::istringstream words(line);
    std::string word, name;
    int port = 0;
    if (words >> word >> name >> port && word == "listening") {
      p->ports[name] = port;
    }
  }
  if (line != "ready") {
    p->error = "the Java test server did not start";
  }
  return p;
}

// A TLS-only server, started by the one test that needs it; the port once it listens.
int GnutlsPort() {
  const std::string folder = TestCertificateFolder();
  static const online_test::PeerProcess gnutls(std::vector<std::string>{
      "gnutls-serv", "--quiet", "--echo", "-p", std::to_string(kGnutlsPort), "--x509certfile",
      folder + "/server_sha1.pem", "--x509keyfile", folder + "/server_sha1.key"});
  static const bool listening = WaitForTcpPort(kGnutlsPort, kPeerTimeoutMs);
  return listening ? kGnutlsPort : -1;
}

Peers& ThePeers() {
  static const std::unique_ptr<Peers> peers = StartPeers();
  return *peers;
}

class SSLPeerTest : public testing::Test {
 protected:
  void SetUp() override {
#if !defined(AGFX_TEST_HOOKS)
    GTEST_SKIP() << "the test authorities are compiled out of this build";
#endif
    ASSERT_EQ(ThePeers().error, "");
    ASSERT_EQ(SocketCreate(2), 0);
  }

  void TearDown() override {
    for (ProtoSSLRef* ref : refs_) {
      ProtoSSLDestroy(ref);
    }
    SocketDestroy(0);
  }

  ProtoSSLRef* Connect(const std::string& host, int port) {
    ProtoSSLRef* ref = ProtoSSLCreate();
    refs_.push_back(ref);
    EXPECT_EQ(ProtoSSLConnect(ref, 1, (host + ":" + std::to_string(port)).c_str(), 0, 0), 0);
    return ref;
  }

  // Updates until 'stat' leaves 0; the last 'stat'.
  static int32_t Establish(ProtoSSLRef* ref) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      ProtoSSLUpdate(ref);
      const int32_t stat = ProtoSSLStat(ref, FourCC("stat"), nullptr, 0);
      if (stat != 0) {
        return stat;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

  static bool SendAll(ProtoSSLRef* ref, const std::string& data) {
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    while (at < data.size() && std::chrono::steady_clock::now() < deadline) {
      const int32_t taken = ProtoSSLSend(ref, data.data() + at, static_cast<int32_t>(data.size() - at));
      if (taken < 0) {
        return false;
      }
      at += static_cast<size_t>(taken);
      if (taken == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return at == data.size();
  }

  // Receives until `count` bytes came or the connection ends; every piece is recorded.
  static std::string Receive(ProtoSSLRef* ref, size_t count, int32_t pieceSize = 65536,
                             std::vector<int32_t>* pieces = nullptr) {
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(pieceSize));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      const int32_t n = ProtoSSLRecv(ref, buffer.data(), pieceSize);
      if (n < 0) {
        break;
      }
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (pieces != nullptr) {
        pieces->push_back(n);
      }
      got.append(buffer.data(), static_cast<size_t>(n));
    }
    return got;
  }

  static std::string Pattern(size_t count) {
    std::string text(count, '\0');
    for (size_t n = 0; n < count; ++n) {
      text[n] = static_cast<char>(n % 251);
    }
    return text;
  }

  static int Port(const char* name) { return ThePeers().ports.at(name); }

  std::vector<ProtoSSLRef*> refs_;
};

TEST_F(SSLPeerTest, HandshakesWithEachSuiteAndCarriesDataBothWays) {
  struct SuiteCase {
    const char* listener;
    uint8_t suiteLow;
    uint8_t macLength;
    const char* javaName;
  };
  const SuiteCase cases[] = {
      {"sha1", 0x05, 20, "SSL_RSA_WITH_RC4_128_SHA"},
      {"md5", 0x04, 16, "SSL_RSA_WITH_RC4_128_MD5"},
  };
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(c.listener);
    ProtoSSLRef* ref = Connect("localhost", Port(c.listener));
    EXPECT_EQ(ref->state, kSSLResolving);
    ASSERT_GT(Establish(ref), 0);
    ASSERT_EQ(ref->state, kSSLSecureEstablished);
    ASSERT_NE(ref->secure->suite, nullptr);
    EXPECT_EQ(ref->secure->suite->idLow, c.suiteLow);
    EXPECT_EQ(ref->secure->suite->macLength, c.macLength);
    std::string line;
    const std::string session = "session " + std::string(c.listener);
    do {
      line = ThePeers().java->ReadLine(kPeerTimeoutMs / 1000.0);
    } while (!line.empty() && line.compare(0, session.size(), session) != 0);
    EXPECT_EQ(line, "session " + std::string(c.listener) + " " + c.javaName + " SSLv3");

    ASSERT_TRUE(SendAll(ref, "hello"));
    EXPECT_EQ(Receive(ref, 5), "hello");

    // The server cuts 40000 bytes into records of 16 KB, each of which must fit.
    ASSERT_TRUE(SendAll(ref, "SEND 40000"));
    std::vector<int32_t> pieces;
    EXPECT_EQ(Receive(ref, 40000, 65536, &pieces), Pattern(40000));
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0], 16384);

    // 20000 bytes go out as a record of 16000 and one of the rest.
    const std::string big = Pattern(20000);
    EXPECT_EQ(ProtoSSLSend(ref, big.data(), 20000), 16000);
    ASSERT_TRUE(SendAll(ref, big.substr(16000)));
    EXPECT_EQ(Receive(ref, 20000), big);

    EXPECT_EQ(ProtoSSLDisconnect(ref), 0);
    EXPECT_EQ(ref->state, kSSLIdle);
    EXPECT_NE(ref->secure, nullptr) << "kept for the next connection";
    EXPECT_EQ(ProtoSSLStat(ref, FourCC("stat"), nullptr, 0), -1);
  }
}

// Watches the blocks the library gives back, through the override pair of hooks, which
// passes everything on to the hooks installed before. The table is swapped only while the
// socket layer's threads are not running, as the program installs it before they start.
OnlineHookTable gInstalledHooks;
std::atomic<const void*> gWatchedBlock{nullptr};
std::vector<uint8_t> gWatchedBytes;
size_t gWatchedSize = 0;

void* PassOnAlloc(size_t size, uint32_t, uint32_t) {
  return gInstalledHooks.taggedAlloc("test-ssl", size, 0);
}
bool WatchFree(void* block) {
  if (block == gWatchedBlock.load()) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    gWatchedBytes.assign(bytes, bytes + gWatchedSize);
  }
  return gInstalledHooks.taggedFree(block);
}

class SSLWipeTest : public SSLPeerTest {
 protected:
  void SetUp() override {
    gInstalledHooks = GetOnlineHookTable();
    OnlineHookTable watching = gInstalledHooks;
    watching.tagOverrideAlloc = &PassOnAlloc;
    watching.tagOverrideFree = &WatchFree;
    InstallOnlineHookTable(&watching);
    SSLPeerTest::SetUp();
  }
  void TearDown() override {
    SSLPeerTest::TearDown();
    InstallOnlineHookTable(&gInstalledHooks);
    gWatchedBlock = nullptr;
  }
};

TEST_F(SSLWipeTest, TheKeysOfAConnectionAreWipedWhenItsStateIsFreed) {
  ProtoSSLRef* ref = Connect("localhost", Port("sha1"));
  ASSERT_GT(Establish(ref), 0);
  ASSERT_TRUE(SendAll(ref, "hello"));
  EXPECT_EQ(Receive(ref, 5), "hello");
  const SSLSecureState* secure = ref->secure;
  const uint8_t noKey[kSSLMasterSize] = {};
  ASSERT_NE(std::memcmp(secure->masterSecret, noKey, sizeof noKey), 0);
  gWatchedSize = sizeof(SSLSecureState);
  gWatchedBytes.clear();
  gWatchedBlock = secure;
  // A plain connection needs no secure state: the secure one goes back.
  EXPECT_EQ(ProtoSSLConnect(ref, 0, "127.0.0.1:1", 0, 0), 0);
  gWatchedBlock = nullptr;

  ASSERT_EQ(gWatchedBytes.size(), sizeof(SSLSecureState));
  EXPECT_EQ(std::count(gWatchedBytes.begin(), gWatchedBytes.end(), 0),
            static_cast<std::ptrdiff_t>(gWatchedBytes.size()))
      << "master secret, key block and cipher states are cleared before the block goes";
}

TEST_F(SSLPeerTest, AcceptsCertificatesOfEveryKindOfTestAuthority) {
  // Exponent 3, a 125-byte modulus, an issuer that differs only in its unit, both suites.
  for (const char* listener : {"e3", "odd", "unit", "both"}) {
    ProtoSSLRef* ref = Connect("localhost", Port(listener));
    EXPECT_GT(Establish(ref), 0) << listener;
    EXPECT_EQ(ref->state, kSSLSecureEstablished) << listener;
    ASSERT_TRUE(SendAll(ref, "ping"));
    EXPECT_EQ(Receive(ref, 4), "ping") << listener;
  }
}

TEST_F(SSLPeerTest, RefusesWrongNamesUnknownAuthoritiesForgeriesAndTlsOnlyServers) {
  struct RefusalCase {
    const char* what;
    const char* host;
    int port;
    int32_t state;
  };
  const RefusalCase cases[] = {
      {"host name differs from the common name", "127.0.0.1", Port("sha1"), kSSLCertificateRejected},
      {"host name differs in letter case", "LOCALHOST", Port("sha1"), kSSLCertificateRejected},
      {"issuer is no known authority", "localhost", Port("unknown"), kSSLCertificateRejected},
      {"exponent-3 signature forgery", "localhost", Port("forged"), kSSLCertificateRejected},
      {"server speaks TLS only", "localhost", GnutlsPort(), kSSLProtocolError},
  };
  for (const RefusalCase& c : cases) {
    ProtoSSLRef* ref = Connect(c.host, c.port);
    EXPECT_EQ(Establish(ref), -1) << c.what;
    EXPECT_EQ(ref->state, c.state) << c.what;
    char buffer[16];
    EXPECT_EQ(ProtoSSLSend(ref, "x", 1), -1) << c.what;
    EXPECT_EQ(ProtoSSLRecv(ref, buffer, sizeof(buffer)), -1) << c.what;
  }
}

TEST_F(SSLPeerTest, SmallReadsAndDataLeftAfterCloseNotify) {
  ProtoSSLRef* ref = Connect("localhost", Port("sha1"));
  ASSERT_GT(Establish(ref), 0);

  // A 100-byte record read through a 10-byte buffer: ten pieces, no NUL written after them.
  ASSERT_TRUE(SendAll(ref, "SEND 100"));
  char buffer[11];
  std::string got;
  for (int piece = 0; piece < 10; ++piece) {
    buffer[10] = 0x7F;
    int32_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    while ((n = ProtoSSLRecv(ref, buffer, 10)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(n, 10) << "piece " << piece;
    EXPECT_EQ(buffer[10], 0x7F);
    got.append(buffer, 10);
  }
  EXPECT_EQ(got, Pattern(100));

  // The server answers, then closes with a close notify: the answer is still handed out
  // (followed by a NUL when the buffer has room), then -1; 'stat' keeps the socket's answer.
  ASSERT_TRUE(SendAll(ref, "SEND 30"));
  ASSERT_TRUE(SendAll(ref, "CLOSE"));
  char wide[64];
  std::memset(wide, 0x7F, sizeof(wide));
  int32_t n = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  while ((n = ProtoSSLRecv(ref, wide, sizeof(wide))) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(n, 30);
  EXPECT_EQ(std::string(wide, 30), Pattern(30));
  EXPECT_EQ(wide[30], '\0');
  while ((n = ProtoSSLRecv(ref, wide, sizeof(wide))) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(ref->closed);
  EXPECT_EQ(ref->state, kSSLSecureEstablished) << "a close notify is no error";
  EXPECT_EQ(ProtoSSLStat(ref, FourCC("stat"), nullptr, 0), 1);
}

TEST_F(SSLPeerTest, SendTakesNothingWhileItsRecordIsUnwritten) {
  ProtoSSLRef* ref = Connect("localhost", Port("sha1"));
  ASSERT_GT(Establish(ref), 0);
  // Byte k of the stream is k mod 251, so that nothing of it needs to be kept.
  auto chunkAt = [](size_t offset) {
    std::string chunk(20000, '\0');
    for (size_t n = 0; n < chunk.size(); ++n) {
      chunk[n] = static_cast<char>((offset + n) % 251);
    }
    return chunk;
  };
  // Without reading, the echo fills both directions until a record stays unwritten.
  size_t sent = 0;
  int32_t taken = 1;
  for (int n = 0; n < 5000 && taken != 0; ++n) {
    const std::string chunk = chunkAt(sent);
    taken = ProtoSSLSend(ref, chunk.data(), static_cast<int32_t>(chunk.size()));
    ASSERT_GE(taken, 0);
    EXPECT_TRUE(taken == 0 || taken == 16000) << taken;
    sent += static_cast<size_t>(taken);
  }
  ASSERT_EQ(taken, 0) << "the peer kept taking data";
  ASSERT_NE(ref->secure->sendLength, 0);
  EXPECT_EQ(ProtoSSLSend(ref, "x", 1), 0);
  // Reading lets everything through, unharmed and in order. How much is in flight and how
  // fast the peer echoes it depend on the machine: the test waits for all of it, and gives up
  // only when nothing at all has come for a long time.
  size_t received = 0;
  size_t wrong = 0;
  char buffer[16384];
  constexpr auto kSilenceLimit = std::chrono::seconds(120);
  auto lastProgress = std::chrono::steady_clock::now();
  while (received < sent && std::chrono::steady_clock::now() - lastProgress < kSilenceLimit) {
    const int32_t n = ProtoSSLRecv(ref, buffer, sizeof(buffer));
    ASSERT_GE(n, 0);
    for (int32_t i = 0; i < n; ++i) {
      wrong += static_cast<uint8_t>(buffer[i]) != (received + i) % 251;
    }
    received += static_cast<size_t>(n);
    if (n > 0) {
      lastProgress = std::chrono::steady_clock::now();
    } else {
      // Woken as soon as more of the record arrives, not after a fixed nap.
      pollfd readable = {ref->socket->handle, POLLIN, 0};
      poll(&readable, 1, 10);
    }
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(wrong, 0u);
}

// The Java server behind tools' record cutter (tests/online/peers/ssl_record_cutter.py): each
// plan gets a listener of its own, so that several connections can run at once.
class SSLRecutTest : public SSLPeerTest {
 protected:
  static online_test::PeerProcess& Cutter() {
    static online_test::PeerProcess cutter(std::vector<std::string>{
        "python3", RepositoryRoot() + "/tests/online/peers/ssl_record_cutter.py",
        std::to_string(Port("sha1"))});
    return cutter;
  }

  static int PlanPort(const std::string& plan) {
    Cutter().WriteLine(plan);
    const std::string line = Cutter().ReadLine(kPeerTimeoutMs / 1000.0);
    return line.rfind("port ", 0) == 0 ? std::stoi(line.substr(5)) : -1;
  }

  // The Java server reports every session on its output; it must not fill the pipe.
  static void DrainJavaOutput() {
    while (!ThePeers().java->ReadLine(0.001).empty()) {
    }
  }

  // Runs the connections side by side until each has left the handshake; their states.
  std::vector<int32_t> HandshakeAll(const std::vector<int>& ports) {
    std::vector<ProtoSSLRef*> batch;
    for (int port : ports) {
      batch.push_back(Connect("localhost", port));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < deadline) {
      running = false;
      for (ProtoSSLRef* ref : batch) {
        ProtoSSLUpdate(ref);
        running = running || ProtoSSLStat(ref, FourCC("stat"), nullptr, 0) == 0;
      }
      DrainJavaOutput();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<int32_t> states;
    for (ProtoSSLRef* ref : batch) {
      states.push_back(ref->state);
    }
    return states;
  }
};

TEST_F(SSLRecutTest, HandshakesWhateverSizeTheServersRecordsAreCutTo) {
  // Every size from one byte per record up to 100 (each handshake header split at every
  // offset), then every seventh size up to one that holds the certificate whole; the cuts
  // cross message boundaries, so records also carry the end of one message and the start
  // of the next. Then all of the flight in one record.
  const int longest = static_cast<int>(ReadFileBytes(TestCertificateFolder() + "/server_sha1.der").size()) + 100;
  std::vector<std::string> plans;
  for (int cut = 1; cut <= longest; cut += cut < 100 ? 1 : 7) {
    plans.push_back("cut " + std::to_string(cut));
  }
  plans.push_back("cut " + std::to_string(longest));
  plans.push_back("join");
  plans.push_back("plain");
  constexpr size_t kSideBySide = 8;
  for (size_t first = 0; first < plans.size(); first += kSideBySide) {
    std::vector<int> ports;
    const size_t end = std::min(plans.size(), first + kSideBySide);
    for (size_t n = first; n < end; ++n) {
      ports.push_back(PlanPort(plans[n]));
      ASSERT_GT(ports.back(), 0) << plans[n];
    }
    const std::vector<int32_t> states = HandshakeAll(ports);
    for (size_t n = 0; n < states.size(); ++n) {
      ASSERT_EQ(states[n], kSSLSecureEstablished) << plans[first + n];
    }
    // Records still flow both ways once the handshake is done.
    ProtoSSLRef* last = refs_.back();
    ASSERT_TRUE(SendAll(last, "SEND 3000"));
    ASSERT_EQ(Receive(last, 3000), Pattern(3000)) << plans[end - 1];
    for (size_t n = first; n < end; ++n) {
      ProtoSSLDestroy(refs_.back());
      refs_.pop_back();
    }
  }
}

TEST_F(SSLRecutTest, RefusesAChangeCipherSpecWithAnyOtherBody) {
  struct BodyCase {
    const char* body;
    int32_t state;
  };
  const BodyCase cases[] = {
      {"01", kSSLSecureEstablished},  // the proxy itself changes nothing here
      {"02", kSSLProtocolError},
      {"00", kSSLProtocolError},
      {"0101", kSSLProtocolError},
  };
  for (const BodyCase& c : cases) {
    const std::vector<int32_t> states = HandshakeAll({PlanPort(std::string("ccs ") + c.body)});
    EXPECT_EQ(states[0], c.state) << c.body;
  }
}

}  // namespace
