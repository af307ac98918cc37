#pragma once

// TODO(pending): the Lua bindings of the AI; declared for the main loop.
// Opens the session's Lua state and registers the game's functions in it.
void RegisterLuaBindings();
// Closes the session's Lua state.
void CloseLuaBindings();
