#pragma once

class RtcBlock;

// TODO(pending): the relocation-table resource type (its records are not read yet); declared
// for the start-up and shutdown lists.
void RelocationTables_Init();
// Releases the held block.
void RelocationTables_Shutdown();
// The one relocation-block holder: empty at start, it adopts one block at a time (with
// RelocationTables_FreeBuffer as the free callback) and keeps it until released.
RtcBlock* RelocationTables_GetHolder();
// Releases the held block (the level's "Unload Relocation" load step); an empty holder stays
// empty.
void RelocationTables_ReleaseBlock();
// The holder's free callback: returns a block to the SYSTEM pool.
void RelocationTables_FreeBuffer(void* buffer);
