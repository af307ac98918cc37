#pragma once

// The player's own target choice among what the AI tracks (objects of other teams within its
// short range): made by the maker the AI installs, one per player from its first life; without
// a maker the player has none. Main thread only.

#include <cstdint>

class CAITrackedObject;

class PlayerTargetTracking {
 public:
  virtual ~PlayerTargetTracking() = default;
  // The player's team and its own tracked object.
  virtual void Init(int32_t team, CAITrackedObject* owner) = 0;
  virtual void Select() = 0;
  virtual CAITrackedObject* Target() const = 0;
};

// Made on the heap; the player deletes it.
struct PlayerTargetTrackingMaker {
  PlayerTargetTracking* (*make)() = nullptr;
};

void PlayerTargetTracking_InstallMaker(const PlayerTargetTrackingMaker* maker);
const PlayerTargetTrackingMaker* PlayerTargetTracking_Maker();
