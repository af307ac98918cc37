#include "server/level/level_data.h"

void CreateLevelDataTables() {}  // TODO(pending): common and level data types
void DeleteLevelDataTables() {}  // TODO(pending): common and level data types
