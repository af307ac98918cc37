#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// A program run as a peer, with its standard input and output on pipes.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& command);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void WriteLine(const std::string& line);
  // The next line of its output without the line feed; empty after `seconds` or at its end.
  std::string ReadLine(double seconds = 10.0);
  // Closes its standard input and waits for it to end; its exit status (-1 when it did not
  // exit by itself or was finished before). Destroying a running peer ends it with SIGTERM.
  int Finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace test_support
