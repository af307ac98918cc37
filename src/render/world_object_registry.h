#pragma once

// TODO(pending): the world-object factory; declared for the start-up and shutdown lists.
void WorldObjectFactory_Create();
void WorldObjectFactory_Delete();
