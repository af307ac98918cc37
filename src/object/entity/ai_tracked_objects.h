#pragma once

// The registry of what the AI can see and shoot: players, characters and points. TODO(pending):
// the tracked objects themselves, their threat scores and hit handling come with the AI's
// tracked objects; until then the registry keeps only its room and its count (nothing is
// registered). Main thread only.

#include <cstdint>

constexpr int32_t kAITrackedObjectCapacity = 200;

// Room for that many entries.
void AITrackedObjects_Reserve(int32_t capacity);
// Count 0.
void AITrackedObjects_Empty();
int32_t AITrackedObjects_Count();
int32_t AITrackedObjects_Capacity();
