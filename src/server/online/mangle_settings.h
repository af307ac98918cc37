#pragma once

#include <string>

// Where the address demangler is reached: the setting AGFX_DEMANGLER_HOST (environment, by the
// host-name rule of service_endpoint.h), else the online service's host without its leading
// '*' (ConnApi's own default). Port 3658.

struct MangleHostSetting {
  bool hasHost = false;
  std::string host;
};

// Reads and checks the setting (letters, digits, '.' and '-', 1 to 47 of them: ConnApi keeps
// 48 with the terminator, and a '*' means nothing to plain HTTP). False with the reason in
// `error`.
bool ReadMangleHostSetting(MangleHostSetting* setting, std::string* error);

// Hands the setting to ConnApi for the ConnApis created from now on. The start-up has refused
// a bad setting already; should one be read here all the same, false comes back and the caller
// turns demangling off, so that lookups never go to a host the operator did not name.
bool ApplyMangleHostSetting();
