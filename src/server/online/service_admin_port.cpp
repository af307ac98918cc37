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
  while (answeredCount_ > 0) CloseAnsweredAt(answeredCount_ - 1);
  if (socket_ != nullptr) SocketClose(socket_);
  socket_ = nullptr;
  port_ = 0;
  handler_ = nullptr;
}

void ServiceAdminPort::CloseAt(int32_t index) {
  Connection& c = connections_[index];
  if (c.socket != nullptr) SocketClose(c.socket);
  for (int32_t i = index; i + 1 < count_; ++i) connections_[i] = connections_[i + 1];
  --count_;
  connections_[count_] = Connection{};
}

void ServiceAdminPort::CloseAnsweredAt(int32_t index) {
  Answered& a = answered_[index];
  if (a.socket != nullptr) SocketClose(a.socket);
  for (int32_t i = index; i + 1 < answeredCount_; ++i) {
    answered_[i] = std::move(answered_[i + 1]);
  }
  --answeredCount_;
  answered_[answeredCount_] = Answered{};
}

void ServiceAdminPort::Accept(uint32_t now) {
  // Every connection in a place still waits for its request (an answered one has left), and
  // one that may never send must not keep a new one out: the oldest makes room. List order
  // is accept order.
  const bool full = count_ >= kAdminPortConnections;
  sockaddr_in from{};
  int32_t fromLength = sizeof from;
  SocketRecord* accepted = SocketAccept(socket_, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (accepted == nullptr) return;
  if (full) CloseAt(0);
  Connection& c = connections_[count_++];
  c = Connection{};
  c.socket = accepted;
  c.lastData = now;
  c.accepted = now;
}

void ServiceAdminPort::Answer(Connection& c, const char* text, uint32_t now) {
  if (answeredCount_ >= kAdminAnsweredConnections) CloseAnsweredAt(0);
  Answered& a = answered_[answeredCount_++];
  a = Answered{};
  a.socket = c.socket;
  c.socket = nullptr;
  // The text goes without its terminator: a zero byte after the document is no HTTP.
  a.response = text;
  a.answeredAt = now;
  SendSome(a);
}

void ServiceAdminPort::SendSome(Answered& a) {
  while (!a.response.empty()) {
    const int32_t sent = SocketSendto(a.socket, a.response.data(),
                                      static_cast<int32_t>(a.response.size()), 0, nullptr, 0);
    if (sent <= 0) return;  // the rest goes on a later update
    a.response.erase(0, static_cast<size_t>(sent));
  }
  // Shut only the sending side and read on: closing with unread data would send a reset,
  // which can destroy the page at the client before it has read it.
  SocketShutdown(a.socket, SHUT_WR);
  a.draining = true;
}

bool ServiceAdminPort::Read(Connection& c, uint32_t now) {
  const int32_t room = kAdminRequestSize - 1 - c.received;
  const int32_t got = SocketRecvfrom(c.socket, c.request + c.received, room, 0, nullptr, nullptr);
  if (got < 0) return false;
  if (got == 0) return true;
  if (std::memchr(c.request + c.received, '\n', static_cast<size_t>(got)) != nullptr) {
    c.requestLine = true;
  }
  c.received += got;
  c.request[c.received] = '\0';
  c.lastData = now;
  if (handler_ != nullptr) {
    char response[kAdminResponseSize];
    if (handler_->HandleRequest(c.request, c.received, response, sizeof response)) {
      Answer(c, response, now);
      return false;
    }
  } else if (IsGet(c.request, c.received)) {
    Answer(c, kAdminNotFoundText, now);
    return false;
  }
  return true;
}

bool ServiceAdminPort::Poll(Connection& c, uint32_t now) {
  if (!Read(c, now)) return false;
  // A client that trickles bytes must not hold one of the five places; a request line must
  // come sooner than that.
  if (!c.requestLine &&
      TicksSince(now, c.accepted) > static_cast<int32_t>(kAdminRequestLineLimitMs)) {
    return false;
  }
  return TicksSince(now, c.accepted) <= static_cast<int32_t>(kAdminConnectionLimitMs);
}

bool ServiceAdminPort::PollAnswered(Answered& a, uint32_t now) {
  if (!a.draining) SendSome(a);
  if (a.draining) {
    char scrap[256];
    int32_t got;
    while ((got = SocketRecvfrom(a.socket, scrap, sizeof scrap, 0, nullptr, nullptr)) > 0) {
    }
    // The client closed its side, or the connection failed.
    if (got < 0) return false;
  }
  // A client that neither reads nor closes loses the rest of its answer.
  return TicksSince(now, a.answeredAt) <= static_cast<int32_t>(kAdminAnswerLimitMs);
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
  for (int32_t i = 0; i < answeredCount_;) {
    if (PollAnswered(answered_[i], now)) {
      ++i;
    } else {
      CloseAnsweredAt(i);
    }
  }
}
