#include "logic/level_logic.h"

#include "logic/mp_bomb.h"

// TODO(pending): nothing to start, reset or release yet.

void NodeValueTable_Clear() {}
void ObjectiveList_Reset() {}
void ObjectiveList_LevelEnd() {}
void ObjectiveEntities_LevelEnd() { ClearBombTargets(); }
int32_t ObjectiveList_ResultValue() { return 0; }
