#pragma once

// TODO(pending): the scene root's scene-operation buffer; declared for the start-up and shutdown lists.
class SceneRoot {
 public:
  static void ReserveOperations();
  static void FreeOperations();
};
