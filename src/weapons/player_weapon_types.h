#pragma once

#include <cstdint>

// TODO(pending): the player weapon and arms types; declared for the start-up and shutdown lists
// and the main loop.
struct WeaponDefinition;

class PlayerWeaponType {
 public:
  // The firing block of a player-weapon record with the id; none are read yet.
  static const WeaponDefinition* FindDefinition(uint32_t typeId);
  static void Register();
  static void Unregister();
  // Rebuilds the sorted index of all player-weapon ids (start of every round).
  static void BuildIdIndex();
};

class PlayerArmsType {
 public:
  static void Register();
  static void Unregister();
};
