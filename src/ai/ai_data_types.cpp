#include "ai/ai_data_types.h"

#include "ai/soldier_ai_parts.h"
#include "ai/tactics.h"
#include "anim/runtime_rigs/mmg_definitions.h"

void TacticsListType_Register() { TacticsList_RegisterType(); }
void TacticsListType_Unregister() { TacticsList_UnregisterType(); }
void TacticsLists_Free() { TacticsList_Clear(); }

void ArchetypeType_Register() {}
void ArchetypeType_Unregister() {}
// The next level warns again of a soldier without an archetype.
void ArchetypeType_FreeRecords() { Archetype_RearmWarning(); }

void MMGDefinitionType_Register() {}
void MMGDefinitionType_Unregister() {}
void MMGDefinitionType_FreeRecords() { MMGDefinitionTable::Get().Clear(); }
