#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Helpers for the SSL client's tests: the repository's tools, the generated certificates, a
// private network namespace and child processes (the Java test server, gnutls-serv).

std::string RepositoryRoot();

// Makes the test certificates once per process (tools/ssl3_server/make_test_certs.py) and
// names their trusted authorities in AGFX_TEST_SSL_AUTHORITIES. Returns the folder.
const std::string& TestCertificateFolder();
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Moves this process into a new network namespace with only the loopback, up (what
// tools/netns/isolated does). The first call must come while the process has a single
// thread; later calls report its outcome. False with `error` set when it failed.
bool EnterPrivateNetwork(std::string* error);

// A child process whose standard output is read line by line; stopped (SIGTERM, then
// reaped) when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool Start(const std::vector<std::string>& argv, const std::string& workingFolder);
  // The next line of output (without its newline), waiting at most `timeoutMs`.
  bool ReadLine(std::string* line, int timeoutMs);
  // Reads lines until one starts with `prefix`; false after `timeoutMs` or at the end.
  bool WaitForLine(const std::string& prefix, std::string* line, int timeoutMs);
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
};

// Waits until a TCP connection to 127.0.0.1:port is accepted.
bool WaitForTcpPort(int port, int timeoutMs);
