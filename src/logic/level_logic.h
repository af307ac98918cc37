#pragma once

#include <cstdint>

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void NodeValueTable_Clear();
void ObjectiveList_Reset();
void ObjectiveList_LevelEnd();
void ObjectiveEntities_LevelEnd();

// The objective list's result value of the finished mission.
int32_t ObjectiveList_ResultValue();
