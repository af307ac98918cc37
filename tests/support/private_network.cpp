/*
 * Runs a gtest case again in a network namespace of its own when the host's interfaces are
 * visible. The parent starts its own executable under unshare, filtered to the current test, and
 * takes over the exit status; the child finds only the loopback, brings it up and lets the test
 * body go on.
 */
#include "support/private_network.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

bool RanInPrivateNetwork() {
  if (OnlyLoopbackInterface()) {
    EXPECT_TRUE(BringLoopbackUp());
    return false;
  }
  // Already the restarted child, yet other interfaces show: failing here keeps it from starting
  // further children without end.
  if (std::getenv(kPrivateNetworkMarker) != nullptr) {
    ADD_FAILURE() << "the private network namespace has other interfaces";
    return true;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  if (length <= 0) return true;
  // readlink writes no terminator, hence the byte kept free in the call above.
  self[length] = '\0';
  std::vector<char*> argv = {const_cast<char*>("unshare"), const_cast<char*>("-rn"), self, filter.data(), nullptr};
  // The child inherits environ, so the marker is set just around the spawn; left in place, it
  // would make a later test in this process look like a restarted one.
  setenv(kPrivateNetworkMarker, "1", 1);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), environ);
  unsetenv(kPrivateNetworkMarker);
  EXPECT_EQ(failed, 0) << "unshare cannot be started";
  if (failed != 0) return true;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its private network";
  return true;
}
