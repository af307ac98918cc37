#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The admin port of a maker-hosted server: a TCP port on which any HTTP client fetches the
// status document. Up to five connections are polled from the service interface's update;
// nothing beyond a request's first three characters is read, and no request changes anything.
// Idle or trickling clients cannot lock the operators out: when the five places are taken, a
// new connection replaces the oldest one still waiting for its request, and a connection
// whose request line has not arrived 2 s after its accept is dropped.

struct SocketRecord;
class AdminPageHandler;

constexpr int kAdminPortConnections = 5;
constexpr int kAdminRequestSize = 1024;
constexpr int kAdminResponseSize = 2048;
constexpr uint32_t kAdminConnectionLimitMs = 10000;
constexpr uint32_t kAdminRequestLineLimitMs = 2000;

extern const char kAdminNotFoundText[];

class ServiceAdminPort {
 public:
  ServiceAdminPort() = default;
  virtual ~ServiceAdminPort();
  ServiceAdminPort(const ServiceAdminPort&) = delete;
  ServiceAdminPort& operator=(const ServiceAdminPort&) = delete;

  // Address and port in host order. True when the port listens.
  bool Listen(uint32_t address, uint16_t port);
  void SetHandler(AdminPageHandler* handler) { handler_ = handler; }
  void Update();
  void Close();

  bool Listening() const { return socket_ != nullptr; }
  int32_t ConnectionCount() const { return count_; }
  uint16_t Port() const { return port_; }

 private:
  enum class Phase : uint8_t { kReading, kSending, kDraining };
  struct Connection {
    SocketRecord* socket = nullptr;
    char request[kAdminRequestSize] = {};
    int32_t received = 0;
    uint32_t lastData = 0;
    uint32_t accepted = 0;
    Phase phase = Phase::kReading;
    bool requestLine = false;  // a line end has arrived
    std::string response;  // what is still to be sent
  };

  void Accept(uint32_t now);
  // The oldest connection still reading its request, -1 when every one has been answered.
  int32_t OldestWaiting() const;
  // False when the connection was closed.
  bool Poll(Connection& c, uint32_t now);
  void Read(Connection& c, uint32_t now, bool* closed);
  void Respond(Connection& c, const char* text);
  void SendSome(Connection& c);
  void CloseAt(int32_t index);

  sockaddr_in address_{};
  SocketRecord* socket_ = nullptr;
  uint16_t port_ = 0;
  int32_t count_ = 0;
  Connection connections_[kAdminPortConnections];
  AdminPageHandler* handler_ = nullptr;
};
