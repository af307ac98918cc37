#pragma once

// The level's soldier spawner: at the level's start it asks the spawn code for its soldiers at
// its level object. Main thread only.
//
// TODO(pending): "NPC spawner and population limiter, hint, zone and signal nodes, projectile
// ge...": the spawner's states, timers, waves, the line-of-sight test, the variant prefixes and
// the kill bookkeeping. Until then a spawner that starts active asks once, at the level's start,
// for its drawn count of soldiers of its plain variant, at most its limit.

#include <cstdint>

#include "logic/node_framework.h"

constexpr uint32_t kNPCSpawnerTypeHash = 0x2E780B72u;
constexpr uint32_t kNPCSpawnerPropStartsActive = 0x3543808Eu;  // bool
constexpr uint32_t kNPCSpawnerPropCountLow = 0x8AB12380u;      // int
constexpr uint32_t kNPCSpawnerPropCountHigh = 0xB6BC1CD9u;     // int
constexpr uint32_t kNPCSpawnerPropLimit = 0x0AD242E2u;         // int: most alive at once

class NPCSpawner final : public CStateMachineEntity {
 public:
  explicit NPCSpawner(ScriptObject* object);
  ~NPCSpawner() override;
  static const StateDef kInactiveState;
  static const StateDef kReadyState;
  static NPCSpawner* FromOwner(void* owner) {
    return static_cast<NPCSpawner*>(CStateMachineEntity::FromOwner(owner));
  }
  // The level's start: how many soldiers were asked for.
  int32_t Start();
  int32_t Requested() const { return requested_; }

 private:
  int32_t requested_ = 0;
};
