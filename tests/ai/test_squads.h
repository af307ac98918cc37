#pragma once

// Squads for the AI's tests: the squad manager and the level's "Squads" pool for the life of
// the object, and squads made in the pool and held by the manager under their ids, so that a
// soldier initialised with one of those ids joins it. Soldiers may outlive the squads (their
// records then name no squad).

#include <cstdint>

#include "ai/squad_manager.h"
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

  // A squad of kind 0 without route or object, as a definition without properties makes.
  CSquad* Make(uint32_t id) { return SquadManager_Get()->CreateSquad(id, nullptr); }
};
