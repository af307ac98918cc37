#pragma once

// The level's scripted gags and nav points: two node types of the world build that fill
// look-up tables instead of making runtime objects. "Action" objects become the actions of
// one gag per gag name, ordered by index; "NavPoint" objects are found by their number. Both
// tables are filled while the world is built and emptied when the level goes. Also the table
// of action makers by class name hash. Main thread only.

#include <cstddef>
#include <cstdint>

#include "object/entity/script_entity.h"

struct WorldEntry;

// Properties of an "Action" object.
constexpr uint32_t kPropGagName = 0x2B2FED0Fu;      // "GagName"
constexpr uint32_t kPropActionIndex = 0xECEA0CC7u;  // "ActionIndex"

// ---- action makers ----

using GagActionMaker = CGagAction* (*)(WorldEntry* entry);
struct GagActionMakerRow {
  uint32_t classHash;
  GagActionMaker make;
};
// The maker table's fixed size: the rows built in and those the level logic adds.
constexpr std::size_t kGagActionMakerRows = 39;

// Null for a class without maker; rows are searched in order.
GagActionMaker GagAction_FindMaker(uint32_t classHash);
// Appends the rows in order. A class that has a row already, a null maker or a row past the
// table's size is refused with a line on "general"; answers the number of rows added.
std::size_t GagAction_RegisterMakers(const GagActionMakerRow* rows, std::size_t count);
std::size_t GagAction_MakerCount();
// Back to the rows built in (tests, which register rows of their own).
void GagAction_ResetMakers();

// ---- gags ----

// The "Action" node type: makes the action of the entry's class (null without a row) and
// adds it to the gag its "GagName" names, at its "ActionIndex".
void GagAction_Register(WorldEntry* entry);
// Creates the gag on first use. Without a registry the action is deleted.
void GagRegistry_AddAction(CGagAction* action, const char* gagName, int32_t index);
// Level load: an empty registry, its look-up installed for the script entities. A registry
// that exists already is emptied.
bool GagRegistry_Create();
// Level unload: every gag with its actions, then the registry.
void GagRegistry_Destroy();
// Deletes the gags only (a reload of the level).
void GagRegistry_Clear();
bool GagRegistry_IsCreated();
// Null when there is no such gag (or no registry).
CScriptedGag* GagRegistry_FindGag(uint32_t nameHash);
bool ScriptedGag_Exists(uint32_t nameHash);
// Through the entity's own start operation; callers check ScriptedGag_Exists first.
void ScriptEntity_StartGagByName(CScriptEntity* entity, const char* gagName, int32_t argument);

struct GagRegistryCounts {
  std::size_t gags = 0;
  std::size_t actions = 0;  // null ones included
  std::size_t nullActions = 0;
  std::size_t navPoints = 0;  // "NavPoint" objects built, replaced ones included
};
GagRegistryCounts GagRegistry_Counts();
// One "general" line with the counts, after the level's world is built.
void GagRegistry_PrintSummary(const char* levelName);

// ---- nav points ----

// The "NavPoint" node type: enters the entry under its "ID" (0 when absent); a later entry
// with the same number replaces the earlier one.
void NavPoint_Register(WorldEntry* entry);
WorldEntry* NavPoint_Find(int32_t id);
void NavPoints_Clear();
// Distinct numbers in the table.
std::size_t NavPoint_Count();
