#pragma once

// TODO(pending): the world-object module flag and the sky box; declared for the start-up and shutdown lists.
void WorldObjects_SetStarted();
// Deletes the sky box of the level and clears the world-object module's started flag.
void Skybox_Release();
