/*
 * Sorts "Action" and "NavPoint" entries into two look-up tables: scripted gags by name hash and
 * nav points by number. Two node types, registered during static initialisation, name
 * GagAction_Register and NavPoint_Register as their handlers. The first picks a maker by class
 * name hash and passes the new action to GagRegistry_AddAction, which finds or creates the gag.
 * GagRegistry_Create has to come before the entries, since an action that arrives without a
 * registry is deleted. It also installs the look-up through which script entities find gags. The
 * nav points live outside the registry and have their own clear.
 */
#include "object/entity/gag_registry.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/name_hash.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/gag_registry_actions.h"
#include "platform/print.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

// ---- makers ----

// The rows built in; the level logic's gag actions join them at start-up.
const GagActionMakerRow kGagActionMakers[] = {
    {kActionFadeClass, GagFade_Make},
    {kActionMessageClass, GagSendMessages_Make},
    {kActionReturnClass, GagStop_Make},
    {kActionWaitClass, GagWait_Make},
    {kGroupBroadcastActionClass, GroupBroadcastAction_Make},
};
constexpr std::size_t kGagActionBuiltInCount =
    sizeof kGagActionMakers / sizeof kGagActionMakers[0];
// Five rows are built in, which leaves 34 of the 39 for GagAction_RegisterMakers.
static_assert(kGagActionBuiltInCount <= kGagActionMakerRows, "the built-in rows fit");

struct GagActionMakerTable {
  GagActionMakerRow rows[kGagActionMakerRows];
  // Rows below count are in use; a search must stop there, as the rest hold a null maker.
  std::size_t count;
};

GagActionMakerTable MakeBuiltInMakerTable() {
  GagActionMakerTable table{};
  for (const GagActionMakerRow& row : kGagActionMakers) table.rows[table.count++] = row;
  return table;
}

// Rows only ever join before the first level, on the main thread.
GagActionMakerTable& GagActionMakers() {
  // Built on the first call, so rows can be added even during static initialisation, whatever the
  // order in which the source files are initialised.
  static GagActionMakerTable table = MakeBuiltInMakerTable();
  return table;
}

// ---- gags ----

// Sorted by name hash compared as signed, as the level's other tables are.
struct GagRegistry {
  // The gags are held by raw pointer and belong to the registry. Each key occurs once, because
  // GagRegistry_AddAction inserts only after the search has missed.
  std::vector<std::pair<int32_t, CScriptedGag*>> gags;
};

GagRegistry* gGagRegistry = nullptr;

using GagRegistryPair = std::pair<int32_t, CScriptedGag*>;

// Gives the first pair whose key is not below the one sought: either the match or the place to
// insert it. The order is signed, so hash 0xFFFFFFFE counts as -2 and sorts before hash 1; every
// search and insertion has to use this same order.
std::vector<GagRegistryPair>::iterator GagRegistryLowerBound(GagRegistry& registry,
                                                             int32_t key) {
  return std::lower_bound(
      registry.gags.begin(), registry.gags.end(), key,
      [](const GagRegistryPair& pair, int32_t k) { return pair.first < k; });
}

void GagRegistryDeleteGags(GagRegistry& registry) {
  std::vector<GagRegistryPair> gags;
  // The registry is empty before the first gag goes, so a look-up made from a destructor finds
  // nothing instead of a gag already destroyed.
  gags.swap(registry.gags);
  for (GagRegistryPair& pair : gags) DestroyInPool(kPoolGame, pair.second);
}

// ---- nav points ----

std::map<int32_t, WorldEntry*>& NavPointTable() {
  static std::map<int32_t, WorldEntry*> table;
  return table;
}
// Objects entered since the last clear, replaced ones included.
std::size_t gNavPointsBuilt = 0;

// ---- node types ----

NodeType gGagActionNodeType;
NodeType gNavPointNodeType;
// The constant exists for its initialiser, which registers both node types before anything asks
// for them by name; its value is not read.
[[maybe_unused]] const bool gGagNodeTypesRegistered = [] {
  NodeType_Register(&gGagActionNodeType, "Action", GagAction_Register);
  NodeType_Register(&gNavPointNodeType, "NavPoint", NavPoint_Register);
  return true;
}();

}  // namespace

// ---- makers ----

GagActionMaker GagAction_FindMaker(uint32_t classHash) {
  const GagActionMakerTable& table = GagActionMakers();
  for (std::size_t i = 0; i < table.count; ++i) {
    if (table.rows[i].classHash == classHash) return table.rows[i].make;
  }
  return nullptr;
}

std::size_t GagAction_RegisterMakers(const GagActionMakerRow* rows, std::size_t count) {
  GagActionMakerTable& table = GagActionMakers();
  std::size_t added = 0;
  // A null row array adds nothing, whatever the count says.
  for (std::size_t i = 0; rows != nullptr && i < count; ++i) {
    const GagActionMakerRow& row = rows[i];
    // The first reason that applies is the one printed. The duplicate test reads the live table,
    // so the second of two equal classes in one call is refused too, and an added row cannot
    // override a built-in one.
    const char* refusal = nullptr;
    if (row.make == nullptr) {
      refusal = "has no maker";
    } else if (GagAction_FindMaker(row.classHash) != nullptr) {
      refusal = "has a maker already";
    } else if (table.count >= kGagActionMakerRows) {
      refusal = "finds the table full";
    }
    if (refusal != nullptr) {
      PRINT_print(kPrintChannelGeneral, "GagAction_RegisterMakers - class 0x%08X %s\n",
                  row.classHash, refusal);
      // A refused row is skipped and the rows after it still get their turn.
      continue;
    }
    table.rows[table.count++] = row;
    ++added;
  }
  return added;
}

std::size_t GagAction_MakerCount() { return GagActionMakers().count; }

void GagAction_ResetMakers() { GagActionMakers() = MakeBuiltInMakerTable(); }

// ---- gags ----

void GagAction_Register(WorldEntry* entry) {
  if (entry == nullptr) return;
  const char* className = entry->GetClassName();
  const GagActionMaker make =
      GagAction_FindMaker(Crc32String(className != nullptr ? className : ""));
  const char* gagName = FlexProp_GetString(entry->instance, kPropGagName);
  const int32_t index = FlexProp_GetInt(entry->instance, kPropActionIndex);
  // A class without a row, or a maker without memory, holds its place as a null action.
  GagRegistry_AddAction(make != nullptr ? make(entry) : nullptr, gagName, index);
}

// Takes over the action on every path: it is either deleted here or handed to the gag. A null
// action is accepted and keeps its index occupied.
void GagRegistry_AddAction(CGagAction* action, const char* gagName, int32_t index) {
  if (gagName == nullptr) gagName = "";
  if (gGagRegistry == nullptr) {
    delete action;
    return;
  }
  const uint32_t hash = Crc32String(gagName);
  const auto key = static_cast<int32_t>(hash);
  // On a miss this is also the insertion place that keeps the table sorted.
  auto at = GagRegistryLowerBound(*gGagRegistry, key);
  if (at == gGagRegistry->gags.end() || at->first != key) {
    CScriptedGag* gag = CreateInPool<CScriptedGag>(kPoolGame, "", hash, gagName);
    if (gag == nullptr) {
      delete action;
      return;
    }
    // Inserting may move the vector's storage, so the iterator is taken anew from the result.
    at = gGagRegistry->gags.insert(at, {key, gag});
  }
  at->second->SetAction(action, index);
}

bool GagRegistry_Create() {
  if (gGagRegistry != nullptr) {
    GagRegistryDeleteGags(*gGagRegistry);
  } else {
    gGagRegistry = CreateInPool<GagRegistry>(kPoolGame, "");
  }
  // Installed even when the registry could not be made; GagRegistry_FindGag then answers null.
  ScriptEntity_InstallGagLookup(GagRegistry_FindGag);
  return gGagRegistry != nullptr;
}

void GagRegistry_Destroy() {
  if (gGagRegistry == nullptr) return;
  // The gags go first, because the registry's vector holds plain pointers and would not delete
  // them itself.
  GagRegistryDeleteGags(*gGagRegistry);
  DestroyInPool(kPoolGame, gGagRegistry);
}

void GagRegistry_Clear() {
  if (gGagRegistry != nullptr) GagRegistryDeleteGags(*gGagRegistry);
}

bool GagRegistry_IsCreated() { return gGagRegistry != nullptr; }

CScriptedGag* GagRegistry_FindGag(uint32_t nameHash) {
  if (gGagRegistry == nullptr) return nullptr;
  // The same cast as on insertion, so that the key compares equal to the stored one.
  const auto key = static_cast<int32_t>(nameHash);
  const auto at = GagRegistryLowerBound(*gGagRegistry, key);
  return at != gGagRegistry->gags.end() && at->first == key ? at->second : nullptr;
}

bool ScriptedGag_Exists(uint32_t nameHash) { return GagRegistry_FindGag(nameHash) != nullptr; }

void ScriptEntity_StartGagByName(CScriptEntity* entity, const char* gagName, int32_t argument) {
  // The argument is the action index from which the gag starts. A name without a gag starts
  // nothing.
  if (entity != nullptr) entity->RunGagByName(gagName, argument);
}

GagRegistryCounts GagRegistry_Counts() {
  GagRegistryCounts counts;
  if (gGagRegistry != nullptr) {
    counts.gags = gGagRegistry->gags.size();
    for (const GagRegistryPair& pair : gGagRegistry->gags) {
      // PairCount includes the null actions, so nullActions is a part of this sum and not an
      // addition to it.
      counts.actions += pair.second->PairCount();
      counts.nullActions += pair.second->NullActionCount();
    }
  }
  // Objects built, not distinct numbers: IDs 7, 7 and 9 give 3 here, while NavPoint_Count answers
  // 2.
  counts.navPoints = gNavPointsBuilt;
  return counts;
}

void GagRegistry_PrintSummary(const char* levelName) {
  const GagRegistryCounts counts = GagRegistry_Counts();
  PRINT_print(kPrintChannelGeneral,
              "GagRegistry - level '%s': %zu gags, %zu actions (%zu null), %zu nav points\n",
              levelName != nullptr ? levelName : "", counts.gags, counts.actions,
              counts.nullActions, counts.navPoints);
}

// ---- nav points ----

void NavPoint_Register(WorldEntry* entry) {
  if (entry == nullptr) return;
  const int32_t id = FlexProp_GetInt(entry->instance, kPropId);
  ++gNavPointsBuilt;
  // emplace leaves an existing entry alone, which is how a duplicate shows; the later entry is
  // then written over it by hand.
  auto inserted = NavPointTable().emplace(id, entry);
  if (!inserted.second) {
    PRINT_print(kPrintChannelGeneral, "Tried to insert two NavPoints both with ID=%d\n", id);
    inserted.first->second = entry;
  }
}

WorldEntry* NavPoint_Find(int32_t id) {
  const auto& table = NavPointTable();
  const auto at = table.find(id);
  return at != table.end() ? at->second : nullptr;
}

void NavPoints_Clear() {
  // Drops the pointers only; the world entries are not deleted. The counter is reset along with
  // the table so that the next level's summary starts from 0.
  NavPointTable().clear();
  gNavPointsBuilt = 0;
}

std::size_t NavPoint_Count() { return NavPointTable().size(); }
