#include "server/data/stats_file.h"

void CreateStatsFileWriter() {}  // TODO(pending): statistics file
void DeleteStatsFileWriter() {}  // TODO(pending): statistics file
