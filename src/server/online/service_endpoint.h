#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the online service's parts are reached, as the environment may say: the settings
// AGFX_SERVICE_HOST and AGFX_SERVICE_PORT replace the built-in host and region port (a host
// that begins with '*' is reached securely on the port plus 1), AGFX_DEMANGLER_HOST names the
// address demangler and AGFX_PORT_TEST_HOST the port-test server. Every host name is checked
// by one rule, and the start-up refuses a bad setting as it refuses a bad command line.

// A host-name setting: the longest name its reader keeps (a longer one would be cut into
// another host's name), and whether it may carry the lobby's secure mark, a leading '*'.
struct HostNameRule {
  const char* setting;
  size_t maxLength;  // without the '*'
  bool secureMarkAllowed;
};

// The lobby transport keeps 63 characters, ConnApi's demangler host 47 and the host-name
// lookup of the port-test server 63.
extern const HostNameRule kServiceHostRule;
extern const HostNameRule kDemanglerHostRule;
extern const HostNameRule kPortTestHostRule;

// Reads the setting of a rule: letters, digits, '.' and '-' only, 1 to maxLength of them
// after the optional '*'. Unset: true with `*set` false and `host` empty. Refused: false with
// the reason in `error` ("Error: <setting> must be ...").
bool ReadHostSetting(const HostNameRule& rule, bool* set, std::string* host, std::string* error);

struct ServiceEndpointSettings {
  bool hasHost = false;
  std::string host;
  bool hasPort = false;
  uint32_t port = 0;
};

// Reads and checks the service's host and port against the default host (for the "*" port
// rule). Refused: the host by its rule; a port outside 1..65535, or 65535 for a secure host.
// False with the reason in `error`.
bool ReadServiceEndpointSettings(const char* defaultHost, ServiceEndpointSettings* settings,
                                 std::string* error);

// The start-up check of every setting above: the first refused one is reported on standard
// error, and false comes back.
bool ValidateServiceEndpointSettings(const char* defaultHost);
