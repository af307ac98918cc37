#include "server/player_stats.h"

void InitStatDetailCounts() {}  // TODO(pending): statistics records
