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
