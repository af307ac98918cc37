#pragma once

// The level's world: one entry per instance of the property database, each with the runtime
// object made for it by node type or script-object class; the "ScriptMemory" block and the
// script-object allocation modes; the component holder a script object of kind 1 carries; and
// the player starts. Main thread only.

#include <cstddef>
#include <cstdint>

#include "object/data/world_entry.h"
#include "object/entity/message.h"

class CEventReceiver;
class ScriptObject;

constexpr int32_t kWorldCapacity = 500;
// Set on every entry by the build.
constexpr uint32_t kWorldEntryBuilt = 0x40000000u;

// Null when the world is empty; End is one past the last entry.
WorldEntry* World_Begin();
WorldEntry* World_End();
// Null for an index outside the world.
WorldEntry* World_At(int32_t index);
int32_t World_GetCount();

struct WorldBuildCounts {
  int32_t entries = 0;
  int32_t byNodeType = 0;
  int32_t scriptObjects = 0;
};
// Builds the world from the bound database. A database of more than 500 instances is
// refused (false, empty world).
bool World_BuildObjects();
const WorldBuildCounts& World_LastBuild();
// Level unload: live script objects destroyed (the arena holds some), entries zeroed, the
// level's arena released, player starts forgotten, count 0.
void World_Clear();
// Sends the start message (1) to every entry with a runtime object and a type name; answers
// how many got it.
int32_t World_SendStartMessages();

// ---- "ScriptMemory" ----
// Takes the block at the first start-up (false when the pool has no room); kept afterwards.
bool ScriptMemory_Acquire();
// The block goes back to its pool (shutdown).
void ScriptMemory_Release();
bool ScriptMemory_IsAllocated();
// Cursor back to 0.
void ScriptMemory_Reset();
// From the cursor rounded up to the alignment (0: none); null when the block is missing or
// the request runs past its end.
void* ScriptMemory_Alloc(std::size_t size, std::size_t alignment);
std::size_t ScriptMemory_Used();

// ---- allocation modes ----
// 1: the world build's arena; any other: the script-object pool.
constexpr int32_t kScriptPoolModeArena = 1;
constexpr int32_t kScriptPoolModePooled = 2;
void ScriptObjectPool_SetMode(int32_t mode);
int32_t ScriptObjectPool_GetMode();
// Room for records in the level's arena (the previous one is released first); false when no
// room could be taken.
bool ScriptArena_Create(int32_t records);
void* ScriptArena_Alloc(std::size_t size, std::size_t alignment);
void ScriptArena_Release();
int32_t ScriptArena_Capacity();

// ---- components ----

// A message built from SendMessage's words: type id, then the three words.
class CComponentMessage : public CMessage {
 public:
  CComponentMessage(uint32_t typeId, uintptr_t first, uintptr_t second, uintptr_t third)
      : m_typeId(typeId), m_words{first, second, third} {}
  uint32_t GetTypeId() const override;
  // The second argument of SendMessage (its a).
  uintptr_t GetAssociatedObject() const override;
  uintptr_t Word(int index) const { return m_words[index]; }

 private:
  uint32_t m_typeId;
  uintptr_t m_words[3];
};

// What a script object of kind 1 holds: room for exactly one component.
class CComponentHolder {
 public:
  explicit CComponentHolder(const char* className) : m_className(className) {}
  virtual ~CComponentHolder();
  virtual const char* GetClassName() const;
  // Builds the message (b, a, c) and hands it to the component; true, also without one.
  virtual bool SendMessage(int32_t id, uintptr_t a, uintptr_t b, uintptr_t c);
  virtual bool Broadcast(const CMessage& message);
  // A second component is refused (false); so is a null one.
  bool Append(CEventReceiver* component);
  CEventReceiver* Get(int32_t index) const;
  int32_t Count() const { return m_count; }

 private:
  CEventReceiver* m_component = nullptr;
  int32_t m_count = 0;
  const char* m_className;
};
// From the AI pool; null when it has no room.
CComponentHolder* ComponentHolder_New(const char* className);
void ComponentHolder_Delete(CComponentHolder* holder);

// SendMessage (id, a, b, 0) on the referenced object's holder; false for a null reference, a
// null object or one without holder.
bool ScriptObject_SendMessage(ScriptObject* const* object, int32_t id, uintptr_t a, uintptr_t b);

// Installs what the script objects and the volume trackers need of this module.
void World_InstallServices();

// ---- player starts ----
constexpr int32_t kPlayerStartCapacity = 32;
// The integer property of a "Player" start that PlayerStart_HasId compares.
constexpr uint32_t kPlayerStartIdHash = 0x3912017Au;
constexpr uint8_t kSettingsMultiplayer = 0x08;
constexpr uint8_t kSettingsTeamGame = 0x10;

// From above: the settings flag byte, the level's kind code, RandomRange (lo, hi).
struct PlayerStartServices {
  uint8_t (*settingsFlags)() = nullptr;
  int32_t (*levelKind)() = nullptr;
  int32_t (*randomRange)(int32_t low, int32_t high) = nullptr;
  // A networked team game of game mode 4, outside the round's idle state or in its round-start
  // respawn: team 1 takes the forced start.
  bool (*forcedStartApplies)() = nullptr;
};
bool PlayerStart_ForcedApplies();
void PlayerStart_InstallServices(const PlayerStartServices& services);

// 0 unless multiplayer and team game; then 1 or 2 for those teams, else 0.
uint8_t Player_GetSpawnTeam(uint8_t multiplayerFlags, int32_t playerTeam);
// Collects the "Player" entries once per level (at most 32).
void PlayerStart_Collect();
int32_t PlayerStart_Count();
// The world index of start i, -1 outside the table.
int32_t PlayerStart_WorldIndex(int32_t start);
// An index into the table; 0 with no candidate (and -1 without any start at all).
int32_t PlayerStart_Choose(uint8_t team);
// The start a player of that team takes, the forced one (then cleared) where the session's
// rules give it; -1 without starts. A forced index outside the table is cleared unused.
int32_t PlayerStart_Pick(uint8_t team, bool forcedApplies);
int32_t PlayerStart_GetForcedIndex();
void PlayerStart_SetForcedIndex(int32_t index);
void PlayerStart_ClearForcedIndex();
bool PlayerStart_HasId(int32_t value);
