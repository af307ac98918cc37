/*
 * Forwards the level's start and end steps to the objective list and the bomb targets, keeping no
 * state itself.
 */
#include "logic/level_logic.h"

#include "logic/mp_bomb.h"
#include "logic/objective_list.h"

void NodeValueTable_Clear() {}
void ObjectiveList_Reset() { ObjectiveList::Instance().Reset(); }
void ObjectiveList_LevelEnd() { ObjectiveList::Instance().Reset(); }
void ObjectiveEntities_LevelEnd() { ClearBombTargets(); }
int32_t ObjectiveList_ResultValue() { return ObjectiveList::Instance().AreAllComplete() ? 1 : 0; }
