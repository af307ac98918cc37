#pragma once

// The objectives' message table that tests/tools/objective_cases.py writes from the Python
// client: each named message's bits, which the server's own messages must equal.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/link/net_sender.h"

namespace objective_cases {

struct TableMessage {
  std::vector<uint8_t> bytes;
  int bits = -1;
};

inline TableMessage Find(const std::string& name) {
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/net/data/objective_message_cases.txt");
  EXPECT_TRUE(in) << "the table of tests/tools/objective_cases.py";
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string row, hex;
    TableMessage m;
    fields >> row >> hex >> m.bits;
    if (row != name) continue;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
      m.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return m;
  }
  ADD_FAILURE() << "no row " << name;
  return {};
}

// The sent message holds exactly the row's bits.
inline void ExpectRow(const std::string& name, const SentMessage& sent) {
  const TableMessage row = Find(name);
  SCOPED_TRACE(name);
  ASSERT_EQ(sent.bits, row.bits);
  for (int bit = 0; bit < row.bits; ++bit) {
    const int have = (sent.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
    const int want = (row.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
    ASSERT_EQ(have, want) << "bit " << bit;
  }
}

}  // namespace objective_cases
