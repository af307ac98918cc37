#pragma once

// TODO(pending): the game network driver and session manager; declared for the start-up and shutdown lists.
// Deletes the network driver and tears down the session manager.
void DestroyNetDriver();
