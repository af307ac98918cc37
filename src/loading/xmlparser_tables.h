#pragma once

// The small fixed tables of the XML vocabularies: hashes that map to values, and hash lists.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/key_value_table.h"

// Names that several vocabularies read.
constexpr uint32_t kXmlValueAttribute = 0xEA239A84u;  // "VALUE"
constexpr uint32_t kXmlNameAttribute = 0x68B693B2u;   // "NAME"
// Coordinates: x, y, z and the fourth value.
constexpr uint32_t kXmlAxes[4] = {0xB7B2364Bu, 0xC0B506DDu, 0x59BC5767u, 0x270D2BDAu};
constexpr uint32_t kXmlLevelElement = 0x6DBE0EA3u;  // "level"
constexpr uint32_t kXmlUnlockRoot = 0x0B65AF27u;
constexpr uint32_t kXmlHavokRoot = 0x73D7421Du;
// A number of an entry or an unlock.
constexpr uint32_t kXmlNumberAttribute = 0x11D3633Au;
// The three difficulty names: the easy one, "Normal" and the hard one.
constexpr uint32_t kXmlDifficulties[3] = {0x7FF77723u, 0xD17DAF62u, 0xF780F266u};

using XmlKeyValue = KeyValue<int32_t>;

// The place of a hash in a list; -1 when it is not there.
template <size_t N>
int32_t XmlIndexOf(const uint32_t (&hashes)[N], uint32_t hash) {
  const auto* found = std::find(std::begin(hashes), std::end(hashes), hash);
  return found == std::end(hashes) ? -1 : static_cast<int32_t>(found - std::begin(hashes));
}

template <size_t N>
bool XmlContains(const uint32_t (&hashes)[N], uint32_t hash) {
  return XmlIndexOf(hashes, hash) >= 0;
}
