#pragma once

// What the interpreter (lua_session.cpp) and its game functions (lua_game_functions.cpp) share:
// Lua's headers (Debian's Lua 5.1 built as C++, so that an error unwinds C++ frames), the
// script context and the state choice of the run in progress.

#include <lua.hpp>

#include <cstdint>

class CCharacter;
class CSoldierAI;

namespace LuaRun {

// The character the run in progress reads (null outside a run).
CCharacter* Context();
void SetChoice(int32_t choice);

}  // namespace LuaRun

// Raises a Lua error whose value is the bare message (no position prefix). Never returns.
int LuaRaise(lua_State* L, const char* message);

// The target-below question by the installed query, else the default.
bool LuaBindings_TargetIsBelow(CSoldierAI& ai);

// Registers SetStateChoice, the game function that comes before the math library.
void LuaGameFunctions_RegisterFirst(lua_State* L);
// The globals table's "__index": asks the character for a name the scripts never defined.
int LuaGameFunctions_GlobalIndex(lua_State* L);
// Registers the other game functions in their order.
void LuaGameFunctions_RegisterRest(lua_State* L);
