#pragma once

// The mounted-gun definition table the AI owns: records keyed by their first word. Only its
// three accessors exist so far; nothing fills it yet, so every look-up answers null.

#include <cstdint>

struct MMGDefinition {
  uint32_t key = 0;
};

class MMGDefinitionTable {
 public:
  static MMGDefinitionTable& Get();
  // The first record whose key equals `key`, or null.
  const MMGDefinition* Find(uint32_t key) const;
  // Frees the records to their pool and zeroes the counts.
  void Clear();
  uint32_t Count() const { return count_; }

 private:
  MMGDefinition* records_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};
