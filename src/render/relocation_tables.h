#pragma once

// TODO(pending): the relocation-table resource type; declared for the start-up and shutdown lists.
void RelocationTables_Init();
void RelocationTables_Shutdown();
// Releases the held relocation block (the level's "Unload Relocation" load step).
// TODO(pending): the render side holds no block yet, so there is nothing to release.
void RelocationTables_ReleaseBlock();
