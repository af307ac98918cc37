/*
 * Gives tests of an SSL client what they need from the system: certificates made by a Python
 * script in a temporary folder, a network namespace with a working loopback, and child processes
 * driven through pipes. The certificates and the namespace are set up on the first call and held
 * in function-local statics, so later calls get the first outcome. Enter the namespace before
 * starting a server, because a child inherits the one it is forked in. A server's readiness is
 * then learned from a line of its output or by connecting to its port.
 */
#include "ssl_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

std::string RepositoryRoot() {
  std::string path = __FILE__;  // <root>/tests/online/ssl_test_support.cpp
  // Each pass cuts one path component: /r/tests/online/ssl_test_support.cpp becomes
  // /r/tests/online, /r/tests, then /r.
  for (int n = 0; n < 3; ++n) {
    path = path.substr(0, path.find_last_of('/'));
  }
  return path;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// A plain array, so that the exit handler can still read it after static destructors ran.
char gCertificateFolder[] = "/tmp/agfx-ssl-certs-XXXXXX";

void RemoveCertificateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gCertificateFolder, ignored);
}

}  // namespace

const std::string& TestCertificateFolder() {
  static const std::string folder = [] {
    // mkdtemp replaces the X's in place, so from here on the array names the real folder, also for
    // the exit handler.
    if (mkdtemp(gCertificateFolder) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit(RemoveCertificateFolder);
    const std::string dir = gCertificateFolder;
    const std::string command = "/usr/bin/python3 '" + RepositoryRoot() +
                                "/tools/ssl3_server/make_test_certs.py' '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not make the test certificates: %s\n", command.c_str());
      std::abort();
    }
    setenv("AGFX_TEST_SSL_AUTHORITIES", (dir + "/authorities.der").c_str(), 1);
    return dir;
  }();
  return folder;
}

namespace {

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

namespace {

bool MakePrivateNetwork(std::string* error) {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without privileges: a user namespace of our own first, mapping us to its root.
    const uid_t uid = getuid();
    // Both ids are read before unshare: in a user namespace without a mapping, getuid and getgid
    // return the overflow id.
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      *error = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    // Without privileges the kernel refuses gid_map until setgroups is denied, so this comes
    // first; if it fails, the gid_map write below reports it.
    WriteFile("/proc/self/setgroups", "deny");
    // For user 1000 the text is "0 1000 1": id 0 inside, id 1000 outside, a range of one.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      *error = "cannot map the user into the new namespace";
      return false;
    }
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request = {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // A new namespace's loopback starts down. Its flags are read first so that setting IFF_UP keeps
  // the others.
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) {
    close(fd);
  }
  if (!up) {
    *error = std::string("cannot bring the loopback up: ") + std::strerror(errno);
  }
  return up;
}

}  // namespace

bool EnterPrivateNetwork(std::string* error) {
  static std::string failure;
  static const bool entered = MakePrivateNetwork(&failure);
  *error = failure;
  return entered;
}

ChildProcess::~ChildProcess() { Stop(); }

// True means only that the fork worked: a failed chdir or exec shows up as the end of the output.
// The object must not hold a child already, since its pid and descriptors are overwritten.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workingFolder) {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the pipe ends out of executed programs; the copies dup2 makes as 0 and 1 lack
  // the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0) {
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test program
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (chdir(workingFolder.c_str()) != 0) {
      // _exit skips the exit handlers copied from the parent, one of which would delete the
      // certificate folder still in use.
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // With this write end left open here, read would never report the end of the child's output.
  close(out[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  return pid_ > 0;
}

// Lines already buffered are returned even when the time is up. A chunk "a\nb" yields "a" and
// keeps "b" until its newline arrives.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (stdoutFd_ < 0 || left.count() <= 0) {
      return false;
    }
    pollfd p = {stdoutFd_, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t got = read(stdoutFd_, chunk, sizeof(chunk));
    if (got <= 0) {
      return false;
    }
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

bool ChildProcess::WaitForLine(const std::string& prefix, std::string* line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Lines without the prefix are consumed and lost to later reads; each read gets only the time
    // that remains.
    if (!ReadLine(line, static_cast<int>(left.count()))) {
      return false;
    }
    if (line->compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
}

void ChildProcess::Stop() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  // The check matters because kill with -1 would signal all processes it may. Resetting pid_ after
  // the wait makes a second Stop harmless.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
  }
}

bool WaitForTcpPort(int port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, as the state of one whose connect failed is unspecified. The
    // server sees the successful try as a connection closed at once.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (connected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
