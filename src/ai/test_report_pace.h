#pragma once

#include <cstdint>

class CSoldierAI;

// The test build's reports of what a soldier's tactics decide come at most once per so many of
// its full updates, per soldier and per report: the off-line tests follow a walk by them, and a
// line each frame would drown the log.
#if defined(AGFX_TEST_HOOKS)
// True when `report` has not been said of `ai` within the last `every` full updates (or ever);
// the report then counts as said now. A new AI at a released one's address starts from a lower
// count, which also counts as due. Main thread only.
bool TestReport_Due(const void* report, const CSoldierAI* ai, int32_t every);
#endif
