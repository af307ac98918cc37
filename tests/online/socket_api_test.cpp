/*
 * Checks how the table of socket functions is loaded, counted, released and used to translate
 * errors. Each loader fills the table with the POSIX calls and then replaces entries, so a test
 * can count start-ups or take the wake event away. The counters are globals, as the table holds
 * plain function pointers, and the fixture resets them before each test. Some cases go on to start
 * the socket layer on such a table to see how it copes.
 */
#include "online/sockets/socket_api.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "online/sockets/socket_layer.h"

namespace {

int gLoads = 0;
int gStartupCalls = 0;
int gCleanupCalls = 0;
bool gFailStartupAfterFirst = false;

int CountingStartup(int32_t version, SocketStartupData* data) {
  ++gStartupCalls;
  // The count is already raised, so the first start-up sees 1 and succeeds; each later one fails.
  // The failure also wipes the version, which lets a test see whether the caller gets this data or
  // the saved one.
  if (gFailStartupAfterFirst && gStartupCalls > 1) {
    data->version = 0;
    return 10091;
  }
  data->version = version;
  data->highVersion = 0x0202;
  return 0;
}
int CountingCleanup() {
  ++gCleanupCalls;
  return 0;
}

bool CountingLoader(SocketApiTable* table) {
  ++gLoads;
  // The POSIX calls go in first, so that the replacements below are not overwritten.
  SocketApiLoadPosix(table);
  table->startup = &CountingStartup;
  table->cleanup = &CountingCleanup;
  return true;
}

bool WithoutEventsLoader(SocketApiTable* table) {
  SocketApiLoadPosix(table);
  // A missing entry, unlike one that fails when called: start-up still succeeds but reports an
  // older version.
  table->eventCreate = nullptr;
  return true;
}

bool MissingLibrary(SocketApiTable*) { return false; }

int NoEventLeft() {
  errno = EMFILE;
  return -1;
}
bool CountingLoaderWithoutEventsLeft(SocketApiTable* table) {
  CountingLoader(table);
  table->eventCreate = &NoEventLeft;
  return true;
}

class SocketApi : public ::testing::Test {
 protected:
  void SetUp() override {
    gLoads = gStartupCalls = gCleanupCalls = 0;
    gFailStartupAfterFirst = false;
  }
  // A null loader brings back the default one, so the next test does not inherit a replaced table.
  void TearDown() override { SocketApiSetLoader(nullptr); }
};

TEST_F(SocketApi, TwoStartUpsNeedTwoCleanUpsBeforeTheTableGoes) {
  SocketApiSetLoader(&CountingLoader);
  SocketStartupData data{};
  EXPECT_EQ(SocketApiStartup(0x0200, &data), 0);
  EXPECT_EQ(data.version, 0x0200);
  EXPECT_EQ(SocketApiStartup(0x0200, &data), 0);
  // The second start-up reuses the loaded table, though the library's own start-up is called
  // again, which is why two clean-ups reach it below.
  EXPECT_EQ(gLoads, 1);

  EXPECT_EQ(SocketApiCleanup(), 0);
  EXPECT_EQ(gCleanupCalls, 1);
  const int fd = socketapi::Socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0) << "still loaded";
  EXPECT_EQ(socketapi::Close(fd), 0);

  EXPECT_EQ(SocketApiCleanup(), 0);
  EXPECT_EQ(gCleanupCalls, 2);
  // Cleared first, so that a LastError of 0 shows the refused call left errno alone.
  errno = 0;
  EXPECT_EQ(socketapi::Socket(AF_INET, SOCK_DGRAM, 0), -1) << "unloaded: nothing happens";
  EXPECT_EQ(socketapi::LastError(), 0);
  EXPECT_EQ(socketapi::EventCreate(), -1);
  EXPECT_EQ(socketapi::EventSet(3), 0);
  addrinfo* result = nullptr;
  EXPECT_NE(socketapi::Getaddrinfo("localhost", nullptr, nullptr, &result), 0);
  EXPECT_EQ(SocketApiCleanup(), 0) << "nothing left to undo";
}

TEST_F(SocketApi, AFailedStartUpAfterASuccessfulOneIsHidden) {
  gFailStartupAfterFirst = true;
  SocketApiSetLoader(&CountingLoader);
  SocketStartupData first{};
  ASSERT_EQ(SocketApiStartup(0x0200, &first), 0);
  SocketStartupData second{};
  // The library's start-up failed here, yet the caller sees success and the version saved from the
  // first.
  EXPECT_EQ(SocketApiStartup(0x0200, &second), 0);
  EXPECT_EQ(second.version, first.version) << "the saved start-up data";
  // Two start-ups, one of them successful: the first clean-up does not undo the success.
  SocketApiCleanup();
  EXPECT_EQ(gCleanupCalls, 0);
  SocketApiCleanup();
  EXPECT_EQ(gCleanupCalls, 1);
}

TEST_F(SocketApi, WithoutAnySocketLibraryNothingOpens) {
  SocketApiSetLoader(&MissingLibrary);
  SocketStartupData data{};
  EXPECT_EQ(SocketApiStartup(0x0200, &data), kSocketApiNotLoaded);
  EXPECT_EQ(socketapi::Socket(AF_INET, SOCK_DGRAM, 0), -1);

  // The layer itself starts without a library; only opening a socket fails. A missing wake event,
  // by contrast, keeps the layer from starting.
  ASSERT_EQ(SocketCreate(2), 0);
  EXPECT_EQ(SocketOpen(AF_INET, SOCK_DGRAM, 0), nullptr);
  SocketDestroy(0);
}

TEST_F(SocketApi, ALayerWhoseWakeEventCannotBeMadeDoesNotStart) {
  // Two ways to have no wake event: the call fails for want of descriptors, or the table has no
  // such entry.
  for (const SocketApiLoader loader : {&CountingLoaderWithoutEventsLeft, &WithoutEventsLoader}) {
    gStartupCalls = gCleanupCalls = 0;
    SocketApiSetLoader(loader);
    EXPECT_EQ(SocketCreate(2), -1);
    EXPECT_EQ(SocketOpen(AF_INET, SOCK_DGRAM, 0), nullptr) << "no layer runs";
    // Compared with each other and not with a number, because the second loader leaves the
    // counting functions out and both stay 0.
    EXPECT_EQ(gCleanupCalls, gStartupCalls) << "the start-up is undone";
  }
  SocketApiSetLoader(nullptr);
  // Earlier failures leave nothing behind that stops a later start.
  ASSERT_EQ(SocketCreate(2), 0);
  SocketRecord* socket = SocketOpen(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(socket, nullptr);
  SocketDestroy(0);
}

TEST_F(SocketApi, WithoutWakeEventsTheOlderVersionIsReported) {
  SocketApiSetLoader(&WithoutEventsLoader);
  SocketStartupData data{};
  ASSERT_EQ(SocketApiStartup(0x0202, &data), 0);
  EXPECT_EQ(data.version, 0x0101);
  SocketApiCleanup();
}

TEST_F(SocketApi, FailuresTranslateToTheLayersResults) {
  ASSERT_EQ(SocketApiStartup(0x0200, nullptr), 0);
  struct Case {
    int error;
    int32_t result;
  };
  // A reset connection counts as "would block", not as a failure. Errors without a result of their
  // own, such as EADDRINUSE, end up as kSocketFailed.
  const Case cases[] = {
      {EAGAIN, kSocketWouldBlock},       {EWOULDBLOCK, kSocketWouldBlock},
      {EINPROGRESS, kSocketWouldBlock},  {ECONNRESET, kSocketWouldBlock},
      {ENETUNREACH, kSocketUnreachable}, {EHOSTUNREACH, kSocketUnreachable},
      {ENOTCONN, kSocketNotConnected},   {ECONNREFUSED, kSocketRefused},
      {EINVAL, kSocketInvalid},          {EADDRINUSE, kSocketFailed},
      {EBADF, kSocketFailed},            {EMSGSIZE, kSocketFailed},
  };
  for (const Case& c : cases) {
    errno = c.error;
    EXPECT_EQ(SocketTranslateError(-1), c.result) << c.error;
  }
  // Only -1 makes the function look at errno: 0 and byte counts come back unchanged, whatever
  // error the loop left there.
  EXPECT_EQ(SocketTranslateError(0), 0);
  EXPECT_EQ(SocketTranslateError(1234), 1234);
  SocketApiCleanup();
}

}  // namespace
