#pragma once

// What a soldier asks of the game around it that lies above the player layer or is not built
// yet: the camera, the level's drop tables, the localised texts and the name table, the
// navigation regions and the ground probe, the core switches. Every member may be null; the
// least answer is then used. The table must outlive its use. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class CSoldier;
class CWeapon;

struct SoldierServices {
  // The current camera's position; false without one.
  bool (*cameraPosition)(RQ::Vector3* out) = nullptr;
  // The side's drop table ("Allied" or "Axis" hash): its choice (1-4, other: none) and the
  // item of choice 4.
  int32_t (*dropChoice)(uint32_t sideHash, uint32_t* item) = nullptr;
  // The common data's amount value (choice 1 drops it x 100).
  float (*commonAmount)() = nullptr;
  // Player 0's current weapon type id, 0 for none.
  uint32_t (*playerWeaponType)() = nullptr;
  // The localised text of a string id, or null.
  const char16_t* (*localisedText)(uint32_t stringId) = nullptr;
  // The name table's name and rank ids for the name key; false without an entry.
  bool (*chooseName)(uint32_t nameKey, uint32_t* nameId, uint32_t* rankId) = nullptr;
  // Moves the point onto the nearest navigation region; false without one.
  bool (*nearestRegion)(RQ::Vector3* point) = nullptr;
  // The ground below the point within the depth (collision filter 19); false for none. Null:
  // the physics world's ground probe.
  bool (*groundProbe)(const RQ::Vector3& point, float depth, RQ::Vector3* ground) = nullptr;
  // Game switch 8 (the own render node's highlight stays off while it is on).
  bool (*gameSwitch8)() = nullptr;
  // The core settings' flag that highlights side-2 soldiers off-line.
  bool (*highlightEnemies)() = nullptr;
  // The common data's flag that freezes the idle timer's restart.
  bool (*idleFlag)() = nullptr;
  // The weapon model's marker of the hash: 0 when the model has no markers, -1 when it has
  // some but not that one, 1 found (its matrix in out).
  int32_t (*weaponMarker)(const CWeapon* weapon, uint32_t hash, RQ::Matrix4* out) = nullptr;
  // A sound event at the soldier.
  void (*playSoundEvent)(CSoldier* soldier, uint32_t eventHash) = nullptr;
};

void Soldier_InstallServices(const SoldierServices* services);
const SoldierServices& Soldier_Services();
