#pragma once

// A pair of pseudo-terminals joined by socat, as two ends of a null-modem cable: bytes written
// to one link come out of the other. Shared by the serial and modem tests.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/online_test_support.h"

namespace online_test {

class PtyPair {
 public:
  PtyPair() {
    char pattern[] = "/tmp/agfx-pty-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    folder_ = made != nullptr ? made : "";
    a_ = folder_ + "/a";
    b_ = folder_ + "/b";
    socat_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
    ready_ = WaitUntil([&] {
      return std::filesystem::exists(a_) && std::filesystem::exists(b_);
    }, 30);
  }
  ~PtyPair() {
    socat_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ready() const { return ready_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string folder_, a_, b_;
  std::unique_ptr<PeerProcess> socat_;
  bool ready_ = false;
};

}  // namespace online_test
