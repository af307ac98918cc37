#pragma once

// TODO(pending): the detail counts of the 18 statistic kinds.
void InitStatDetailCounts();
