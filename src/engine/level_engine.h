#pragma once

// The engine's steps of a level's teardown and reload, called by the level code in the order
// its lists fix. The engine releases nothing at these points (the resource table has a step of
// its own); the calls keep their places in the lists.

// The core containers' level end.
void Platform_LevelEnd();
// The name registry's level end.
void NameRegistry_LevelEnd();
// The core containers' step of a level restart.
void Platform_LevelRestart();
