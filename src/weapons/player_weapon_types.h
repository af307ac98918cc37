#pragma once

// TODO(pending): the player weapon and arms types; declared for the start-up and shutdown lists
// and the main loop.
class PlayerWeaponType {
 public:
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
