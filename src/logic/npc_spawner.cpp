#include "logic/npc_spawner.h"

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "player/soldier_spawner.h"

namespace {

using Rows = StateTransition;

void NPCSpawnerStart(void* owner, const CMessage&, const StateTransition&) {
  NPCSpawner::FromOwner(owner)->Start();
}

const Rows kNPCSpawnerInactiveRows[] = {
    {kLevelStartMessage, nullptr, &NPCSpawner::kReadyState, NPCSpawnerStart, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kNPCSpawnerReadyRows[] = {
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef NPCSpawner::kInactiveState = {"Inactive", nullptr, kNPCSpawnerInactiveRows,
                                             nullptr,    nullptr, 0};
const StateDef NPCSpawner::kReadyState = {"Ready", nullptr, kNPCSpawnerReadyRows,
                                          nullptr, nullptr, 0};

NPCSpawner::NPCSpawner(ScriptObject* object) { Attach(object, &kInactiveState); }

NPCSpawner::~NPCSpawner() = default;

int32_t NPCSpawner::Start() {
  const FlexPropHandle properties = GetProperties();
  if (!FlexProp_GetBool(properties, kNPCSpawnerPropStartsActive)) return 0;
  const int32_t low = FlexProp_GetInt(properties, kNPCSpawnerPropCountLow);
  const int32_t high = FlexProp_GetInt(properties, kNPCSpawnerPropCountHigh);
  int32_t remaining = RandomRange(low, high);
  const int32_t limit = FlexProp_GetInt(properties, kNPCSpawnerPropLimit);
  const char* mesh = FlexProp_GetString(properties, Crc32String("CharacterMesh"));
  if (mesh == nullptr || mesh[0] == '\0') return 0;
  const SoldierSpawnerRef ref{nullptr, GetWorldEntry()};
  int32_t asked = 0;
  while (remaining > 0 && asked < limit) {
    Spawner_RequestSoldier(ref, FileBaseNameHash(mesh), "");
    ++asked;
    --remaining;
  }
  requested_ += asked;
  return asked;
}
