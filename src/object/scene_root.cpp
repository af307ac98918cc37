#include "object/scene_root.h"

// TODO(pending): the scene root's scene-operation buffer.
void SceneRoot::ReserveOperations() {}
void SceneRoot::FreeOperations() {}
