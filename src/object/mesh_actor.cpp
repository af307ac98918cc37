#include "object/mesh_actor.h"

// TODO(pending): mesh actors (the "MeshActorType" handler and its "MeshActors" pool).
void CreateMeshActorTypeHandler() {}
void DeleteMeshActorTypeHandler() {}
