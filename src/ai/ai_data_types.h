#pragma once

// The AI's data types of the resource stream: "TacticsListType" (ai/tactics.h),
// "ArchetypeType" and "MMGDefinitionType". TODO(pending): Archetype and mounted-gun data
// types: until then no archetype handler is registered, so those records stay with the
// default handler, and only the mounted-gun table (which nothing fills yet) has a record
// array to free. Main thread only.

void TacticsListType_Register();
void TacticsListType_Unregister();
void TacticsLists_Free();

void ArchetypeType_Register();
void ArchetypeType_Unregister();
void ArchetypeType_FreeRecords();

void MMGDefinitionType_Register();
void MMGDefinitionType_Unregister();
// The mounted-gun definitions' record array freed, its counts 0; again is harmless.
void MMGDefinitionType_FreeRecords();
