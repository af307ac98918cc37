#pragma once

// The one global list of objects waiting to be released: Destroy puts an object on it with a
// delay in frames, and the frame's Tick releases (calls OnReleased on) every object whose delay
// has run out. Main thread only.

#include <cstdint>

class CObjectRoot;

// One waiting object. An object knows its node, so a second Destroy finds it at once, and a
// deleted object empties its node (object null) instead of leaving a dangling pointer.
struct DeferredReleaseNode {
  DeferredReleaseNode* next;
  CObjectRoot* object;
  int32_t framesLeft;
};

class DeferredRelease {
 public:
  // Start-up: makes the empty list if there is none. A failed allocation leaves none; the
  // first Schedule tries again.
  static void Init();
  // Shutdown: FlushAll, then frees the list.
  static void Shutdown();
  // The node holding the object: the one it already has (its count untouched), else a new one
  // at the front. A list or node that cannot be allocated is fatal: a lost Destroy would leak.
  static DeferredReleaseNode* Schedule(CObjectRoot* object, int32_t frames);
  // Once a frame: counts every node down and releases the objects whose count reaches 0.
  // Objects scheduled by an OnReleased wait at least until the next tick.
  static void Tick();
  // Releases everything at once, objects scheduled meanwhile included. Nothing without a list.
  static void FlushAll();

  // Waiting objects (empty nodes included).
  static int32_t Count();
  static bool IsScheduled(const CObjectRoot* object);
  // True once the list exists.
  static bool HasList();

 private:
  friend class CObjectRoot;
  // The object is being deleted: its node, if any, is emptied.
  static void Forget(CObjectRoot* object);
};
