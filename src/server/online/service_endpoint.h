#pragma once

#include <cstdint>
#include <string>

// Where the online service is reached: the settings AGFX_SERVICE_HOST and AGFX_SERVICE_PORT
// (environment, every build) replace the built-in host and region port. A host that begins
// with '*' is reached securely on the port plus 1.

struct ServiceEndpointSettings {
  bool hasHost = false;
  std::string host;
  bool hasPort = false;
  uint32_t port = 0;
};

// Reads and checks both settings against the default host (for the "*" port rule). Refused:
// a host empty, over 63 characters or other than letters, digits, '.' and '-' after the '*';
// a port outside 1..65535, or 65535 for a secure host. False with the reason in `error`.
bool ReadServiceEndpointSettings(const char* defaultHost, ServiceEndpointSettings* settings,
                                 std::string* error);

// The start-up check: a refused setting is reported on standard error; false then.
bool ValidateServiceEndpointSettings(const char* defaultHost);
