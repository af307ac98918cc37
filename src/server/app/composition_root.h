#pragma once

// The program's wiring: where a lower folder needs a service of a higher one it declares a
// hook or a registration call, and this module, and no other, answers it with the higher
// folder's service. composition_root.cpp reads as the map: each hook by the folder that owns
// it, lowest first, with the folder whose service answers it, and, after it, the hooks wired
// elsewhere (a module's own start-up, a phase of a session) with where and why. The start-up
// test (tests/server/startup_shutdown_test.cpp) asserts each hook set after start-up, and
// clear after shutdown where shutdown takes it back.

// Before the file system starts (PlatformStartup): the file layer's buffers.
void WirePlatform();

// At start-up (InitGame), before the first data file is read, the online service is set up
// and the module lists run: every other hook of the program.
void WireProgram();

// The game network's part of WireProgram: the message ids with the server's handlers of 15
// and 147, the session singletons' makers, the join's rules and the server avatars' services,
// pool, rules and bounds. Tests of the server's network families wire with it.
void WireGameNetwork();

// At shutdown, after the module lists and before the online service ends: the hooks whose
// services the module lists took away, and those that the service's last settling must not
// run (the network tick, the lobby game's start, the lost and stalled peers).
void UnwireGame();

// After the online service ended: the online library's memory hooks (its parts freed their
// memory through them) and the network's start.
void UnwireService();
