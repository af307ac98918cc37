#pragma once

#include <cstdint>

// What a level's start, level change and teardown call here. The level code calls them in the
// order that its lists fix.

// TODO(pending): the node value table; nothing to clear yet.
void NodeValueTable_Clear();
// The objective list back to its empty form (the list itself is static).
void ObjectiveList_Reset();
void ObjectiveList_LevelEnd();
// The objective entities' end of the level: the bomb targets' table; the objective nodes go
// with their level objects.
void ObjectiveEntities_LevelEnd();

// The objective list's result value of the finished mission: 1 when every written entry is
// shown, else 0.
int32_t ObjectiveList_ResultValue();
