#pragma once

// TODO(pending): the deferred-release list; declared for the start-up and shutdown lists.
class DeferredRelease {
 public:
  static void Init();
  static void Shutdown();
  // Releases every object still waiting on the list.
  static void FlushAll();
};
