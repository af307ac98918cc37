#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The admin port of a maker-hosted server: a TCP port on which any HTTP client fetches the
// status document. Up to five connections are polled from the service interface's update;
// nothing beyond a request's first three characters is read, and no request changes anything.
// Idle or trickling clients cannot lock the operators out: when the five places are taken, a
// new connection replaces the oldest one still waiting for its request, and a connection
// whose request line has not arrived 2 s after its accept is dropped. Nor can clients that
// take their answer and then neither read nor close: an answered connection leaves its place
// at once, and its answer is written or dropped within a short bound beside the five.

struct SocketRecord;
class AdminPageHandler;

constexpr int kAdminPortConnections = 5;
constexpr int kAdminRequestSize = 1024;
constexpr int kAdminResponseSize = 2048;
constexpr uint32_t kAdminConnectionLimitMs = 10000;
constexpr uint32_t kAdminRequestLineLimitMs = 2000;
// Answered connections still sending or waiting for the client's close; when more are
// answered, the oldest is closed. Each is closed this long after its answer at the latest.
constexpr int kAdminAnsweredConnections = 16;
constexpr uint32_t kAdminAnswerLimitMs = 2000;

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
  // The connections in the five places: those still waiting for their request.
  int32_t ConnectionCount() const { return count_; }
  // The answered connections not closed yet.
  int32_t AnsweredCount() const { return answeredCount_; }
  uint16_t Port() const { return port_; }

 private:
  struct Connection {
    SocketRecord* socket = nullptr;
    char request[kAdminRequestSize] = {};
    int32_t received = 0;
    uint32_t lastData = 0;
    uint32_t accepted = 0;
    bool requestLine = false;  // a line end has arrived
  };
  struct Answered {
    SocketRecord* socket = nullptr;
    std::string response;  // what is still to be sent
    uint32_t answeredAt = 0;
    bool draining = false;  // all sent: reading on until the client closes
  };

  void Accept(uint32_t now);
  // False when the connection left its place (closed or answered).
  bool Poll(Connection& c, uint32_t now);
  // False when the connection left its place.
  bool Read(Connection& c, uint32_t now);
  // The connection leaves its place with its answer.
  void Answer(Connection& c, const char* text, uint32_t now);
  // False when the answered connection is done with.
  bool PollAnswered(Answered& a, uint32_t now);
  void SendSome(Answered& a);
  void CloseAt(int32_t index);
  void CloseAnsweredAt(int32_t index);

  sockaddr_in address_{};
  SocketRecord* socket_ = nullptr;
  uint16_t port_ = 0;
  int32_t count_ = 0;
  Connection connections_[kAdminPortConnections];
  int32_t answeredCount_ = 0;
  Answered answered_[kAdminAnsweredConnections];
  AdminPageHandler* handler_ = nullptr;
};
