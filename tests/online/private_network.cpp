// Every test of this program may open sockets, so the program runs inside a private network
// namespace whose only interface is the loopback. Started outside one, it starts itself again
// under `unshare -rn` (before main, while it still has a single thread).

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/private_network.h"

namespace {

std::vector<std::string> OwnArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return arguments;
}

[[noreturn]] void Refuse(const char* why) {
  std::fprintf(stderr, "test_online: %s; run it under tools/netns/isolated\n", why);
  std::_Exit(1);
}

struct PrivateNetwork {
  PrivateNetwork() {
    if (OnlyLoopbackInterface()) {
      if (!BringLoopbackUp()) Refuse("the loopback of the private network cannot be brought up");
      return;
    }
    if (std::getenv(kPrivateNetworkMarker) != nullptr) Refuse("the private network namespace has other interfaces");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) Refuse("its own path cannot be read");
    self[length] = '\0';
    std::vector<std::string> arguments = OwnArguments();
    std::vector<char*> argv = {const_cast<char*>("unshare"), const_cast<char*>("-rn"), self};
    for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].data());
    argv.push_back(nullptr);
    setenv(kPrivateNetworkMarker, "1", 1);
    execvp("unshare", argv.data());
    Refuse("unshare cannot be started");
  }
};

const PrivateNetwork gPrivateNetwork;

}  // namespace
