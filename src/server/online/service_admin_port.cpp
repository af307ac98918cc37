#include "server/online/service_admin_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "platform/tick_time.h"
#include "server/online/service_status_page.h"

const char kAdminNotFoundText[] =
    "HTTP/1.0 404 ERROR\r\nConnection: close\r\nContent-type: text/plain\r\nCache-Control: "
    "no-cache\r\n\r\n<HTML><HEAD></HEAD><BODY><H1>404 - Not Found</H1>We're sorry, the page you "
    "were looking for has been moved or deleted.</BODY></HTML>";

namespace {

constexpr int32_t kBacklog = 5;

bool IsGet(const char* text, int32_t length) {
  return length > 3 && std::strncmp(text, "GET", 3) == 0;
}

}  // namespace

ServiceAdminPort::~ServiceAdminPort() { Close(); }

bool ServiceAdminPort::Listen(uint32_t address, uint16_t port) {
  Close();
  SocketRecord* socket = SocketOpen(AF_INET, kSocketStream, 0);
  if (socket == nullptr) return false;
  // A restarted server must get its port back while old connections sit in TIME_WAIT.
  const int on = 1;
  socketapi::Setsockopt(socket->handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  address_ = sockaddr_in{};
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port);
  address_.sin_addr.s_addr = htonl(address);
  if (SocketBind(socket, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
      SocketListen(socket, kBacklog) != 0) {
    SocketClose(socket);
    return false;
  }
  socket_ = socket;
  port_ = port;
  if (port == 0) {
    sockaddr_in bound{};
    if (SocketInfo(socket, FourCC("bind"), 0, &bound, sizeof bound) == 0) port_ = ntohs(bound.sin_port);
  }
  count_ = 0;
  return true;
}

void ServiceAdminPort::Close() {
  while (count_ > 0) CloseAt(count_ - 1);
  if (socket_ != nullptr) SocketClose(socket_);
  socket_ = nullptr;
  port_ = 0;
  handler_ = nullptr;
}

void ServiceAdminPort::CloseAt(int32_t index) {
  Connection& c = connections_[index];
  if (c.socket != nullptr) SocketClose(c.socket);
  for (int32_t i = index; i + 1 < count_; ++i) connections_[i] = std::move(connections_[i + 1]);
  --count_;
  connections_[count_] = Connection{};
}

int32_t ServiceAdminPort::OldestWaiting() const {
  // Later connections are appended, so list order is accept order.
  for (int32_t i = 0; i < count_; ++i) {
    if (connections_[i].phase == Phase::kReading) return i;
  }
  return -1;
}

void ServiceAdminPort::Accept(uint32_t now) {
  int32_t replaced = -1;
  if (count_ >= kAdminPortConnections) {
    // Answered connections end on their own soon; one still waiting may never send.
    replaced = OldestWaiting();
    if (replaced < 0) return;
  }
  sockaddr_in from{};
  int32_t fromLength = sizeof from;
  SocketRecord* accepted = SocketAccept(socket_, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (accepted == nullptr) return;
  if (replaced >= 0) CloseAt(replaced);
  Connection& c = connections_[count_++];
  c = Connection{};
  c.socket = accepted;
  c.lastData = now;
  c.accepted = now;
}

void ServiceAdminPort::Respond(Connection& c, const char* text) {
  // The text goes without its terminator: a zero byte after the document is no HTTP.
  c.response = text;
  c.phase = Phase::kSending;
  SendSome(c);
}

void ServiceAdminPort::SendSome(Connection& c) {
  while (!c.response.empty()) {
    const int32_t sent = SocketSendto(c.socket, c.response.data(),
                                      static_cast<int32_t>(c.response.size()), 0, nullptr, 0);
    if (sent <= 0) return;  // the rest goes on a later update
    c.response.erase(0, static_cast<size_t>(sent));
  }
  // Shut only the sending side and read on: closing with unread data would send a reset,
  // which can destroy the page at the client before it has read it.
  SocketShutdown(c.socket, SHUT_WR);
  c.phase = Phase::kDraining;
}

void ServiceAdminPort::Read(Connection& c, uint32_t now, bool* closed) {
  const int32_t room = kAdminRequestSize - 1 - c.received;
  const int32_t got = SocketRecvfrom(c.socket, c.request + c.received, room, 0, nullptr, nullptr);
  if (got < 0) {
    *closed = true;
    return;
  }
  if (got == 0) return;
  if (std::memchr(c.request + c.received, '\n', static_cast<size_t>(got)) != nullptr) {
    c.requestLine = true;
  }
  c.received += got;
  c.request[c.received] = '\0';
  c.lastData = now;
  if (handler_ != nullptr) {
    char response[kAdminResponseSize];
    if (handler_->HandleRequest(c.request, c.received, response, sizeof response)) Respond(c, response);
  } else if (IsGet(c.request, c.received)) {
    Respond(c, kAdminNotFoundText);
  }
}

bool ServiceAdminPort::Poll(Connection& c, uint32_t now) {
  bool closed = false;
  switch (c.phase) {
    case Phase::kReading:
      Read(c, now, &closed);
      break;
    case Phase::kSending:
      SendSome(c);
      break;
    case Phase::kDraining: {
      char scrap[256];
      int32_t got;
      while ((got = SocketRecvfrom(c.socket, scrap, sizeof scrap, 0, nullptr, nullptr)) > 0) {
      }
      closed = got < 0;  // the client closed its side, or the connection failed
      break;
    }
  }
  // One limit from the accept for every phase: a client that trickles bytes, never reads or
  // never closes must not hold one of the five places. A request line must come sooner.
  if (c.phase == Phase::kReading && !c.requestLine &&
      TicksSince(now, c.accepted) > static_cast<int32_t>(kAdminRequestLineLimitMs)) {
    return false;
  }
  return !closed && TicksSince(now, c.accepted) <= static_cast<int32_t>(kAdminConnectionLimitMs);
}

void ServiceAdminPort::Update() {
  if (socket_ == nullptr) return;
  const uint32_t now = GetSdkTick();
  Accept(now);
  for (int32_t i = 0; i < count_;) {
    if (Poll(connections_[i], now)) {
      ++i;
    } else {
      CloseAt(i);
    }
  }
}
