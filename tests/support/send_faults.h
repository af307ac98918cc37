#pragma once

// Seeded faults on the datagrams that the socket layer sends, through a loader of its function
// table (the kernel here has no netem): a datagram is lost, sent twice, or held back until the
// next one to its socket has gone, so that the two arrive swapped.

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <vector>

struct SocketApiTable;

namespace online_test {

// The chance of each fault, per datagram sent.
struct SendFaultRates {
  double loss = 0;
  double duplicate = 0;
  double hold = 0;  // held back and sent after the socket's next datagram
};

// One instance is installed at a time. The layer's table keeps the faulty entries from its next
// start-up on, so a fixture installs before SocketCreate and uninstalls after SocketDestroy
// (destroys still send); sends made while none is installed go out plainly.
class SendFaults {
 public:
  explicit SendFaults(uint32_t seed, SendFaultRates rates = {});
  ~SendFaults();
  SendFaults(const SendFaults&) = delete;
  SendFaults& operator=(const SendFaults&) = delete;

  void Install();
  void Uninstall();
  void SetRates(const SendFaultRates& rates);
  void SetHold(double chance);
  // Datagrams lost so far.
  int Lost() const;

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    sockaddr_storage to{};
    socklen_t toLength = 0;
    int flags = 0;
  };
  static bool Load(SocketApiTable* table);
  static ssize_t SendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                        socklen_t toLength);
  static int Close(int fd);
  ssize_t Send(int fd, const void* data, size_t length, int flags, const sockaddr* to,
               socklen_t toLength);

  mutable std::mutex mutex_;
  std::mt19937 random_;
  SendFaultRates rates_;
  std::map<int, Held> held_;  // per socket
  int lost_ = 0;
};

}  // namespace online_test
