#pragma once

#include <cstdint>

class CSmartObject;

// What a level's loading, level change and teardown call here, in the order their lists fix:
// the objects stage makes the pooled factories' pools and empties the registries; the reset
// empties the registries, the live list and every pool; the end destroys the pools and frees
// the type tables. The navigation-blocking update reopens every region, blocks those under the
// body of each live object whose state blocks the way, then tells everybody (0x9E900D50).

void SmartObjects_PreparePools();
void SmartObjects_UpdateNavBlocking();
void SmartObjects_LevelEnd();
void SmartObjects_Reset();

constexpr uint32_t kNavBlockingChanged = 0x9E900D50u;

// The live smart objects, in the order made: every smart object enters it from its
// constructor while it has room and leaves it in its destructor. As many as the pool holds:
// an object left out would block nothing. The room is inline, so the list never needs making;
// the level's reset and end empty it.
constexpr int32_t kLiveSmartObjectCapacity = 32;
struct LiveSmartObjectList {
  CSmartObject* entries[kLiveSmartObjectCapacity] = {};
  int32_t count = 0;

  // False when full: the object lives on outside the list.
  bool Append(CSmartObject* object);
  // The order of the others is kept.
  void Remove(CSmartObject* object);
  void Clear() { count = 0; }
  bool Contains(const CSmartObject* object) const;
};
extern LiveSmartObjectList gLiveSmartObjects;
