#pragma once

// The start-up module list (41 initialisers) and the shutdown list (40 operations), each
// called in its fixed order. Empty entries keep their places.
void InitAllModules();
void ShutdownAllModules();
