/*
 * Reads the service's host and port overrides from the environment and checks them before anything
 * connects. ReadHostSetting applies one HostNameRule to one variable, and
 * ReadServiceEndpointSettings adds the port and the rule that ties port and host together.
 * ValidateServiceEndpointSettings runs all the checks at start-up and prints the first error.
 */
#include "server/online/service_endpoint.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/debug_output.h"
#include "online/links/conn_api.h"
#include "online/sockets/socket_lookup.h"

const HostNameRule kServiceHostRule{"AGFX_SERVICE_HOST", 63, true};
// One less than the buffer size, which leaves room for the terminating zero.
const HostNameRule kDemanglerHostRule{"AGFX_DEMANGLER_HOST", kConnApiHostSize - 1, false};
const HostNameRule kPortTestHostRule{"AGFX_PORT_TEST_HOST", sizeof(SocketLookupRecord::name) - 1,
                                     false};

namespace {

constexpr const char* kPortSetting = "AGFX_SERVICE_PORT";
constexpr uint32_t kMaxPort = 65535;

// The mark is skipped before counting, so "*a.b" has length 3 and a lone "*" has length 0 and is
// refused. Where the mark is not allowed, the '*' stays in the name and fails the character test.
bool GoodHost(const HostNameRule& rule, const std::string& host) {
  const size_t begin = rule.secureMarkAllowed && !host.empty() && host[0] == '*' ? 1 : 0;
  const size_t length = host.size() - begin;
  if (length == 0 || length > rule.maxLength) return false;
  for (size_t n = begin; n < host.size(); ++n) {
    // isalnum is undefined for negative values, which a plain char above 127 can be.
    const unsigned char c = static_cast<unsigned char>(host[n]);
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool ParsePort(const char* text, uint32_t* port) {
  // Five digits at most keep value at 99999 or less, so the sum below cannot overflow. "65536"
  // passes here and is refused by the range check; "00080" reads as 80.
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

bool ReadHostSetting(const HostNameRule& rule, bool* set, std::string* host, std::string* error) {
  *set = false;
  host->clear();
  const char* value = std::getenv(rule.setting);
  // Unset is fine, but a variable set to an empty string goes on to GoodHost and is refused for
  // its zero length.
  if (value == nullptr) return true;
  if (!GoodHost(rule, value)) {
    *error = std::string("Error: ") + rule.setting + " must be a host name of 1 to " +
             std::to_string(rule.maxLength) + " letters, digits, '.' and '-'" +
             (rule.secureMarkAllowed ? ", with an optional leading '*'" : "");
    return false;
  }
  *set = true;
  *host = value;
  return true;
}

bool ReadServiceEndpointSettings(const char* defaultHost, ServiceEndpointSettings* settings,
                                 std::string* error) {
  *settings = ServiceEndpointSettings{};
  if (!ReadHostSetting(kServiceHostRule, &settings->hasHost, &settings->host, error)) {
    return false;
  }
  if (const char* port = std::getenv(kPortSetting)) {
    if (!ParsePort(port, &settings->port)) {
      *error = std::string("Error: ") + kPortSetting + " must be a number from 1 to 65535";
      return false;
    }
    settings->hasPort = true;
  }
  if (settings->hasPort && settings->port == kMaxPort) {
    // The port may be set without a host, so the default host decides whether the connection is a
    // secure one. At 65535 the port plus 1 would be 65536, which is no port.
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
  std::string error;
  ServiceEndpointSettings settings;
  bool ok = ReadServiceEndpointSettings(defaultHost, &settings, &error);
  for (const HostNameRule* rule : {&kDemanglerHostRule, &kPortTestHostRule}) {
    bool set = false;
    std::string host;
    // The && skips the remaining reads after a failure, so error keeps the first reason.
    ok = ok && ReadHostSetting(*rule, &set, &host, &error);
  }
  if (ok) return true;
  HostDebugOutput(error.c_str());
  return false;
}
