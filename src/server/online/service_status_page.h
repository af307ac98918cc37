#pragma once

#include <cstddef>
#include <cstdint>

// The request handler of the admin port: keeps the last status document that the service
// interface reported and answers every request that starts with "GET" with it.

class AdminPageHandler {
 public:
  virtual ~AdminPageHandler() = default;
  // True when the response buffer holds a terminated response to send.
  virtual bool HandleRequest(const char* request, int32_t requestLength, char* response,
                             int32_t responseSize) = 0;
};

constexpr int kStatusPageSize = 2048;

class ServiceStatusPage : public AdminPageHandler {
 public:
  bool HandleRequest(const char* request, int32_t requestLength, char* response,
                     int32_t responseSize) override;
  // Appended to the status document; empty here.
  virtual const char* ExtraStatusText() const { return ""; }
  // Builds the page; names[0] is the server's own entry, names[1..playerCount-1] the players.
  // Returns the characters written.
  virtual int32_t ReportStatus(const char* application, const char* version, int32_t linkPort,
                               int32_t adminPort, int32_t pingPort, const char* message,
                               int32_t maxPlayers, int32_t playerCount, const char* const* names);

  const char* Page() const { return page_; }

 private:
  bool started_ = false;  // the first report sets the start
  uint32_t lastTick_ = 0;
  uint64_t uptime_ = 0;   // milliseconds; the 32-bit tick wraps in 49.7 days
  char page_[kStatusPageSize] = {};
};

// The program's one status page, the service interface's default status listener.
ServiceStatusPage& GetServiceStatusPage();

