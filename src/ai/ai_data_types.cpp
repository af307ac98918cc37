#include "ai/ai_data_types.h"

#include "anim/runtime_rigs/mmg_definitions.h"

void TacticsListType_Register() {}
void TacticsListType_Unregister() {}
void TacticsLists_Free() {}

void ArchetypeType_Register() {}
void ArchetypeType_Unregister() {}
void ArchetypeType_FreeRecords() {}

void MMGDefinitionType_Register() {}
void MMGDefinitionType_Unregister() {}
void MMGDefinitionType_FreeRecords() { MMGDefinitionTable::Get().Clear(); }
