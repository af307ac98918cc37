#include "ai/lua_bindings.h"

// TODO(pending): the Lua bindings.
void RegisterLuaBindings() {}
void CloseLuaBindings() {}
