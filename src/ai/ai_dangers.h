#pragma once

// The AI-wide list of dangers (grenades and demolition charges that soldiers keep away
// from), at most 128. TODO(pending): posting, finding and expiring dangers come with the AI
// dangers; until then nothing posts one, and the update does nothing. Main thread only.

#include <cstdint>

#include "ai/ai_pool_vector.h"
#include "engine/math/vector.h"

// A sphere soldiers keep away from; its kind is the name hash ("Grenade", "DemoCharge").
class CAIDanger {
 public:
  virtual ~CAIDanger() = default;
  uint32_t kind = 0;
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

using AIDangerList = AIPoolVector<CAIDanger*>;

constexpr int32_t kAIDangerCapacity = 128;

// Made on first use.
AIDangerList& AIDangers_List();
void AIDangers_Reserve();
// Every danger deleted through its destructor; the list empty.
void AIDangers_DeleteAll();
// dt in ticks.
void AIDangers_Update(float dt);

// Whether a soldier of the team may throw a grenade now. TODO(pending): Tactical squad
// behaviour, ..., AI dangers, ...: the team's hold-off after a throw is not kept yet, so a
// throw is always allowed.
bool AIDangers_GrenadeAllowed(int32_t team);
