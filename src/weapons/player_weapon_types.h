#pragma once

// TODO(pending): the player weapon and arms types; declared for the start-up and shutdown lists.
class PlayerWeaponType {
 public:
  static void Register();
  static void Unregister();
};

class PlayerArmsType {
 public:
  static void Register();
  static void Unregister();
};
