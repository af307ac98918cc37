#pragma once

#include <net/if.h>

#include <cstring>

// True when the process sees no network interface but the loopback, as inside the private
// network namespace that tools/netns/isolated makes.
inline bool OnlyLoopbackInterface() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool only = true;
  for (const struct if_nameindex* entry = names; entry->if_index != 0; ++entry) {
    only = only && std::strcmp(entry->if_name, "lo") == 0;
  }
  if_freenameindex(names);
  return only;
}

// Set in the environment of a test program started again inside its private namespace.
constexpr const char* kPrivateNetworkMarker = "AGFX_PRIVATE_NETWORK";

// Brings the loopback of a fresh network namespace up; false when it cannot.
bool BringLoopbackUp();

// For tests of a program that otherwise runs on the host's network: outside a private
// namespace the current test runs again inside `unshare -rn`, its outcome is checked there
// and true comes back (the caller returns). Inside one, false: the test goes on.
bool RanInPrivateNetwork();
