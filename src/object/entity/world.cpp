/*
 * Builds the level's world in two passes over the property database: the first fills a fixed array
 * of entries and counts the named ones, the second offers each entry to the node types and makes a
 * script object for a named one they refuse. The script-object arena is sized from that count
 * between the passes. World_InstallServices hands adapters to the script objects and volume
 * trackers, whose messages then run through the component holder. The player-start table is
 * derived from the entries on first use. World_Clear must end a level before the next build, which
 * overwrites entries without destroying their objects.
 */
#include "object/entity/world.h"

#include <cstring>
#include <new>

#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/volume_tracker.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

WorldEntry gWorldEntries[kWorldCapacity];
int32_t gWorldCount = 0;
WorldBuildCounts gLastBuild;

// ---- "ScriptMemory" ----
uint8_t* gScriptMemory = nullptr;
std::size_t gScriptMemorySize = 0;
std::size_t gScriptMemoryCursor = 0;

int32_t gScriptPoolMode = 0;

// The level's bump arena of script-object records; its bookkeeping and storage come from the
// AI pool.
struct ScriptArena {
  uint8_t* storage = nullptr;
  std::size_t bytes = 0;
  std::size_t used = 0;
};
ScriptArena* gArena = nullptr;

// ---- player starts ----
int32_t gStarts[kPlayerStartCapacity];
// The table holds world indices in ascending order, while Choose and Pick answer positions in it.
// With players at world entries 4, 9 and 30, start 1 is world index 9.
int32_t gStartCount = 0;
bool gStartsCollected = false;
// -1 means none. Neither the build nor World_Clear touches it, so an index set before a level
// change still waits for the first pick that applies it.
int32_t gForcedStart = -1;
PlayerStartServices gStartServices;

// A null and an empty name count alike. The build sizes the arena with this test, so it must agree
// with the condition under which the second pass makes script objects.
bool HasTypeName(const WorldEntry& entry) {
  const char* name = entry.GetTypeName();
  return name != nullptr && name[0] != '\0';
}

// ---- what the script objects ask of this module ----
int32_t ServiceGetKind(const char* className) {
  return static_cast<int32_t>(Factory_GetKind(className));
}
CComponentHolder* ServiceNewHolder(const char* className) { return ComponentHolder_New(className); }
const char* ServiceHolderClassName(const CComponentHolder* holder) {
  return holder->GetClassName();
}
bool ServiceHolderSend(CComponentHolder* holder, int32_t id, uintptr_t a, uintptr_t b,
                       uintptr_t c) {
  return holder->SendMessage(id, a, b, c);
}
bool ServiceHolderBroadcast(CComponentHolder* holder, const CMessage& message) {
  return holder->Broadcast(message);
}
CEventReceiver* ServiceHolderReceiver(const CComponentHolder* holder) { return holder->Get(0); }

ScriptObjectServices MakeServices() {
  ScriptObjectServices s;
  s.getKind = ServiceGetKind;
  s.create = Factory_Create;
  s.release = Factory_Release;
  s.newHolder = ServiceNewHolder;
  s.deleteHolder = ComponentHolder_Delete;
  s.holderClassName = ServiceHolderClassName;
  s.holderSend = ServiceHolderSend;
  s.holderBroadcast = ServiceHolderBroadcast;
  s.holderReceiver = ServiceHolderReceiver;
  s.getMode = ScriptObjectPool_GetMode;
  s.arenaAlloc = ScriptArena_Alloc;
  s.arenaRelease = ScriptArena_Release;
  return s;
}
// Installed by address, hence the static storage. It is filled during static initialization, so
// World_InstallServices must not run from another file's static initializer.
const ScriptObjectServices gWorldScriptServices = MakeServices();

WorldEntry* TrackerEntry(uint32_t index) { return World_At(static_cast<int32_t>(index)); }

// A volume's message reaches its script object's holder as (id, tracker, owner's object, 0).
void TrackerSend(WorldEntry* volume, int32_t id, CVolumeTracker* tracker, ScriptObject* value) {
  if (volume == nullptr) return;
  auto* object = static_cast<ScriptObject*>(volume->runtime);
  if (object == nullptr || object->m_pHolder == nullptr) return;
  object->m_pHolder->SendMessage(id, reinterpret_cast<uintptr_t>(tracker),
                                 reinterpret_cast<uintptr_t>(value), 0);
}

}  // namespace

// ---- world array ----

WorldEntry* World_Begin() { return gWorldCount > 0 ? gWorldEntries : nullptr; }
WorldEntry* World_End() { return gWorldCount > 0 ? gWorldEntries + gWorldCount : nullptr; }
WorldEntry* World_At(int32_t index) {
  return index >= 0 && index < gWorldCount ? &gWorldEntries[index] : nullptr;
}
int32_t World_GetCount() { return gWorldCount; }
const WorldBuildCounts& World_LastBuild() { return gLastBuild; }

bool World_BuildObjects() {
  gLastBuild = {};
  const int32_t count = FlexProp_GetInstanceCount();
  if (count > kWorldCapacity) {
    gWorldCount = 0;
    PRINT_print(kPrintChannelGeneral,
                "World_BuildObjects - %d instances, more than the world's %d\n", count,
                kWorldCapacity);
    return false;
  }
  // From here on the entries are replaced, so a start table collected from the old ones has to be
  // forgotten as well.
  gWorldCount = count < 0 ? 0 : count;
  gStartsCollected = false;
  gStartCount = 0;
  int32_t named = 0;
  for (int32_t i = 0; i < gWorldCount; ++i) {
    gWorldEntries[i] = WorldEntry{};
    gWorldEntries[i].instance = FlexProp_GetInstance(i);
    gWorldEntries[i].flags = kWorldEntryBuilt;
    if (HasTypeName(gWorldEntries[i])) ++named;
  }
  // The arena must exist before the second pass creates anything. The count is an upper bound for
  // that pass: of 10 named entries with 4 taken by node types, the loop makes at most 6 script
  // objects in room for 10.
  ScriptObjectPool_SetMode(kScriptPoolModeArena);
  ScriptArena_Create(named);
  gLastBuild.entries = gWorldCount;
  for (int32_t i = 0; i < gWorldCount; ++i) {
    WorldEntry& entry = gWorldEntries[i];
    const char* type = entry.GetTypeName();
    if (type == nullptr) type = "";
    // Node types come first, and an entry they take gets no script object. An entry without a name
    // is offered too, as an empty string.
    if (NodeType_Create(type, &entry)) {
      ++gLastBuild.byNodeType;
    } else if (type[0] != '\0') {
      ScriptObject* object = nullptr;
      ScriptObject_Create(type, &object, nullptr, &entry);
      // The pointer stays null when creation yields nothing; the entry then remains in the world
      // without a runtime object and is not counted.
      entry.runtime = object;
      if (object != nullptr) ++gLastBuild.scriptObjects;
    } else {
      entry.runtime = nullptr;
    }
  }
  return true;
}

void World_Clear() {
  // The arena's records must not outlive it: live ones are destroyed first (the script
  // system's shutdown has done so already).
  if (ScriptObject_LiveHead() != nullptr) DestroyAllScriptObjects();
  // Clears the full capacity, not just gWorldCount entries, because a refused build sets the count
  // to 0 and leaves older entries in place.
  for (WorldEntry& entry : gWorldEntries) entry = WorldEntry{};
  ScriptArena_Release();
  gStartCount = 0;
  gStartsCollected = false;
  gWorldCount = 0;
  gLastBuild = {};
}

int32_t World_SendStartMessages() {
  int32_t started = 0;
  for (int32_t i = 0; i < gWorldCount; ++i) {
    WorldEntry& entry = gWorldEntries[i];
    if (entry.runtime == nullptr || !HasTypeName(entry)) continue;
    auto* object = static_cast<ScriptObject*>(entry.runtime);
    // Counts holders reached rather than handlers run, since a holder without a component also
    // answers true.
    if (ScriptObject_SendMessage(&object, 1, 0, 0)) ++started;
  }
  return started;
}

// ---- "ScriptMemory" ----

bool ScriptMemory_Acquire() {
  if (gScriptMemory == nullptr) {
    gScriptMemory = static_cast<uint8_t*>(PoolAlloc(kPoolGame, "ScriptMemory",
                                                    static_cast<int32_t>(kScriptMemoryBytes), 0,
                                                    kScriptMemoryAlignment));
  }
  gScriptMemorySize = gScriptMemory != nullptr ? kScriptMemoryBytes : 0;
  // A repeated call keeps the block but rewinds the cursor, so later allocations overlay whatever
  // was handed out before.
  gScriptMemoryCursor = 0;
  return gScriptMemory != nullptr;
}

void ScriptMemory_Release() {
  if (gScriptMemory != nullptr) PoolFree(kPoolGame, gScriptMemory);
  gScriptMemory = nullptr;
  gScriptMemorySize = 0;
  gScriptMemoryCursor = 0;
}

bool ScriptMemory_IsAllocated() { return gScriptMemory != nullptr; }
void ScriptMemory_Reset() { gScriptMemoryCursor = 0; }
std::size_t ScriptMemory_Used() { return gScriptMemoryCursor; }

void* ScriptMemory_Alloc(std::size_t size, std::size_t alignment) {
  if (gScriptMemory == nullptr) return nullptr;
  std::size_t offset = gScriptMemoryCursor;
  if (alignment > 1) {
    // Works on the offset, not the address: cursor 10 with alignment 16 leaves rest 10 and moves
    // to offset 16. The address is therefore aligned only as far as the block's own start is.
    const std::size_t rest = offset % alignment;
    if (rest != 0) offset += alignment - rest;
  }
  // Past the end answers null rather than memory beyond the block.
  if (offset > gScriptMemorySize || size > gScriptMemorySize - offset) return nullptr;
  // The cursor moves only on success, so a refused request loses no room, not even its padding.
  gScriptMemoryCursor = offset + size;
  return gScriptMemory + offset;
}

// ---- modes and arena ----

void ScriptObjectPool_SetMode(int32_t mode) { gScriptPoolMode = mode; }
int32_t ScriptObjectPool_GetMode() { return gScriptPoolMode; }

bool ScriptArena_Create(int32_t records) {
  ScriptArena_Release();
  gArena = CreateInPool<ScriptArena>(kPoolAi, "");
  if (gArena == nullptr) return false;
  // With no records the arena exists without storage, which counts as success; each allocation
  // from it then answers null.
  if (records <= 0) return true;
  gArena->bytes = static_cast<std::size_t>(records) * sizeof(ScriptObject);
  // A type's size is a multiple of its alignment, so whole records pack without padding and
  // exactly this many fit.
  gArena->storage = static_cast<uint8_t*>(PoolAlloc(
      kPoolAi, "", static_cast<int32_t>(gArena->bytes), 0, alignof(ScriptObject)));
  if (gArena->storage == nullptr) {
    gArena->bytes = 0;
    return false;
  }
  return true;
}

void* ScriptArena_Alloc(std::size_t size, std::size_t alignment) {
  if (gArena == nullptr || gArena->storage == nullptr) return nullptr;
  std::size_t offset = gArena->used;
  if (alignment > 1 && offset % alignment != 0) offset += alignment - offset % alignment;
  // Testing the offset first keeps the subtraction from wrapping, and comparing size with the
  // remainder avoids an overflowing sum.
  if (offset > gArena->bytes || size > gArena->bytes - offset) return nullptr;
  gArena->used = offset + size;
  return gArena->storage + offset;
}

void ScriptArena_Release() {
  if (gArena == nullptr) return;
  // The storage goes first because its pointer lives in the bookkeeping destroyed next. Single
  // records are never returned; the room comes back only here.
  if (gArena->storage != nullptr) PoolFree(kPoolAi, gArena->storage);
  DestroyInPool(kPoolAi, gArena);
}

int32_t ScriptArena_Capacity() {
  return gArena != nullptr ? static_cast<int32_t>(gArena->bytes / sizeof(ScriptObject)) : 0;
}

// ---- components ----

uint32_t CComponentMessage::GetTypeId() const { return m_typeId; }
uintptr_t CComponentMessage::GetAssociatedObject() const { return m_words[1]; }

CComponentHolder::~CComponentHolder() = default;
const char* CComponentHolder::GetClassName() const { return m_className; }

bool CComponentHolder::SendMessage(int32_t id, uintptr_t a, uintptr_t b, uintptr_t c) {
  // The first two words swap places so that GetAssociatedObject, which reads word 1, answers a.
  // For a volume message a is the tracker and b the owner's object, so the words are owner's
  // object, tracker, 0.
  const CComponentMessage message(static_cast<uint32_t>(id), b, a, c);
  if (m_component != nullptr) m_component->HandleEvent(message);
  return true;
}

bool CComponentHolder::Broadcast(const CMessage& message) {
  if (m_component != nullptr) m_component->HandleEvent(message);
  return true;
}

bool CComponentHolder::Append(CEventReceiver* component) {
  if (component == nullptr || m_count != 0) return false;
  // The holder does not own the component: its destructor frees nothing, so whoever made the
  // component must release it.
  m_component = component;
  m_count = 1;
  return true;
}

CEventReceiver* CComponentHolder::Get(int32_t index) const {
  return index >= 0 && index < m_count ? m_component : nullptr;
}

CComponentHolder* ComponentHolder_New(const char* className) {
  // The holder keeps the class name's pointer, not a copy, so the string must outlive it.
  return CreateInPool<CComponentHolder>(kPoolAi, "", className);
}

void ComponentHolder_Delete(CComponentHolder* holder) { DestroyInPool(kPoolAi, holder); }

bool ScriptObject_SendMessage(ScriptObject* const* object, int32_t id, uintptr_t a, uintptr_t b) {
  if (object == nullptr || *object == nullptr || (*object)->m_pHolder == nullptr) return false;
  return (*object)->m_pHolder->SendMessage(id, a, b, 0);
}

void World_InstallServices() {
  ScriptObject_InstallServices(&gWorldScriptServices);
  VolumeTrackerWorld world;
  world.entry = TrackerEntry;
  world.send = TrackerSend;
  VolumeTracker_InstallWorld(world);
}

// ---- player starts ----

void PlayerStart_InstallServices(const PlayerStartServices& services) {
  gStartServices = services;
}

bool PlayerStart_ForcedApplies() {
  return gStartServices.forcedStartApplies != nullptr && gStartServices.forcedStartApplies();
}

uint8_t Player_GetSpawnTeam(uint8_t flags, int32_t playerTeam) {
  // Both flags are needed: flags 0x18 with team 2 give 2, while 0x08 alone gives 0.
  if ((flags & kSettingsMultiplayer) == 0 || (flags & kSettingsTeamGame) == 0) return 0;
  return playerTeam == 1 || playerTeam == 2 ? static_cast<uint8_t>(playerTeam) : 0;
}

void PlayerStart_Collect() {
  if (gStartsCollected) return;
  // Set even when no start is found, so the scan is not repeated until a build or clear resets it.
  gStartsCollected = true;
  gStartCount = 0;
  for (int32_t i = 0; i < gWorldCount && gStartCount < kPlayerStartCapacity; ++i) {
    if (gWorldEntries[i].IsPlayer()) gStarts[gStartCount++] = i;
  }
}

int32_t PlayerStart_Count() {
  PlayerStart_Collect();
  return gStartCount;
}

int32_t PlayerStart_WorldIndex(int32_t start) {
  PlayerStart_Collect();
  return start >= 0 && start < gStartCount ? gStarts[start] : -1;
}

int32_t PlayerStart_Choose(uint8_t team) {
  PlayerStart_Collect();
  const uint8_t flags =
      gStartServices.settingsFlags != nullptr ? gStartServices.settingsFlags() : 0;
  const int32_t kind = gStartServices.levelKind != nullptr ? gStartServices.levelKind() : 0;
  // Outside multiplayer, without a flags service, or at level kind 4, the team is ignored and the
  // first start is taken.
  if (kind == 4 || (flags & kSettingsMultiplayer) == 0) return 0;
  int32_t candidates[kPlayerStartCapacity];
  int32_t n = 0;
  for (int32_t i = 0; i < gStartCount; ++i) {
    if (gWorldEntries[gStarts[i]].GetId() == static_cast<int32_t>(team)) candidates[n++] = i;
  }
  if (n == 0) return 0;
  int32_t pick = gStartServices.randomRange != nullptr ? gStartServices.randomRange(0, n) : 0;
  // Guards the table against a pick outside the candidates. Starts with ids 1, 2, 1 and team 1
  // give candidates 0 and 2: pick 1 answers start 2, and a pick of 2 falls back to start 0.
  if (pick < 0 || pick >= n) pick = 0;
  return candidates[pick];
}

int32_t PlayerStart_Pick(uint8_t team, bool forcedApplies) {
  // Runs even when a forced start will replace the result, because it also collects the table that
  // the forced index is checked against.
  int32_t start = PlayerStart_Choose(team);
  // While the forced start does not apply, the index is kept for a later pick.
  if (forcedApplies && gForcedStart >= 0) {
    if (gForcedStart < gStartCount) start = gForcedStart;
    gForcedStart = -1;
  }
  return gStartCount > 0 ? start : -1;
}

int32_t PlayerStart_GetForcedIndex() { return gForcedStart; }
void PlayerStart_SetForcedIndex(int32_t index) { gForcedStart = index; }
void PlayerStart_ClearForcedIndex() { gForcedStart = -1; }

bool PlayerStart_HasId(int32_t value) {
  // Scans the world instead of the table, so starts beyond the table's 32 are found too.
  for (int32_t i = 0; i < gWorldCount; ++i) {
    const WorldEntry& entry = gWorldEntries[i];
    if (!entry.IsPlayer()) continue;
    // An entry lacking the property is skipped, so it cannot match a value of 0.
    if (!FlexProp_Has(entry.instance, kPlayerStartIdHash)) continue;
    if (FlexProp_GetInt(entry.instance, kPlayerStartIdHash) == value) return true;
  }
  return false;
}
