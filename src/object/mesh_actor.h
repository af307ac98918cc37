#pragma once

// TODO(pending): mesh actors (the "MeshActorType" handler and its "MeshActors" pool); declared for the start-up and shutdown lists.
void CreateMeshActorTypeHandler();
void DeleteMeshActorTypeHandler();
