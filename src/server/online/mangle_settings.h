#pragma once

#include <string>

// Where the address demangler is reached: the setting AGFX_DEMANGLER_HOST (environment), else
// the online service's host without its leading '*' (ConnApi's own default). Port 3658.

struct MangleHostSetting {
  bool hasHost = false;
  std::string host;
};

// Reads and checks the setting. Refused: a host empty, over 47 characters (ConnApi keeps 48
// with the terminator; a cut name would reach another host) or other than letters, digits,
// '.' and '-' (a '*' means nothing to plain HTTP). False with the reason in `error`.
bool ReadMangleHostSetting(MangleHostSetting* setting, std::string* error);

// Hands the setting to ConnApi for the ConnApis created from now on. A refused setting is
// logged once per call and false is returned: the caller then turns demangling off, so that
// lookups never go to a host the operator did not name.
bool ApplyMangleHostSetting();
