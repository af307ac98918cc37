#include "server/online/service_endpoint.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/debug_output.h"

namespace {

constexpr const char* kHostSetting = "AGFX_SERVICE_HOST";
constexpr const char* kPortSetting = "AGFX_SERVICE_PORT";
// The lobby transport keeps host names of up to 63 characters; a longer one would be cut
// into another host's name.
constexpr size_t kMaxHostName = 63;
constexpr uint32_t kMaxPort = 65535;

bool GoodHost(const std::string& host) {
  const size_t begin = !host.empty() && host[0] == '*' ? 1 : 0;
  const size_t length = host.size() - begin;
  if (length == 0 || length > kMaxHostName) return false;
  for (size_t n = begin; n < host.size(); ++n) {
    const unsigned char c = static_cast<unsigned char>(host[n]);
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool ParsePort(const char* text, uint32_t* port) {
  if (*text == '\0' || std::strlen(text) > 5) return false;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (value < 1 || value > kMaxPort) return false;
  *port = value;
  return true;
}

}  // namespace

bool ReadServiceEndpointSettings(const char* defaultHost, ServiceEndpointSettings* settings,
                                 std::string* error) {
  *settings = ServiceEndpointSettings{};
  if (const char* host = std::getenv(kHostSetting)) {
    if (!GoodHost(host)) {
      *error = std::string("Error: ") + kHostSetting +
               " must be a host name of 1 to 63 letters, digits, '.' and '-', with an optional "
               "leading '*'";
      return false;
    }
    settings->hasHost = true;
    settings->host = host;
  }
  if (const char* port = std::getenv(kPortSetting)) {
    if (!ParsePort(port, &settings->port)) {
      *error = std::string("Error: ") + kPortSetting + " must be a number from 1 to 65535";
      return false;
    }
    settings->hasPort = true;
  }
  if (settings->hasPort && settings->port == kMaxPort) {
    const std::string host = settings->hasHost ? settings->host : (defaultHost ? defaultHost : "");
    if (!host.empty() && host[0] == '*') {
      *error = std::string("Error: ") + kPortSetting +
               " must be below 65535 for a secure host, which is reached on the port plus 1";
      return false;
    }
  }
  return true;
}

bool ValidateServiceEndpointSettings(const char* defaultHost) {
  ServiceEndpointSettings settings;
  std::string error;
  if (ReadServiceEndpointSettings(defaultHost, &settings, &error)) return true;
  HostDebugOutput(error.c_str());
  return false;
}
