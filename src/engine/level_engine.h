#pragma once

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

// The core containers' level end.
void Platform_LevelEnd();
// The name registry's level end.
void NameRegistry_LevelEnd();
// The core containers' step of a level restart.
void Platform_LevelRestart();
