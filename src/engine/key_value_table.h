#pragma once

#include <cstddef>
#include <cstdint>

// Small fixed tables that map a 32-bit key (a string id, a name hash) to a value.
template <typename Value>
struct KeyValue {
  uint32_t key;
  Value value;
};

// The value of the first row with the key; `otherwise` when no row has it.
template <typename Value, std::size_t N>
Value LookupKey(const KeyValue<Value> (&table)[N], uint32_t key, Value otherwise) {
  for (const KeyValue<Value>& row : table) {
    if (row.key == key) return row.value;
  }
  return otherwise;
}
