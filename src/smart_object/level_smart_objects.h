#pragma once

#include <cstdint>

class CSmartObject;

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void SmartObjects_PreparePools();
void SmartObjects_UpdateNavBlocking();
void SmartObjects_LevelEnd();
void SmartObjects_Reset();

// The live smart objects, in the order made: every smart object enters it from its
// constructor while it has room and leaves it in its destructor. TODO(pending): Smart-object
// spawner, factory, live list and smart-object actions: its storage made and freed with the
// level, and its walk by the navigation blocking; until then it has its room from the start.
constexpr int32_t kLiveSmartObjectCapacity = 20;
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
