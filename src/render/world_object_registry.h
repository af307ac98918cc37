#pragma once

// The world-object registry: a block of flags and a map from a 32-bit key to a placement
// (a 4 x 4 matrix and two words). Nothing in this server enters a record, so it stays empty;
// it is made at start-up, emptied at each world start and level teardown, and deleted at
// shutdown, as the start-up and shutdown lists fix.

#include <cstdint>
#include <map>

#include "engine/math/matrix4.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

struct WorldObjectPlacement {
  RQ::Matrix4 matrix;
  uint32_t words[2] = {0, 0};
};

inline constexpr char kWorldObjectRegistryTag[] = "WorldObjectRegistry";

class WorldObjectRegistry final : public PoolAllocated<kPoolGame, kWorldObjectRegistryTag> {
 public:
  static constexpr int kFlagWords = 32;

  static WorldObjectRegistry* Get();
  void Clear() { m_placements.clear(); }
  std::size_t Count() const { return m_placements.size(); }
  const uint32_t* Flags() const { return m_flags; }

 private:
  uint32_t m_flags[kFlagWords] = {};
  std::map<uint32_t, WorldObjectPlacement> m_placements;
};

// The start-up module function: the registry, made once (nothing when the GAME pool is out of
// room).
void WorldObjectRegistry_Create();
// The shutdown module function.
void WorldObjectRegistry_Delete();
// The world start's and the level teardown's: the map emptied.
void WorldObjectRegistry_Clear();
// The two entry points: nothing enters a record.
void WorldObjectRegistry_Add(uint32_t key, const RQ::Matrix4& matrix, uint32_t first,
                             uint32_t second);
void WorldObjectRegistry_Remove(uint32_t key);
