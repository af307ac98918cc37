#pragma once

// Two small records that hang on the player: the squad that follows it outside multiplayer,
// and its markers with the revive counter. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CGameObject;
class CSquad;

// The squad that follows the player off-line, with the far flag and order timer (seconds) of
// the follow check. The squad itself is the AI's; the player reaches it through its services.
class PlayerSquad {
 public:
  static constexpr int32_t kFollowOrder = 8;

  // Nothing when it is the squad already; else the old one is released, the new one led by
  // the scene's first player and, when there is one, given the follow order.
  void SetSquad(CSquad* squad);
  // Whether a member of the squad has the soldier's AI; false without a squad.
  bool Contains(CGameObject* soldier) const;
  // The squad's soldiers stop following and it loses its leader; the record forgets it.
  void Release();
  CSquad* Squad() const { return squad; }

  CSquad* squad = nullptr;
  uint8_t follow = 0;
  uint8_t far = 0;
  float orderTimer = 0.0f;
};

// The player's revive counter and five numbered markers (1 to 5).
class PlayerMarkers {
 public:
  static constexpr int32_t kReviveLimit = 9;
  static constexpr int32_t kMarkers = 5;
  struct Marker {
    uint8_t used = 0;
    RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  };

  // The number of the first free marker, now used at the position; 0 when all five are.
  int32_t Add(const RQ::Vector3& position);
  // The marker is free again and keeps its position; a number outside 1 to 5 does nothing.
  void Remove(int32_t number);
  // Every marker free at the origin; the revives stay.
  void Clear();
  // False (nothing changes) at or above the maximum; else the count moves by n within 0 and
  // the maximum.
  bool AddRevives(int32_t n);
  const Marker& At(int32_t number) const { return markers[number - 1]; }

  int32_t m_reviveCount = 0;
  int32_t m_reviveMax = 1;
  Marker markers[kMarkers];
};
