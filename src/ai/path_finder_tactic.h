#pragma once

// The path-finder tactic: sends the soldier to its squad position, also when it already stands
// there. Main thread only.

#include <cstdint>

#include "ai/tactics.h"

// The timer-block key the tactic writes.
constexpr uint32_t kPathFinderTimerKey = 6u;

class CPathFinderTactic final : public CTactic {
 public:
  explicit CPathFinderTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
};
