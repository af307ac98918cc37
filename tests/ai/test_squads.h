#pragma once

// Squads for the AI's tests: the squad manager and the level's "Squads" pool for the life of
// the object, and squads made in the pool and held by the manager under their ids, so that a
// soldier initialised with one of those ids joins it. Soldiers may outlive the squads (their
// records then name no squad).

#include <cstdint>

#include "ai/squads.h"

class TestSquads {
 public:
  TestSquads() {
    SquadManager_Create();
    SquadPool_Create();
  }
  ~TestSquads() {
    SquadManager_Delete();
    SquadPool_Destroy();
  }
  TestSquads(const TestSquads&) = delete;
  TestSquads& operator=(const TestSquads&) = delete;

  CSquad* Make(uint32_t id) {
    CSquad* squad = nullptr;
    SquadPool().CreateObject(&squad);
    if (squad != nullptr) SquadManager_Get()->RegisterSquad(squad, id);
    return squad;
  }
};
