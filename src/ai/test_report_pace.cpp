/*
 * Remembers, for each pair of report and soldier, the full-update count at which the report was
 * last let through, and refuses it until `every` more have passed.
 */
#include "ai/test_report_pace.h"

#if defined(AGFX_TEST_HOOKS)
#include <map>
#include <utility>

#include "ai/soldier_ai.h"

bool TestReport_Due(const void* report, const CSoldierAI* ai, int32_t every) {
  static std::map<std::pair<const void*, const CSoldierAI*>, int32_t> lastSaid;
  const int32_t updates = ai->FullUpdates();
  const auto key = std::make_pair(report, ai);
  const auto last = lastSaid.find(key);
  if (last != lastSaid.end() && updates >= last->second && updates < last->second + every) {
    return false;
  }
  lastSaid[key] = updates;
  return true;
}
#endif
